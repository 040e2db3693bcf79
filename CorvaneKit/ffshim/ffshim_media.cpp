#include "CorvaneKit/ffshim/ffshim_media.h"

#include "CorvaneKit/ffshim/ffshim_media_handle.h"

extern "C" {
#include <libavutil/display.h>
}

#include <cmath>
#include <limits>
#include <new>
#include <utility>

using corvane::ffshim::CodecContextPtr;
using corvane::ffshim::FramePtr;
using corvane::ffshim::PacketPtr;

namespace {

bool isAttachedPicture(const AVStream* stream) {
    return (stream->disposition & AV_DISPOSITION_ATTACHED_PIC) != 0;
}

// FFmpeg's best video stream, unless that is a still picture attached as cover
// art: such a stream is not a video, and an audio file that carries one must
// not be taken for a video. Then the first moving video stream wins, a default
// one before the others.
int chooseVideoStream(AVFormatContext* context) {
    const int best = av_find_best_stream(context, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (best >= 0 && !isAttachedPicture(context->streams[best])) {
        return best;
    }
    int fallback = AVERROR_STREAM_NOT_FOUND;
    for (unsigned index = 0; index < context->nb_streams; ++index) {
        const AVStream* stream = context->streams[index];
        if (stream->codecpar->codec_type != AVMEDIA_TYPE_VIDEO || isAttachedPicture(stream)) {
            continue;
        }
        if ((stream->disposition & AV_DISPOSITION_DEFAULT) != 0) {
            return static_cast<int>(index);
        }
        if (fallback < 0) {
            fallback = static_cast<int>(index);
        }
    }
    return fallback;
}

// A software decoder for the stream. No hardware decoder is offered on this
// platform, so the decoder takes FFmpeg's automatic thread count: software
// decoding of large frames needs every core it can get.
int openDecoder(const AVStream* stream, CodecContextPtr& out) {
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (codec == nullptr) {
        return AVERROR_DECODER_NOT_FOUND;
    }
    CodecContextPtr context(avcodec_alloc_context3(codec));
    if (!context) {
        return AVERROR(ENOMEM);
    }
    int result = avcodec_parameters_to_context(context.get(), stream->codecpar);
    if (result < 0) {
        return result;
    }
    context->pkt_timebase = stream->time_base;
    context->thread_count = 0;
    result = avcodec_open2(context.get(), codec, nullptr);
    if (result < 0) {
        return result;
    }
    out = std::move(context);
    return 0;
}

int openDecoders(ffshim_media& media, bool decodeAudio, bool decodeVideo) {
    if (decodeVideo) {
        const int result = openDecoder(media.stream(media.videoStream), media.videoDecoder);
        if (result < 0) {
            return result;
        }
    }
    if (decodeAudio && media.audioStream >= 0) {
        const int result = openDecoder(media.stream(media.audioStream), media.audioDecoder);
        if (result < 0) {
            return result;
        }
    }
    for (unsigned index = 0; index < media.format->nb_streams; ++index) {
        const bool decoded = (media.videoDecoder && static_cast<int>(index) == media.videoStream) ||
                             (media.audioDecoder && static_cast<int>(index) == media.audioStream);
        media.format->streams[index]->discard = decoded ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    }
    media.packet.reset(av_packet_alloc());
    media.frame.reset(av_frame_alloc());
    return media.packet && media.frame ? 0 : AVERROR(ENOMEM);
}

int openMedia(ffshim_media& media, const char* path, bool decode, bool decodeAudio,
              bool decodeVideo) {
    AVFormatContext* raw = nullptr;
    const int opened = ffshim_open_input(path, &raw, media.cancelFlag);
    media.format.reset(raw);
    if (opened < 0) {
        return opened;
    }
    media.videoStream = chooseVideoStream(media.format.get());
    if (media.videoStream < 0) {
        return media.videoStream;
    }
    const int audio = av_find_best_stream(media.format.get(), AVMEDIA_TYPE_AUDIO, -1,
                                          media.videoStream, nullptr, 0);
    media.audioStream = audio >= 0 ? audio : -1;
    const std::int64_t start = media.format->start_time;
    media.startTime = start == AV_NOPTS_VALUE ? 0.0 : static_cast<double>(start) / AV_TIME_BASE;
    if (!decode) {
        return 0;
    }
    return openDecoders(media, decodeAudio, decodeVideo);
}

double durationSeconds(const AVFormatContext& format, const AVStream& video) {
    if (format.duration != AV_NOPTS_VALUE && format.duration > 0) {
        return static_cast<double>(format.duration) / AV_TIME_BASE;
    }
    if (video.duration != AV_NOPTS_VALUE) {
        return static_cast<double>(video.duration) * av_q2d(video.time_base);
    }
    return 0;
}

// FFmpeg gives the display matrix's rotation counter-clockwise; the record
// holds it clockwise.
double rotationDegrees(const AVStream& video) {
    size_t size = 0;
    const std::uint8_t* data = av_stream_get_side_data(&video, AV_PKT_DATA_DISPLAYMATRIX, &size);
    if (data == nullptr || size < 9 * sizeof(std::int32_t)) {
        return 0;
    }
    const double counterClockwise =
        av_display_rotation_get(reinterpret_cast<const std::int32_t*>(data));
    return counterClockwise == 0 ? 0.0 : -counterClockwise;
}

// Back to reading from the new position: nothing decoded before the seek may
// come out after it.
void resetAfterSeek(ffshim_media& media) {
    if (media.videoDecoder) {
        avcodec_flush_buffers(media.videoDecoder.get());
    }
    if (media.audioDecoder) {
        avcodec_flush_buffers(media.audioDecoder.get());
    }
    if (media.packet) {
        av_packet_unref(media.packet.get());
    }
    media.resampler.context.reset();
    media.nextAudioTime = corvane::platform::MediaTime::invalid();
    media.endOfInput = false;
    media.pendingStream = -1;
    media.drainPosition = 0;
}

} // namespace

namespace corvane::ffshim {

std::int64_t toStreamUnits(double seconds, AVRational timeBase) {
    if (std::isnan(seconds) || timeBase.num <= 0 || timeBase.den <= 0) {
        return 0;
    }
    const double units = std::round(seconds * timeBase.den / timeBase.num);
    // Kept clear of AV_NOPTS_VALUE (the lowest 64-bit value).
    constexpr double limit = 9.2e18;
    if (units >= limit) {
        return static_cast<std::int64_t>(limit);
    }
    if (units <= -limit) {
        return -static_cast<std::int64_t>(limit);
    }
    return static_cast<std::int64_t>(units);
}

} // namespace corvane::ffshim

ffshim_media* ffshim_media_open(const char* path, bool decode, bool decodeAudio, bool decodeVideo,
                                ffshim_cancel_flag* flag, std::int32_t* outError) noexcept {
    std::int32_t ignored = 0;
    std::int32_t& error = outError != nullptr ? *outError : ignored;
    error = 0;
    std::unique_ptr<ffshim_media> media;
    try {
        media = std::make_unique<ffshim_media>();
    } catch (const std::bad_alloc&) {
        error = AVERROR(ENOMEM);
        return nullptr;
    }
    media->cancelFlag = flag;
    const int result = openMedia(*media, path, decode, decodeAudio, decodeVideo);
    if (result < 0) {
        error = result;
        return nullptr;
    }
    return media.release();
}

void ffshim_media_close(ffshim_media* media) noexcept {
    std::unique_ptr<ffshim_media> owned(media);
}

ffshim_stream_info ffshim_media_info(const ffshim_media* media) noexcept {
    ffshim_stream_info info;
    if (media == nullptr) {
        return info;
    }
    const AVStream& video = *media->stream(media->videoStream);
    info.width = video.codecpar->width;
    info.height = video.codecpar->height;
    if (media->audioStream >= 0) {
        const AVCodecParameters& audio = *media->stream(media->audioStream)->codecpar;
        info.channels = audio.ch_layout.nb_channels;
        info.sample_rate = audio.sample_rate;
    }
    info.bits_per_component = corvane::ffshim::componentDepth(video.codecpar->format);
    info.duration_seconds = durationSeconds(*media->format, video);
    const AVRational rate =
        av_guess_frame_rate(media->format.get(), const_cast<AVStream*>(&video), nullptr);
    info.frame_rate = rate.den == 0 ? 0.0 : av_q2d(rate);
    info.rotation_degrees = rotationDegrees(video);
    info.hardware_frame = media->hardwareFrame ? 1 : 0;
    return info;
}

const char* ffshim_video_codec_name(const ffshim_media* media) noexcept {
    if (media == nullptr) {
        return "none";
    }
    return avcodec_get_name(media->stream(media->videoStream)->codecpar->codec_id);
}

int ffshim_media_seek(ffshim_media* media, double seconds) noexcept {
    if (media == nullptr) {
        return AVERROR(EINVAL);
    }
    if (ffshim_cancel_flag_is_set(media->cancelFlag)) {
        return AVERROR_EXIT;
    }
    int index = media->videoStream;
    if (!media->videoDecoder && media->audioStream >= 0) {
        index = media->audioStream;
    }
    const AVStream* stream = media->stream(index);
    const std::int64_t target =
        corvane::ffshim::toStreamUnits(seconds + media->startTime, stream->time_base);
    int result = av_seek_frame(media->format.get(), index, target, AVSEEK_FLAG_BACKWARD);
    if (result < 0) {
        return result;
    }
    // HEVC's open GOPs: pictures shown right after a CRA picture may refer to
    // pictures before it, so start one random-access point earlier.
    if (media->videoDecoder && stream->codecpar->codec_id == AV_CODEC_ID_HEVC) {
        AVStream* mutableStream = media->stream(index);
        const int found = av_index_search_timestamp(mutableStream, target, AVSEEK_FLAG_BACKWARD);
        const AVIndexEntry* earlier =
            found < 1 ? nullptr : avformat_index_get_entry(mutableStream, found - 1);
        const std::int64_t retarget =
            earlier != nullptr
                ? earlier->timestamp
                : corvane::ffshim::toStreamUnits(media->startTime, stream->time_base);
        result = av_seek_frame(media->format.get(), index, retarget, AVSEEK_FLAG_BACKWARD);
        if (result < 0) {
            return result;
        }
    }
    resetAfterSeek(*media);
    return 0;
}
