// Which streams of a file the bridge reads, and the file's clock: where it
// starts, how long it lasts, how fast its pictures come and how wide they show.

#include "CorvaneKit/ffshim/ffshim_media_handle.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

#include <cmath>
#include <cstring>
#include <limits>
#include <tuple>

namespace {

bool isAttachedPicture(const AVStream& stream) {
    return (stream.disposition & AV_DISPOSITION_ATTACHED_PIC) != 0;
}

// Alpha and depth pictures are stored without colour: one component, or
// grey with alpha.
bool isMonochrome(const AVCodecParameters& parameters) {
    const AVPixFmtDescriptor* descriptor =
        av_pix_fmt_desc_get(static_cast<AVPixelFormat>(parameters.format));
    return descriptor != nullptr && descriptor->nb_components <= 2 &&
           (descriptor->flags & AV_PIX_FMT_FLAG_RGB) == 0;
}

bool isMatroska(const AVFormatContext& context) {
    return context.iformat != nullptr && std::strstr(context.iformat->name, "matroska") != nullptr;
}

double seconds(std::int64_t value, AVRational timeBase) {
    return static_cast<double>(value) * av_q2d(timeBase);
}

} // namespace

namespace corvane::ffshim {

int choosePictureStream(AVFormatContext* context) {
    const int best = av_find_best_stream(context, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    int chosen = AVERROR_STREAM_NOT_FOUND;
    // Higher ranks win; ties keep the earlier stream.
    std::tuple<bool, bool, std::int64_t, bool> chosenRank{};
    for (unsigned index = 0; index < context->nb_streams; ++index) {
        const AVStream& stream = *context->streams[index];
        const AVCodecParameters& parameters = *stream.codecpar;
        if (parameters.codec_type != AVMEDIA_TYPE_VIDEO || isAttachedPicture(stream)) {
            continue;
        }
        const std::tuple<bool, bool, std::int64_t, bool> rank{
            !isMonochrome(parameters), (stream.disposition & AV_DISPOSITION_DEFAULT) != 0,
            std::int64_t{parameters.width} * parameters.height, static_cast<int>(index) == best};
        if (chosen < 0 || rank > chosenRank) {
            chosen = static_cast<int>(index);
            chosenRank = rank;
        }
    }
    return chosen;
}

double fileStartSeconds(const AVFormatContext& context) {
    const std::int64_t start = context.start_time;
    return start == AV_NOPTS_VALUE ? 0.0 : static_cast<double>(start) / AV_TIME_BASE;
}

double presentationDurationSeconds(const AVFormatContext& context) {
    const double start = fileStartSeconds(context);
    // Streams that know where they start and how long they last (QuickTime
    // and MP4 tracks) give the end of their last frame directly.
    double end = -std::numeric_limits<double>::infinity();
    for (unsigned index = 0; index < context.nb_streams; ++index) {
        const AVStream& stream = *context.streams[index];
        const AVMediaType type = stream.codecpar->codec_type;
        if ((type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO) ||
            isAttachedPicture(stream) || stream.start_time == AV_NOPTS_VALUE ||
            stream.duration == AV_NOPTS_VALUE || stream.duration <= 0) {
            continue;
        }
        end = std::max(end, seconds(stream.start_time + stream.duration, stream.time_base));
    }
    if (std::isfinite(end) && end > start) {
        return end - start;
    }
    if (context.duration == AV_NOPTS_VALUE || context.duration <= 0) {
        return 0;
    }
    const double duration = static_cast<double>(context.duration) / AV_TIME_BASE;
    // A Matroska segment's duration is the end of its last frame measured
    // from timestamp 0, not from the first frame; an estimate from the bit
    // rate is a length already.
    if (isMatroska(context) && context.duration_estimation_method != AVFMT_DURATION_FROM_BITRATE) {
        return std::max(duration - start, 0.0);
    }
    return duration;
}

double averageFrameRate(AVFormatContext* context, AVStream* stream) {
    const AVRational average = stream->avg_frame_rate;
    if (average.num > 0 && average.den > 0) {
        return av_q2d(average);
    }
    const AVRational guess = av_guess_frame_rate(context, stream, nullptr);
    return guess.num > 0 && guess.den > 0 ? av_q2d(guess) : 0.0;
}

int displayWidth(AVFormatContext* context, AVStream* stream) {
    const int width = stream->codecpar->width;
    const AVRational aspect = av_guess_sample_aspect_ratio(context, stream, nullptr);
    if (aspect.num <= 0 || aspect.den <= 0 || aspect.num == aspect.den) {
        return width;
    }
    const double shown = std::round(static_cast<double>(width) * aspect.num / aspect.den);
    if (!(shown >= 1) || shown > std::numeric_limits<int>::max()) {
        return width;
    }
    return static_cast<int>(shown);
}

} // namespace corvane::ffshim
