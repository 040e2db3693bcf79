#include "CorvaneKit/platform/media/AssetTracks.h"

#include "CorvaneKit/ffshim/FFmpegPtr.h"
#include "CorvaneKit/platform/foundation/Cancellation.h"
#include "CorvaneKit/platform/foundation/PlatformError.h"

#include <atomic>
#include <optional>

namespace corvane::platform {
namespace {

int stopRequested(void* opaque) {
    return static_cast<const std::atomic<bool>*>(opaque)->load() ? 1 : 0;
}

std::optional<MediaType> classify(const AVStream& stream) {
    const AVCodecParameters& codec = *stream.codecpar;
    if (codec.codec_tag == MKTAG('t', 'e', 'x', 't')) {
        return MediaType::text;
    }
    switch (codec.codec_type) {
    case AVMEDIA_TYPE_VIDEO:
        if ((stream.disposition & AV_DISPOSITION_ATTACHED_PIC) != 0) {
            return std::nullopt;
        }
        return MediaType::video;
    case AVMEDIA_TYPE_AUDIO:
        return MediaType::audio;
    case AVMEDIA_TYPE_SUBTITLE:
        if (codec.codec_id == AV_CODEC_ID_EIA_608) {
            return MediaType::closedCaption;
        }
        return MediaType::subtitle;
    default:
        return std::nullopt;
    }
}

ffshim::InputContextPtr openMovie(const std::filesystem::path& path, std::atomic<bool>& stop) {
    AVFormatContext* raw = avformat_alloc_context();
    if (raw == nullptr) {
        throw PlatformError(PlatformError::Code::fileReadUnknown);
    }
    raw->interrupt_callback = AVIOInterruptCB{stopRequested, &stop};
    AVDictionary* options = nullptr;
    av_dict_set(&options, "protocol_whitelist", "file", 0);
    av_dict_set(&options, "format_whitelist", "mov,mp4,m4a,3gp,3g2,mj2", 0);
    const int opened = avformat_open_input(&raw, path.c_str(), nullptr, &options);
    av_dict_free(&options);
    ffshim::InputContextPtr input(raw);
    if (opened < 0) {
        return nullptr;
    }
    return input;
}

} // namespace

std::size_t loadTrackCount(const std::filesystem::path& path, MediaType type,
                           const std::stop_token& token) {
    checkCancellation(token);
    std::atomic<bool> stop{false};
    const std::stop_callback onStop(token, [&stop] { stop = true; });
    const ffshim::InputContextPtr input = openMovie(path, stop);
    checkCancellation(token);
    if (!input) {
        throw PlatformError(PlatformError::Code::fileReadUnknown);
    }
    std::size_t count = 0;
    for (unsigned index = 0; index < input->nb_streams; ++index) {
        count += classify(*input->streams[index]) == type ? 1 : 0;
    }
    return count;
}

} // namespace corvane::platform
