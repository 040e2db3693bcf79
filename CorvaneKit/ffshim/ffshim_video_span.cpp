#include "CorvaneKit/ffshim/ffshim_video_span.h"

#include "CorvaneKit/ffshim/FFmpegPtr.h"
#include "CorvaneKit/ffshim/ffshim_cut_plan.h"
#include "CorvaneKit/ffshim/ffshim_media_handle.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <new>
#include <optional>

namespace {

using namespace corvane::ffshim;

int firstMovingVideo(const AVFormatContext& context) {
    for (unsigned index = 0; index < context.nb_streams; ++index) {
        const AVStream& stream = *context.streams[index];
        if (stream.codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
            (stream.disposition & AV_DISPOSITION_ATTACHED_PIC) == 0) {
            return static_cast<int>(index);
        }
    }
    return -1;
}

double fileStart(const AVFormatContext& context) {
    return context.start_time == AV_NOPTS_VALUE
               ? 0.0
               : static_cast<double>(context.start_time) / AV_TIME_BASE;
}

// "HH:MM:SS.fraction", as Matroska writers tag each track; NaN otherwise.
double taggedDuration(const AVStream& stream) {
    const AVDictionaryEntry* tag = av_dict_get(stream.metadata, "DURATION", nullptr, 0);
    int hours = 0;
    int minutes = 0;
    double seconds = 0;
    if (tag == nullptr || std::sscanf(tag->value, "%d:%d:%lf", &hours, &minutes, &seconds) != 3) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    return hours * 3600.0 + minutes * 60.0 + seconds;
}

bool announcedSpan(const AVFormatContext& context, const AVStream& stream, double* start,
                   double* end) {
    const double origin = fileStart(context);
    const double first = stream.start_time == AV_NOPTS_VALUE
                             ? origin
                             : static_cast<double>(stream.start_time) * av_q2d(stream.time_base);
    double length = stream.duration == AV_NOPTS_VALUE
                        ? taggedDuration(stream)
                        : static_cast<double>(stream.duration) * av_q2d(stream.time_base);
    if (!(length > 0) || !std::isfinite(length)) {
        return false;
    }
    *start = first - origin;
    *end = first - origin + length;
    return true;
}

// The earliest start and latest end of the stream's shown pictures among the
// packets read so far, in the stream's seconds.
class ShownPictures {
public:
    ShownPictures(AVFormatContext& context, int index)
        : stream_(*context.streams[index]), index_(index) {
        const AVRational guessed = av_guess_frame_rate(&context, context.streams[index], nullptr);
        frame_ = guessed.num > 0 ? av_q2d(av_inv_q(guessed)) : 0.0;
    }

    // Takes in one packet; true when it is one of the stream's.
    bool add(const AVPacket& packet) {
        if (packet.stream_index != index_) {
            return false;
        }
        ++seen_;
        if ((packet.flags & AV_PKT_FLAG_DISCARD) == 0 && packet.pts != AV_NOPTS_VALUE) {
            const double time = static_cast<double>(packet.pts) * av_q2d(stream_.time_base);
            const double duration = packet.duration > 0 ? static_cast<double>(packet.duration) *
                                                              av_q2d(stream_.time_base)
                                                        : frame_;
            first_ = std::min(first_, time);
            last_ = std::max(last_, time + duration);
        }
        return true;
    }

    // No picture still to come can be shown before the earliest one seen: a
    // packet is never shown before it is decoded, and this one was decoded
    // after every one before it. Decoding times may be guessed (Matroska
    // stores none), so at least a decoder's reordering window is read, and
    // four times that without any.
    bool startIsSettled(const AVPacket& packet) const {
        if (!std::isfinite(first_) || seen_ <= reorderWindow) {
            return false;
        }
        if (packet.dts != AV_NOPTS_VALUE) {
            return static_cast<double>(packet.dts) * av_q2d(stream_.time_base) >= first_;
        }
        return seen_ > 4 * reorderWindow;
    }

