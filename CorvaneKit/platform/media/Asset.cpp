/*
 * Opens a media file through ffshim and builds an immutable Asset from FFmpeg's streams. loadWith
 * does the shared work for the full and header-only openers. It links the stop token to a
 * cancellation flag while the open call runs and maps open errors to PlatformError codes. It then
 * builds video tracks (display matrix, frame rate, colour tags) and audio tracks (channel layout)
 * from the codec parameters. Constructing an Asset requires an Asset::Key, which is defined in
 * this file.
 */
#include "CorvaneKit/platform/media/Asset.h"

#include "CorvaneKit/ffshim/ffshim_convert.h"
#include "CorvaneKit/ffshim/ffshim_media_handle.h"
#include "CorvaneKit/platform/foundation/Cancellation.h"
#include "CorvaneKit/platform/foundation/PlatformError.h"

extern "C" {
#include <libavutil/display.h>
}

#include <cerrno>

namespace corvane::platform {
namespace {

struct FlagFree {
    void operator()(ffshim_cancel_flag* flag) const noexcept { ffshim_free(flag); }
};
using FlagPtr = std::unique_ptr<ffshim_cancel_flag, FlagFree>;

// The sample description's code with its first character in the most
// significant byte; FFmpeg keeps the file's bytes in memory order.
FourCharCode codecCode(const AVCodecParameters& parameters) {
    const std::uint32_t tag = parameters.codec_tag;
    if (tag != 0) {
        // FFmpeg packs 'avc1' as 0x31637661 with the first character in the low byte. Reversing
        // the four bytes gives 0x61766331, with 'a' on top.
        return ((tag & 0xFF) << 24) | ((tag & 0xFF00) << 8) | ((tag >> 8) & 0xFF00) | (tag >> 24);
    }
    switch (parameters.codec_id) {
    case AV_CODEC_ID_H264:
        return fourCharCode("avc1");
    case AV_CODEC_ID_HEVC:
        return fourCharCode("hvc1");
    case AV_CODEC_ID_MPEG4:
        return fourCharCode("mp4v");
    case AV_CODEC_ID_AV1:
        return fourCharCode("av01");
    case AV_CODEC_ID_AAC:
        return fourCharCode("mp4a");
    default:
        return fourCharCode("????");
    }
}

// The tags the track specifies; an unspecified value gives no tag.
ColorTags specifiedColorTags(const AVCodecParameters& parameters) {
    ColorTags tags = ffshim::colorTagsFor(parameters.color_primaries, parameters.color_trc,
                                          parameters.color_space);
    // Whatever colorTagsFor returns for an unspecified code is discarded, so an unspecified value
    // never yields a tag.
    if (parameters.color_primaries == AVCOL_PRI_UNSPECIFIED) {
        tags.primaries.reset();
    }
    if (parameters.color_trc == AVCOL_TRC_UNSPECIFIED) {
        tags.transferFunction.reset();
    }
    if (parameters.color_space == AVCOL_SPC_UNSPECIFIED) {
        tags.matrix.reset();
    }
    return tags;
}

AffineTransform displayTransform(const AVStream& stream) {
    size_t size = 0;
    const std::uint8_t* data = av_stream_get_side_data(&stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
    // A display matrix holds nine 32-bit values; missing or shorter side data gives the identity.
    if (data == nullptr || size < 9 * sizeof(std::int32_t)) {
        return AffineTransform::identity();
    }
    const auto* matrix = reinterpret_cast<const std::int32_t*>(data);
    // The used entries are 16.16 fixed point, so 65536 is 1.0. A quarter turn stored as 0, 65536,
    // -65536, 0 in entries 0, 1, 3 and 4 gives a = 0, b = 1, c = -1, d = 0. Entries 2, 5 and 8 are
    // not read.
    constexpr double unit = 65536.0;
    return {matrix[0] / unit, matrix[1] / unit, matrix[3] / unit,
            matrix[4] / unit, matrix[6] / unit, matrix[7] / unit};
}

AssetTrack videoTrack(AVFormatContext* context, AVStream* stream) {
    const AVCodecParameters& parameters = *stream->codecpar;
    AssetTrack track;
    track.trackID = stream->index;
    track.mediaType = MediaType::video;
    // The width comes from ffshim::displayWidth, while the height and the format description use
    // the coded size, so the two widths can differ.
    track.naturalSize = {static_cast<double>(ffshim::displayWidth(context, stream)),
                         static_cast<double>(parameters.height)};
    track.preferredTransform = displayTransform(*stream);
    track.nominalFrameRate = static_cast<float>(ffshim::averageFrameRate(context, stream));
    track.formatDescriptions.push_back(
        FormatDescription::forVideo(codecCode(parameters), parameters.width, parameters.height,
                                    specifiedColorTags(parameters)));
    return track;
}

AssetTrack audioTrack(const AVStream& stream) {
    const AVCodecParameters& parameters = *stream.codecpar;
    AssetTrack track;
    track.trackID = stream.index;
    track.mediaType = MediaType::audio;
    AudioStreamBasicDescription description;
    description.sampleRate = parameters.sample_rate;
    description.formatID = codecCode(parameters);
    description.channelsPerFrame = static_cast<std::uint32_t>(parameters.ch_layout.nb_channels);
    std::optional<ChannelLayout> layout;
    // An unspecified channel order gives no layout rather than guessed labels.
    if (parameters.ch_layout.order != AV_CHANNEL_ORDER_UNSPEC) {
        layout = ChannelLayout::withLabels(ffshim::channelLabelsFor(parameters.ch_layout));
    }
    FormatDescription format = FormatDescription::forAudio(description, std::move(layout));
    format.mediaSubType = description.formatID;
    track.formatDescriptions.push_back(std::move(format));
    return track;
}

bool isAttachedPicture(const AVStream& stream) {
    return (stream.disposition & AV_DISPOSITION_ATTACHED_PIC) != 0;
}

// The main picture first, then the other video tracks in file order, then
// the audio tracks in file order.
std::vector<AssetTrack> tracksOf(AVFormatContext* context) {
    std::vector<AssetTrack> tracks;
    // A negative index means there is no main picture, and the loop below then collects every
    // video stream that is not an attached picture. The chosen stream is added whatever its
    // disposition and is skipped below by index.
    const int picture = ffshim::choosePictureStream(context);
    if (picture >= 0) {
        tracks.push_back(videoTrack(context, context->streams[picture]));
    }
    for (unsigned index = 0; index < context->nb_streams; ++index) {
        AVStream* stream = context->streams[index];
        const AVMediaType type = stream->codecpar->codec_type;
        if (type == AVMEDIA_TYPE_VIDEO && static_cast<int>(index) != picture &&
            !isAttachedPicture(*stream)) {
            tracks.push_back(videoTrack(context, stream));
        }
    }
    for (unsigned index = 0; index < context->nb_streams; ++index) {
        const AVStream& stream = *context->streams[index];
        if (stream.codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
            tracks.push_back(audioTrack(stream));
        }
    }
    return tracks;
}

PlatformError openFailure(int code) {
    switch (code) {
    // File-system and memory errors count as read failures. Any other code, including a parse
    // failure, is reported as a corrupt file.
    case AVERROR(ENOENT):
    case AVERROR(EACCES):
    case AVERROR(EPERM):
    case AVERROR(EISDIR):
    case AVERROR(EIO):
    case AVERROR(ENOMEM):
        return PlatformError(PlatformError::Code::fileReadUnknown);
    default:
        return PlatformError(PlatformError::Code::fileReadCorruptFile);
    }
}

} // namespace

struct Asset::Key {};

Asset::Asset(const Key& /*key*/, std::filesystem::path url, MediaTime duration,
             std::vector<AssetTrack> tracks)
    : url_(std::move(url)), duration_(duration), tracks_(std::move(tracks)) {}

namespace {

using Opener = int (*)(const char*, AVFormatContext**, ffshim_cancel_flag*,
                       ffshim_containers) noexcept;

std::shared_ptr<const Asset> loadWith(const std::filesystem::path& url,
                                      const std::stop_token& token, Opener open) {
    checkCancellation(token);
    // The flag exists before the open call so that the stop callback can set it from another
    // thread while the call blocks.
    const FlagPtr flag(ffshim_cancel_flag_create());
    if (!flag) {
        throw PlatformError(PlatformError::Code::fileReadUnknown);
    }
    ffshim::InputContextPtr context;
    int code = 0;
    {
        // The scope ends the callback once open returns. raw is adopted before leaving it, so any
        // context open produced is freed by InputContextPtr even on failure.
        const std::stop_callback stop(token, [raw = flag.get()] { ffshim_cancel_flag_set(raw); });
        AVFormatContext* raw = nullptr;
        code = open(url.c_str(), &raw, flag.get(), FFSHIM_CONTAINERS_QUICKTIME);
        context.reset(raw);
    }
    // Checking again after open means a stop during opening throws cancellation rather than the
    // open error it caused.
    checkCancellation(token);
    if (code < 0) {
        throw openFailure(code);
    }
    const double seconds = ffshim::presentationDurationSeconds(*context);
    // A zero or negative duration is reported as indefinite. Positive seconds use a microsecond
    // timescale, so 2.5 s becomes 2500000 over 1000000.
    const MediaTime duration =
        seconds > 0 ? MediaTime::fromSeconds(seconds, 1000000) : MediaTime::indefinite();
    return std::make_shared<const Asset>(Asset::Key{}, url, duration, tracksOf(context.get()));
}

} // namespace

std::shared_ptr<const Asset> Asset::load(const std::filesystem::path& url, std::stop_token token) {
    // The full and header-only loads differ only in the opener passed to loadWith.
    return loadWith(url, token, &ffshim_open_input_containers);
}

std::shared_ptr<const Asset> Asset::loadHeader(const std::filesystem::path& url,
                                               std::stop_token token) {
    return loadWith(url, token, &ffshim_open_header);
}

// Returns copies of the matching tracks, in the order tracksOf stored them.
std::vector<AssetTrack> Asset::tracks(MediaType mediaType) const {
    std::vector<AssetTrack> found;
    for (const AssetTrack& track : tracks_) {
        if (track.mediaType == mediaType) {
            found.push_back(track);
        }
    }
    return found;
}

} // namespace corvane::platform
