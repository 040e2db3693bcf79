#include "CorvaneKit/video/FFmpegMediaReader.h"
#include "CorvaneKit/video/playback/FFmpegPlaybackController.h"

namespace corvane {

PlaybackReaderOpener ffmpegPlaybackReaderOpener() {
    return [](const std::filesystem::path& url, std::stop_token token) {
        return std::shared_ptr<VideoSampleReading>(FFmpegMediaReader::open(
            url, FFmpegDecoding{.decode = true, .decodeAudio = true, .decodeVideo = true},
            std::move(token)));
    };
}

} // namespace corvane
