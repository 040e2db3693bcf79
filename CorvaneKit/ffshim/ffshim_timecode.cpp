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

// In frames.
constexpr double boundaryTolerance = 1e-6;

std::string timecodeTag(const AVStream* stream) {
    const AVDictionaryEntry* entry = av_dict_get(stream->metadata, "timecode", nullptr, 0);
    return entry != nullptr ? entry->value : "";
}

bool isUsableRate(AVRational rate) {
    return rate.num > 0 && rate.den > 0;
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
    // boundary worked out from rounded times may land a hair off itself.
    const double position = seconds * av_q2d(rate);
    const double frames = frame == TimecodeFrame::holding ? std::floor(position + boundaryTolerance)
                                                          : std::ceil(position - boundaryTolerance);
    if (!(frames >= 1) || frames > std::numeric_limits<int>::max()) {
        return timecode;
    }
    parsed.flags |= AV_TIMECODE_FLAG_24HOURSMAX;
    std::array<char, AV_TIMECODE_STR_SIZE> text{};
    av_timecode_make_string(&parsed, text.data(), static_cast<int>(frames));
    return text.data();
}

} // namespace corvane::ffshim