    bool any() const { return std::isfinite(first_); }
    double first() const { return first_; }
    double last() const { return last_; }
    void forgetEnd() { last_ = -std::numeric_limits<double>::infinity(); }

private:
    static constexpr int reorderWindow = 16;
    const AVStream& stream_;
    int index_;
    double frame_ = 0;
    int seen_ = 0;
    double first_ = std::numeric_limits<double>::infinity();
    double last_ = -std::numeric_limits<double>::infinity();
};

// Reads packets into `shown` until `done` says so, the file ends or the flag
// is set: 0, AVERROR_EOF, AVERROR_EXIT, or the read's error.
template <typename Done>
int readPackets(AVFormatContext& context, AVPacket& packet, const ffshim_cancel_flag* flag,
                ShownPictures& shown, Done&& done) {
    while (true) {
        if (ffshim_cancel_flag_is_set(flag)) {
            return AVERROR_EXIT;
        }
        const int result = av_read_frame(&context, &packet);
        if (result < 0) {
            return result;
        }
        const bool own = shown.add(packet);
        const bool finished = own && done(packet);
        av_packet_unref(&packet);
        if (finished) {
            return 0;
        }
    }
}

// Where the stream ends, in its time base: its own length from its start,
// else the file's; none when neither is known.
std::optional<std::int64_t> endTimestamp(const AVFormatContext& context, const AVStream& stream) {
    if (stream.duration != AV_NOPTS_VALUE && stream.duration > 0) {
        const std::int64_t start = stream.start_time == AV_NOPTS_VALUE ? 0 : stream.start_time;
        return start + stream.duration;
    }
    if (context.duration != AV_NOPTS_VALUE && context.duration > 0) {
        const std::int64_t start = context.start_time == AV_NOPTS_VALUE ? 0 : context.start_time;
        return av_rescale_q(start + context.duration, AV_TIME_BASE_Q, stream.time_base);
    }
    return std::nullopt;
}

// Reads every packet of the file.
int measureAll(AVFormatContext& context, AVPacket& packet, const ffshim_cancel_flag* flag,
               ShownPictures& shown) {
    return readPackets(context, packet, flag, shown, [](const AVPacket&) { return false; });
}

// Goes back to the stream's first packets. To its start time rather than to
// the smallest time there is: the MPEG-4 demuxer takes the stream's decoding
// delay off the time asked, which would wrap that one round to the largest.
int seekToFirstPicture(AVFormatContext& context, int index) {
    const AVStream& stream = *context.streams[index];
    const std::int64_t start = stream.start_time != AV_NOPTS_VALUE ? stream.start_time : 0;
    return av_seek_frame(&context, index, start, AVSEEK_FLAG_BACKWARD);
}

// Reads the stream's first pictures and those from the last key frame its
// index lists before its end to the end of the file: the pictures in between start after the first
// and end before the last, so their data is never read. Without such a key frame, or when nothing
// shown follows it (the index lists more than the file holds), every packet is read.
int measureEnds(AVFormatContext& context, int index, AVPacket& packet,
                const ffshim_cancel_flag* flag, ShownPictures& shown) {
    int result = readPackets(context, packet, flag, shown,
                             [&shown](const AVPacket& own) { return shown.startIsSettled(own); });
    if (result != 0) {
        return result;
    }
    // The demuxer seeks through its index (sample tables, cues) to the last
    // key frame at or before the end.
    const std::optional<std::int64_t> end = endTimestamp(context, *context.streams[index]);
    if (!end || av_seek_frame(&context, index, *end, AVSEEK_FLAG_BACKWARD) < 0) {
        return measureAll(context, packet, flag, shown);
    }
    shown.forgetEnd();
    result = measureAll(context, packet, flag, shown);
    if (result == AVERROR_EOF && !std::isfinite(shown.last())) {
        if (seekToFirstPicture(context, index) < 0) {
            return AVERROR_INVALIDDATA;
        }
        return measureAll(context, packet, flag, shown);
    }
    return result;
}

// The first moving video stream's span measured from its packets: 0, 1
// without such a stream, or FFmpeg's code.
int measuredSpan(AVFormatContext& context, const ffshim_cancel_flag* flag, double* start,
                 double* end) {
    const int index = firstMovingVideo(context);
    if (index < 0) {
        return 1;
    }
    const PacketPtr packet(av_packet_alloc());
    if (!packet) {
        return AVERROR(ENOMEM);
    }
    ShownPictures shown(context, index);
    const int result = measureEnds(context, index, *packet, flag, shown);
    if (ffshim_cancel_flag_is_set(flag)) {
        return AVERROR_EXIT;
    }
    // A read error after some frames ends the measure: what could be read is
    // what the file holds.
    if (result < 0 && result != AVERROR_EOF && !shown.any()) {
        return result;
    }
    const double origin = fileStart(context);
    *start = shown.any() ? shown.first() - origin : 0.0;
    *end = std::isfinite(shown.last()) ? shown.last() - origin : 0.0;
    return 0;
}

} // namespace

