#include "CorvaneKit/ffshim/ffshim_timecode.h"

#include "CorvaneKit/ffshim/ffshim_output.h"

extern "C" {
#include <libavutil/timecode.h>
}

#include <array>
#include <cmath>
#include <limits>

namespace corvane::ffshim {
namespace {

// In frames: what sums of doubles may leave between a frame's start and itself.
constexpr double boundaryTolerance = 1e-6;

std::string timecodeTag(const AVStream* stream) {
    const AVDictionaryEntry* entry = av_dict_get(stream->metadata, "timecode", nullptr, 0);
    return entry != nullptr ? entry->value : "";
}

bool isUsableRate(AVRational rate) {
    return rate.num > 0 && rate.den > 0;
}

// How far a picture's stored time may lie from its frame's true start, in
// seconds: half a tick of the first moving picture's clock (Matroska counts
// milliseconds, so frame 14 at 29.97 fps is stored at 467 ms, not 467.13).
double storedTimeSlack(const AVFormatContext* source) {
    for (unsigned index = 0; index < source->nb_streams; ++index) {
        const AVStream* stream = source->streams[index];
        if (isMovingVideo(stream)) {
            return isUsableRate(stream->time_base) ? av_q2d(stream->time_base) / 2 : 0;
        }
    }
    return 0;
}

} // namespace

AVRational timecodeRate(const AVFormatContext* source) {
    for (unsigned index = 0; index < source->nb_streams; ++index) {
        const AVStream* stream = source->streams[index];
        if (isTimecodeTrack(stream) && isUsableRate(stream->avg_frame_rate)) {
            return stream->avg_frame_rate;
        }
    }
    for (unsigned index = 0; index < source->nb_streams; ++index) {
        AVStream* stream = source->streams[index];
        if (isMovingVideo(stream)) {
            // FFmpeg's signature lacks const; it only reads both.
            return av_guess_frame_rate(const_cast<AVFormatContext*>(source), stream, nullptr);
        }
    }
    return {0, 1};
}

bool isTimecodeTrack(const AVStream* stream) {
    return stream->codecpar->codec_type == AVMEDIA_TYPE_DATA &&
           stream->codecpar->codec_tag == MKTAG('t', 'm', 'c', 'd');
}

std::string sourceTimecode(const AVFormatContext* source) {
    for (unsigned index = 0; index < source->nb_streams; ++index) {
        const AVStream* stream = source->streams[index];
        if (isMovingVideo(stream)) {
            const std::string timecode = timecodeTag(stream);
            if (!timecode.empty()) {
                return timecode;
            }
            break;
        }
    }
    for (unsigned index = 0; index < source->nb_streams; ++index) {
        const AVStream* stream = source->streams[index];
        if (isTimecodeTrack(stream) && !timecodeTag(stream).empty()) {
            return timecodeTag(stream);
        }
    }
    return "";
}

std::string timecodeAfter(const AVFormatContext* source, const std::string& timecode,
                          double seconds, TimecodeFrame frame) {
    const AVRational rate = timecodeRate(source);
    AVTimecode parsed{};
    if (!isUsableRate(rate) ||
        av_timecode_init_from_string(&parsed, rate, timecode.c_str(), nullptr) < 0) {
        return timecode;
    }
    // Never the nearest frame boundary: a moment inside a picture names that
    // picture, which is the one shown, unless the export left it out. A
    // frame's start read from a stored time may land a little off itself.
    const double position = seconds * av_q2d(rate);
    const double slack = storedTimeSlack(source) * av_q2d(rate) + boundaryTolerance;
    const double frames = frame == TimecodeFrame::holding ? std::floor(position + slack)
                                                          : std::ceil(position - slack);
    if (!(frames >= 1) || frames > std::numeric_limits<int>::max()) {
        return timecode;
    }
    parsed.flags |= AV_TIMECODE_FLAG_24HOURSMAX;
    std::array<char, AV_TIMECODE_STR_SIZE> text{};
    av_timecode_make_string(&parsed, text.data(), static_cast<int>(frames));
    return text.data();
}

} // namespace corvane::ffshim
