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

// The timecode track's own rate, else the first moving picture's.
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

} // namespace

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
                          double seconds) {
    const AVRational rate = timecodeRate(source);
    AVTimecode parsed{};
    if (!isUsableRate(rate) ||
        av_timecode_init_from_string(&parsed, rate, timecode.c_str(), nullptr) < 0) {
        return timecode;
    }
    // The frame that holds the moment, not the nearest frame boundary: a
    // moment inside a picture names that picture, which is the one shown. A
    // boundary worked out from rounded times may land a hair before itself.
    const double frames = std::floor(seconds * av_q2d(rate) + boundaryTolerance);
    if (!(frames >= 1) || frames > std::numeric_limits<int>::max()) {
        return timecode;
    }
    parsed.flags |= AV_TIMECODE_FLAG_24HOURSMAX;
    std::array<char, AV_TIMECODE_STR_SIZE> text{};
    av_timecode_make_string(&parsed, text.data(), static_cast<int>(frames));
    return text.data();
}

} // namespace corvane::ffshim