int ffshim_announced_video_span(const AVFormatContext* context, double* outStart,
                                double* outEnd) noexcept {
    if (context == nullptr || outStart == nullptr || outEnd == nullptr) {
        return AVERROR(EINVAL);
    }
    const int index = firstMovingVideo(*context);
    if (index < 0) {
        return 1;
    }
    return announcedSpan(*context, *context->streams[index], outStart, outEnd) ? 0 : 2;
}

int ffshim_video_span(const char* path, bool announced, ffshim_cancel_flag* flag, double* outStart,
                      double* outEnd) noexcept {
    if (path == nullptr || outStart == nullptr || outEnd == nullptr) {
        return AVERROR(EINVAL);
    }
    try {
        AVFormatContext* raw = nullptr;
        const int opened = ffshim_open_input(path, &raw, flag);
        const InputContextPtr input(raw);
        if (opened < 0) {
            return opened;
        }
        if (announced) {
            const int found = ffshim_announced_video_span(input.get(), outStart, outEnd);
            if (found != 2) {
                return found;
            }
        }
        return measuredSpan(*input, flag, outStart, outEnd);
    } catch (const std::bad_alloc&) {
        return AVERROR(ENOMEM);
    }
}

int ffshim_media_video_span(ffshim_media* media, ffshim_cancel_flag* flag, double* outStart,
                            double* outEnd) noexcept {
    if (media == nullptr || outStart == nullptr || outEnd == nullptr) {
        return AVERROR(EINVAL);
    }
    if (media->hasDecoders() || media->format->start_time == AV_NOPTS_VALUE) {
        return 2;
    }
    try {
        return measuredSpan(*media->format, flag, outStart, outEnd);
    } catch (const std::bad_alloc&) {
        return AVERROR(ENOMEM);
    }
}

int ffshim_trim_video_span(const char* path, ffshim_cancel_flag* flag, double start, double end,
                           double* outPicturesEnd, double* outShownUntil) noexcept {
    if (path == nullptr || outPicturesEnd == nullptr || outShownUntil == nullptr) {
        return AVERROR(EINVAL);
    }
    try {
        ffshim_media_ptr media;
        int result = openSource(path, flag, media);
        if (result < 0) {
            return result;
        }
        Request request{false, false, start, end};
        // Every picture presented before the end counts, as a player shows it.
        request.canHide = true;
        CutPlan plan;
        Reading reading = Reading::fromTop;
        result = planCut(path, flag, media, request, plan, reading);
        if (result < 0) {
            return result;
        }
        *outPicturesEnd = plan.picturesEnd - media->startTime;
        *outShownUntil = plan.h - media->startTime;
        return 0;
    } catch (const std::bad_alloc&) {
        return AVERROR(ENOMEM);
    }
}
