#include "CorvaneKit/video/playback/MediaEnginePlaybackReader.h"

#include "CorvaneKit/core/CorvaneError.h"
#include "CorvaneKit/video/AVFoundationSampleReader.h"
#include "CorvaneKit/video/VideoInspector.h"
#include "CorvaneKit/video/playback/FFmpegPlaybackController.h"

namespace corvane {

MediaEnginePlaybackReader::MediaEnginePlaybackReader(std::unique_ptr<VideoSampleReading> video,
                                                     std::unique_ptr<VideoSampleReading> audio)
    : video_(std::move(video)), audio_(std::move(audio)) {
    tracks_[0].reader = video_.get();
    tracks_[1].reader = audio_.get();
}

void MediaEnginePlaybackReader::cancel() noexcept {
    for (Track& track : tracks_) {
        if (track.reader) {
            track.reader->cancel();
        }
    }
}

void MediaEnginePlaybackReader::seek(double seconds, std::stop_token token) {
    restart(seconds, token, false);
}

void MediaEnginePlaybackReader::seekToKeyFrame(double seconds, std::stop_token token) {
    restart(seconds, token, true);
}

void MediaEnginePlaybackReader::restart(double seconds, const std::stop_token& token,
                                        bool fromKeyFrame) {
    const std::lock_guard lock(lock_);
    for (Track& track : tracks_) {
        track.pending.reset();
        track.ended = !track.reader;
        if (!track.reader) {
            continue;
        }
        if (fromKeyFrame && track.reader == video_.get()) {
            track.reader->seekToKeyFrame(seconds, token);
        } else {
            track.reader->seek(seconds, token);
        }
    }
}

void MediaEnginePlaybackReader::fill(Track& track, const std::stop_token& token) {
    if (track.ended || track.pending) {
        return;
    }
    track.pending = track.reader->nextSample(token);
    track.ended = !track.pending;
}

std::shared_ptr<const platform::SampleBuffer>
MediaEnginePlaybackReader::nextSample(std::stop_token token) {
    const std::lock_guard lock(lock_);
    for (Track& track : tracks_) {
        if (track.reader) {
            fill(track, token);
        }
    }
    Track* earliest = nullptr;
    for (Track& track : tracks_) {
        if (!track.pending) {
            continue;
        }
        if (earliest == nullptr || track.pending->presentationTime().seconds() <
                                       earliest->pending->presentationTime().seconds()) {
            earliest = &track;
        }
    }
    if (earliest == nullptr) {
        return nullptr;
    }
    return std::exchange(earliest->pending, nullptr);
}

PlaybackReaderOpener mediaEnginePlaybackReaderOpener() {
    return [](const std::filesystem::path& url, std::stop_token token) {
        const VideoDescriptor descriptor = VideoInspector::inspect(url, token);
        auto video = AVFoundationSampleReader::open(url, platform::MediaType::video, descriptor,
                                                    token);
        if (!video) {
            throw CorvaneError::unsupportedVideo(url);
        }
        std::unique_ptr<VideoSampleReading> audio;
        if (descriptor.hasAudio()) {
            audio = AVFoundationSampleReader::open(url, platform::MediaType::audio, descriptor,
                                                   token);
        }
        return std::shared_ptr<VideoSampleReading>(
            std::make_shared<MediaEnginePlaybackReader>(std::move(video), std::move(audio)));
    };
}

} // namespace corvane
