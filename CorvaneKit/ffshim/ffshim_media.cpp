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
using corvane::ffshim::InputContextPtr;
using corvane::ffshim::FramePtr;
using corvane::ffshim::PacketPtr;

namespace {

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

bool isStreamOfType(const AVFormatContext& context, std::int32_t index, AVMediaType type) {
    return index >= 0 && static_cast<unsigned>(index) < context.nb_streams &&
           context.streams[index]->codecpar->codec_type == type;
}

int chooseStreams(ffshim_media& media, const ffshim_media_options& options) {
    AVFormatContext& context = *media.format;
    if (options.videoStream >= 0) {
        if (!isStreamOfType(context, options.videoStream, AVMEDIA_TYPE_VIDEO)) {
            return AVERROR(EINVAL);
        }
        media.videoStream = options.videoStream;
    } else {
        media.videoStream = corvane::ffshim::choosePictureStream(&context);
        if (media.videoStream < 0) {
            return media.videoStream;
        }
    }
    if (options.audioStream >= 0) {
        if (!isStreamOfType(context, options.audioStream, AVMEDIA_TYPE_AUDIO)) {
            return AVERROR(EINVAL);
        }
        media.audioStream = options.audioStream;
        return 0;
    }
    const int audio =
        av_find_best_stream(&context, AVMEDIA_TYPE_AUDIO, -1, media.videoStream, nullptr, 0);
    media.audioStream = audio >= 0 ? audio : -1;
    return 0;
}

// The file's start: its first presented time, or, when the demuxer knows
// none (a Matroska file whose blocks carry no timestamps it could read), the
// time of the first packet that has one.
double startSeconds(ffshim_media& media) {
    if (media.format->start_time != AV_NOPTS_VALUE) {
        return corvane::ffshim::fileStartSeconds(*media.format);
    }
    int stream = 0;
    std::int64_t timestamp = 0;
    if (!media.packets.firstTimestamp(&stream, &timestamp)) {
        return 0;
    }
    return static_cast<double>(timestamp) * av_q2d(media.stream(stream)->time_base);
}

int openMedia(ffshim_media& media, const char* path, const ffshim_media_options& options) {
    AVFormatContext* raw = nullptr;
    const int opened =
        ffshim_open_input_containers(path, &raw, media.cancelFlag, options.containers);
    media.format.reset(raw);
    media.packets = corvane::ffshim::PacketReader(raw);
    if (opened < 0) {
        return opened;
    }
    media.path = path;
    media.containers = options.containers;
    const int chosen = chooseStreams(media, options);
    if (chosen < 0) {
        return chosen;
    }
    media.forcedPixelFormat = options.pixelFormat;
    if (options.decode) {
        const int decoders = openDecoders(media, options.decodeAudio, options.decodeVideo);
        if (decoders < 0) {
            return decoders;
        }
    }
    // Once the discarded streams are set, so that only packets the handle
    // reads are held.
    media.startTime = startSeconds(media);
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
    media.packets.clear();
    media.resampler.context.reset();
    media.heldSamples.clear();
    media.seekCheck.active = false;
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
    ffshim_media_options options;
    options.decode = decode;
    options.decodeAudio = decodeAudio;
    options.decodeVideo = decodeVideo;
    return ffshim_media_open_with(path, options, flag, outError);
}

ffshim_media* ffshim_media_open_with(const char* path, const ffshim_media_options& options,
                                     ffshim_cancel_flag* flag, std::int32_t* outError) noexcept {
    std::int32_t ignored = 0;
    std::int32_t& error = outError != nullptr ? *outError : ignored;
    error = 0;
    using corvane::platform::PixelFormat;
    const std::uint32_t pixelFormat = options.pixelFormat;
    if (pixelFormat != 0 &&
        pixelFormat != static_cast<std::uint32_t>(PixelFormat::nv12VideoRange) &&
        pixelFormat != static_cast<std::uint32_t>(PixelFormat::p010VideoRange)) {
        error = AVERROR(EINVAL);
        return nullptr;
    }
    std::unique_ptr<ffshim_media> media;
    try {
        media = std::make_unique<ffshim_media>();
    } catch (const std::bad_alloc&) {
        error = AVERROR(ENOMEM);
        return nullptr;
    }
    media->cancelFlag = flag;
    const int result = openMedia(*media, path, options);
    if (result < 0) {
        error = result;
        return nullptr;
    }
    return media.release();
}

std::int32_t ffshim_media_video_stream(const ffshim_media* media) noexcept {
    return media == nullptr ? -1 : media->videoStream;
}

std::int32_t ffshim_media_audio_stream(const ffshim_media* media) noexcept {
    return media == nullptr ? -1 : media->audioStream;
}

std::int32_t ffshim_media_display_width(const ffshim_media* media) noexcept {
    if (media == nullptr) {
        return 0;
    }
    return corvane::ffshim::displayWidth(media->format.get(), media->stream(media->videoStream));
}

bool ffshim_media_clock_restarted(const ffshim_media* media) noexcept {
    return media != nullptr && media->packets.clockRestarted();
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
    info.duration_seconds = corvane::ffshim::presentationDurationSeconds(*media->format);
    info.frame_rate =
        corvane::ffshim::averageFrameRate(media->format.get(), media->stream(media->videoStream));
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

namespace corvane::ffshim {

int seekMedia(ffshim_media& media, double seconds) {
    int index = media.videoStream;
    if (!media.videoDecoder && media.audioStream >= 0) {
        index = media.audioStream;
    }
    const AVStream* stream = media.stream(index);
    const std::int64_t target = toStreamUnits(seconds + media.startTime, stream->time_base);
    int result = av_seek_frame(media.format.get(), index, target, AVSEEK_FLAG_BACKWARD);
    if (result == AVERROR_EXIT) {
        return result;
    }
    if (result < 0) {
        return reopenAtStart(media) < 0 ? result : 0;
    }
    // HEVC's open GOPs: pictures shown right after a CRA picture may refer to
    // pictures before it, so start one random-access point earlier.
    if (media.videoDecoder && stream->codecpar->codec_id == AV_CODEC_ID_HEVC) {
        AVStream* mutableStream = media.stream(index);
        const int found = av_index_search_timestamp(mutableStream, target, AVSEEK_FLAG_BACKWARD);
        const AVIndexEntry* earlier =
            found < 1 ? nullptr : avformat_index_get_entry(mutableStream, found - 1);
        const std::int64_t retarget = earlier != nullptr
                                          ? earlier->timestamp
                                          : toStreamUnits(media.startTime, stream->time_base);
        result = av_seek_frame(media.format.get(), index, retarget, AVSEEK_FLAG_BACKWARD);
        if (result < 0) {
            return result;
        }
    }
    resetAfterSeek(media);
    return 0;
}

int reopenAtStart(ffshim_media& media) {
    AVFormatContext* raw = nullptr;
    const int opened =
        ffshim_open_input_containers(media.path.c_str(), &raw, media.cancelFlag, media.containers);
    InputContextPtr reopened(raw);
    if (opened < 0) {
        return opened;
    }
    AVFormatContext& current = *media.format;
    if (reopened->nb_streams != current.nb_streams) {
        return AVERROR_INVALIDDATA; // not the file that was opened
    }
    for (unsigned index = 0; index < current.nb_streams; ++index) {
        if (reopened->streams[index]->codecpar->codec_id !=
            current.streams[index]->codecpar->codec_id) {
            return AVERROR_INVALIDDATA;
        }
        reopened->streams[index]->discard = current.streams[index]->discard;
    }
    media.packets = PacketReader(reopened.get());
    media.format = std::move(reopened);
    resetAfterSeek(media);
    return 0;
}

} // namespace corvane::ffshim

int ffshim_media_seek(ffshim_media* media, double seconds) noexcept {
    if (media == nullptr) {
        return AVERROR(EINVAL);
    }
    if (ffshim_cancel_flag_is_set(media->cancelFlag)) {
        return AVERROR_EXIT;
    }
    const int result = corvane::ffshim::seekMedia(*media, seconds);
    if (result < 0) {
        return result;
    }
    // The first picture must be the one shown at the target: files whose
    // every block claims to be a key frame land the demuxer on pictures the
    // decoder cannot start from. The decoding loop checks and steps back.
    if (media->videoDecoder) {
        media->seekCheck.active = true;
        media->seekCheck.target = seconds;
        media->seekCheck.stepBack = 1.0;
        media->seekCheck.atStart = !(seconds > 0);
    }
    return 0;
}
