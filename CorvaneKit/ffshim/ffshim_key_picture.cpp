#include "CorvaneKit/ffshim/ffshim_key_picture.h"

#include "CorvaneKit/ffshim/ffshim_keyframe.h"
#include "CorvaneKit/ffshim/ffshim_media_handle.h"

#include <cmath>
#include <new>
#include <optional>
#include <utility>

namespace {

using corvane::ffshim::PacketPtr;
using SamplePtr = std::shared_ptr<const corvane::platform::SampleBuffer>;

// Times this close count as the same: they come back from microsecond media
// times.
constexpr double sameTime = 0.000001;

// A random-access packet of the video stream and its presentation time.
struct KeyPacket {
    PacketPtr packet;
    double seconds = 0;
};

// The first video packet read from where the demuxer stands.
int readVideoPacket(ffshim_media& media, AVPacket& packet) {
    for (;;) {
        if (ffshim_cancel_flag_is_set(media.cancelFlag)) {
            return AVERROR_EXIT;
        }
        const int read = media.packets.read(packet);
        if (read < 0) {
            return read;
        }
        if (packet.stream_index == media.videoStream) {
            return 0;
        }
        av_packet_unref(&packet);
    }
}

// The random-access point the demuxer finds for `seconds`: the last at or
// before it (backward) or the first at or after it. Nothing when there is
// none on that side, or when the packet found is not a shown random-access
// picture.
int findKeyPacket(ffshim_media& media, double seconds, bool backward,
                  std::optional<KeyPacket>& out) {
    out.reset();
    const AVStream& stream = *media.stream(media.videoStream);
    const std::int64_t target =
        corvane::ffshim::toStreamUnits(seconds + media.startTime, stream.time_base);
    media.packets.clear();
    if (av_seek_frame(media.format.get(), media.videoStream, target,
                      backward ? AVSEEK_FLAG_BACKWARD : 0) < 0) {
        return 0;
    }
    PacketPtr packet(av_packet_alloc());
    if (!packet) {
        return AVERROR(ENOMEM);
    }
    const int read = readVideoPacket(media, *packet);
    if (read == AVERROR_EOF) {
        return 0;
    }
    if (read < 0) {
        return read;
    }
    const double time = corvane::ffshim::presentationSeconds(media, *packet);
    if (!corvane::ffshim::isShownVideoPacket(media, *packet) || !std::isfinite(time) ||
        ffshim_packet_is_keyframe(packet.get(), stream.codecpar) == 0) {
        return 0;
    }
    out = KeyPacket{std::move(packet), time};
    return 0;
}

bool isWithin(double time, double seconds, double before, double after) {
    return time >= seconds - before - sameTime && time <= seconds + after + sameTime;
}

// Of the candidates within the span, the nearest to `seconds`; the earlier
// of two as near.
std::optional<KeyPacket> nearestWithin(std::optional<KeyPacket> earlier,
                                       std::optional<KeyPacket> later, double seconds,
                                       double before, double after) {
    if (earlier && !isWithin(earlier->seconds, seconds, before, after)) {
        earlier.reset();
    }
    if (later && !isWithin(later->seconds, seconds, before, after)) {
        later.reset();
    }
    if (earlier && later &&
        std::abs(later->seconds - seconds) < std::abs(earlier->seconds - seconds) - sameTime) {
        return later;
    }
    return earlier ? std::move(earlier) : std::move(later);
}

// The picture of one packet decoded on its own: the decoder is drained right
// after it, so no later picture is decoded. Null when the decoder gives no
// sound picture for it.
SamplePtr decodeAlone(ffshim_media& media, const AVPacket& packet, int* error) {
    AVCodecContext* decoder = media.videoDecoder.get();
    avcodec_flush_buffers(decoder);
    int result = avcodec_send_packet(decoder, &packet);
    if (result >= 0) {
        result = avcodec_send_packet(decoder, nullptr);
    }
    SamplePtr picture;
    while (result >= 0) {
        result = avcodec_receive_frame(decoder, media.frame.get());
        if (result < 0) {
            break;
        }
        if (picture || (media.frame->flags & AV_FRAME_FLAG_CORRUPT) != 0) {
            av_frame_unref(media.frame.get());
            continue;
        }
        int converted = 0;
        picture = corvane::ffshim::convertVideoFrame(media, &converted);
        if (converted == AVERROR(ENOMEM)) {
            *error = converted;
        }
    }
    avcodec_flush_buffers(decoder);
    if (result == AVERROR(ENOMEM)) {
        *error = result;
    }
    return *error < 0 ? nullptr : picture;
}

SamplePtr keyPicture(ffshim_media& media, double seconds, double before, double after, int* error) {
    std::optional<KeyPacket> earlier;
    std::optional<KeyPacket> later;
    *error = findKeyPacket(media, seconds, true, earlier);
    if (*error < 0) {
        return nullptr;
    }
    if (!earlier || earlier->seconds < seconds - sameTime) {
        *error = findKeyPacket(media, seconds, false, later);
        if (*error < 0) {
            return nullptr;
        }
    }
    const std::optional<KeyPacket> chosen =
        nearestWithin(std::move(earlier), std::move(later), seconds, before, after);
    if (!chosen) {
        return nullptr;
    }
    if (ffshim_cancel_flag_is_set(media.cancelFlag)) {
        *error = AVERROR_EXIT;
        return nullptr;
    }
    return decodeAlone(media, *chosen->packet, error);
}

} // namespace

std::shared_ptr<const corvane::platform::SampleBuffer>
ffshim_media_key_picture(ffshim_media* media, double seconds, double before, double after,
                         std::int32_t* outError) noexcept {
    std::int32_t ignored = 0;
    std::int32_t& error = outError != nullptr ? *outError : ignored;
    error = 0;
    if (media == nullptr || !media->videoDecoder || !media->frame || std::isnan(seconds) ||
        std::isnan(before) || std::isnan(after)) {
        error = AVERROR(EINVAL);
        return nullptr;
    }
    try {
        int code = 0;
        SamplePtr picture = keyPicture(*media, seconds, before, after, &code);
        error = code;
        return picture;
    } catch (const std::bad_alloc&) {
        av_frame_unref(media->frame.get());
        error = AVERROR(ENOMEM);
        return nullptr;
    }
}
