#include "CorvaneKit/ffshim/ffshim_video_span.h"

#include "CorvaneKit/ffshim/FFmpegPtr.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <new>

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

int measuredSpan(AVFormatContext& context, int index, const ffshim_cancel_flag* flag, double* start,
                 double* end) {
    const PacketPtr packet(av_packet_alloc());
    if (!packet) {
        return AVERROR(ENOMEM);
    }
    AVStream& stream = *context.streams[index];
    const AVRational guessed = av_guess_frame_rate(&context, &stream, nullptr);
    const double frame = guessed.num > 0 ? av_q2d(av_inv_q(guessed)) : 0.0;
    double first = std::numeric_limits<double>::infinity();
    double last = -std::numeric_limits<double>::infinity();
    int result = 0;
    while (!ffshim_cancel_flag_is_set(flag) &&
           (result = av_read_frame(&context, packet.get())) >= 0) {
        if (packet->stream_index == index && (packet->flags & AV_PKT_FLAG_DISCARD) == 0 &&
            packet->pts != AV_NOPTS_VALUE) {
            const double time = static_cast<double>(packet->pts) * av_q2d(stream.time_base);
            const double duration = packet->duration > 0 ? static_cast<double>(packet->duration) *
                                                               av_q2d(stream.time_base)
                                                         : frame;
            first = std::min(first, time);
            last = std::max(last, time + duration);
        }
        av_packet_unref(packet.get());
    }
    if (ffshim_cancel_flag_is_set(flag)) {
        return AVERROR_EXIT;
    }
    // A read error after some frames ends the measure: what could be read is
    // what the file holds.
    if (result != AVERROR_EOF && !std::isfinite(first)) {
        return result;
    }
    const double origin = fileStart(context);
    *start = std::isfinite(first) ? first - origin : 0.0;
    *end = std::isfinite(last) ? last - origin : 0.0;
    return 0;
}

} // namespace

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
        const int index = firstMovingVideo(*input);
        if (index < 0) {
            return 1;
        }
        if (announced && announcedSpan(*input, *input->streams[index], outStart, outEnd)) {
            return 0;
        }
        return measuredSpan(*input, index, flag, outStart, outEnd);
    } catch (const std::bad_alloc&) {
        return AVERROR(ENOMEM);
    }
}
