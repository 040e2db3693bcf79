#include "CorvaneKit/ffshim/ffshim_remux.h"

#include "CorvaneKit/ffshim/ffshim_keyframe.h"
#include "CorvaneKit/ffshim/ffshim_media_handle.h"
#include "CorvaneKit/ffshim/ffshim_output.h"
#include "CorvaneKit/platform/foundation/Text.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <deque>
#include <limits>
#include <new>
#include <string>
#include <string_view>
#include <vector>

using namespace corvane::ffshim;

namespace {

constexpr double keyFrameTolerance = 0.000001;
// How close to the file's ends a range must come to be the whole file.
constexpr double wholeFileTolerance = 0.001;
// How far past the end a stream is read before it counts as finished.
constexpr double passMargin = 10.0;
constexpr std::size_t backFillLimit = 512;
constexpr double infinity = std::numeric_limits<double>::infinity();
constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();

struct Request {
    bool wholeFile = false;
    bool keepSubtitles = false;
    double start = 0; // relative to the input's start time
    double end = 0;
    // The output's clock starts at start itself rather than at the key frame.
    bool exactStart = false;
    // Streams the container cannot hold are left out instead of failing.
    bool dropUnrepresentable = false;
    ffshim_progress_callback progress = nullptr;
    void* progressOpaque = nullptr;
};

// What the first pass of a trim decides, in absolute seconds.
struct CutPlan {
    std::vector<double> cut; // per stream: the moving video streams' key frame
    double g = 0;            // where the copy starts
    double h = infinity;     // where it ends
    double origin = 0;       // the source time that becomes output time 0
};

AVMediaType mediaType(const AVStream* stream) {
    return stream->codecpar->codec_type;
}

double seconds(std::int64_t time, AVRational timeBase) {
    return time == AV_NOPTS_VALUE ? notANumber : static_cast<double>(time) * av_q2d(timeBase);
}

std::int64_t ticks(double seconds, AVRational timeBase) {
    return std::llround(seconds / av_q2d(timeBase));
}

// The packet's duration in seconds, else one frame at the guessed rate, else 0.
double frameSeconds(AVFormatContext* format, AVStream* stream, const AVPacket& packet) {
    if (packet.duration > 0) {
        return static_cast<double>(packet.duration) * av_q2d(stream->time_base);
    }
    const AVRational rate = av_guess_frame_rate(format, stream, nullptr);
    return rate.num == 0 ? 0.0 : av_q2d(av_inv_q(rate));
}

// A picture an edit list hides after the ones it shows: the demuxer flags it
// to be decoded and not shown, and it is presented after the shown range
// begins (those before it are decoded to start from). A copy cannot hide it,
// so the picture ends the video as a trim end would.
bool isHiddenTail(const AVStream& stream, const AVPacket& packet) {
    const std::int64_t shownFrom = stream.start_time == AV_NOPTS_VALUE ? 0 : stream.start_time;
    return (packet.flags & AV_PKT_FLAG_DISCARD) != 0 && packet.pts != AV_NOPTS_VALUE &&
           packet.pts >= shownFrom;
}

int openSource(const char* path, ffshim_cancel_flag* flag, ffshim_media_ptr& media) {
    std::int32_t error = 0;
    media.reset(ffshim_media_open(path, false, false, false, flag, &error));
    return media ? 0 : error;
}

bool isSubtitle(const AVStream* stream) {
    return mediaType(stream) == AVMEDIA_TYPE_SUBTITLE;
}

// Matroska written by FFmpeg 5.1 keeps no display matrix, so a turned picture
// copied into it would play sideways.
int checkRotationFits(const AVFormatContext* input, std::string_view formatName) {
    if (formatName != "matroska") {
        return 0;
    }
    for (unsigned index = 0; index < input->nb_streams; ++index) {
        const AVStream* stream = input->streams[index];
        if (isMovingVideo(stream) && hasDisplayTransform(stream)) {
            return FFSHIM_ROTATION_NOT_STORABLE;
        }
    }
    return 0;
}

struct FirstPass {
    std::vector<double> openCue;
    std::vector<std::uint8_t> passed;
    // Per video stream, from its cut on: a picture shown at or after the end
    // has been read, and the end of the last picture shown before it.
    std::vector<std::uint8_t> ended;
    std::vector<double> shownEnd;
    int movingVideo = 0;
    int passedCount = 0;
};

void observeVideo(AVFormatContext* format, const AVPacket& packet, double startTime,
                  const Request& request, FirstPass& pass, CutPlan& plan) {
    const int index = packet.stream_index;
    AVStream* stream = format->streams[index];
    const AVRational timeBase = stream->time_base;
    const double presented = presentationSeconds(packet, timeBase);
    const double decoded = packet.dts != AV_NOPTS_VALUE ? seconds(packet.dts, timeBase) : presented;
    const double requestedEnd = request.end + startTime;
    if (std::isfinite(decoded) && decoded >= requestedEnd + passMargin && !pass.passed[index]) {
        pass.passed[index] = 1;
        ++pass.passedCount;
    }
    double candidate = request.start + startTime;
    if (stream->start_time != AV_NOPTS_VALUE) {
        candidate = std::max(candidate, seconds(stream->start_time, timeBase));
    }
    if (ffshim_packet_is_keyframe(&packet, stream->codecpar) != 0 &&
        presented <= candidate + keyFrameTolerance) {
        plan.cut[index] = presented;
        pass.ended[index] = 0;
        pass.shownEnd[index] = -infinity;
    }
    // The copy ends before the first picture, in decoding order, shown at or
    // after the end: what comes before it decodes without it, and B-frames
    // after it that would be shown before the end need it, so they go too.
    if (pass.ended[index] || !std::isfinite(presented)) {
        return;
    }
    if (presented >= requestedEnd || isHiddenTail(*stream, packet)) {
        pass.ended[index] = 1;
        return;
    }
    pass.shownEnd[index] =
        std::max(pass.shownEnd[index], presented + frameSeconds(format, stream, packet));
}

// Reads packets only, until every moving video stream is well past the end,
// to find each video stream's cut and the end of the copy.
int planTrim(ffshim_media& media, const Request& request, ffshim_cancel_flag* flag, CutPlan& plan) {
    AVFormatContext* format = media.format.get();
    const unsigned count = format->nb_streams;
    if (count == 0) {
        return AVERROR_INVALIDDATA;
    }
    FirstPass pass;
    pass.openCue.assign(count, infinity);
    pass.passed.assign(count, 0);
    pass.ended.assign(count, 0);
    pass.shownEnd.assign(count, -infinity);
    plan.cut.assign(count, notANumber);
    for (unsigned index = 0; index < count; ++index) {
        pass.movingVideo += isMovingVideo(format->streams[index]) ? 1 : 0;
    }
    PacketPtr packet(av_packet_alloc());
    if (!packet) {
        return AVERROR(ENOMEM);
    }
    int result = 0;
    while (pass.movingVideo == 0 || pass.passedCount < pass.movingVideo) {
        if (ffshim_cancel_flag_is_set(flag)) {
            return AVERROR_EXIT;
        }
        result = media.packets.read(*packet);
        if (result < 0) {
            break;
        }
        const AVStream* stream = format->streams[packet->stream_index];
        if (isMovingVideo(stream)) {
            observeVideo(format, *packet, media.startTime, request, pass, plan);
        } else if (isSubtitle(stream) && packet->duration <= 0) {
            const double time = presentationSeconds(*packet, stream->time_base);
            if (std::isfinite(time)) {
                double& earliest = pass.openCue[packet->stream_index];
                earliest = std::min(earliest, time);
            }
        }
        av_packet_unref(packet.get());
    }
    if (result < 0 && result != AVERROR_EOF) {
        return result;
    }
    if (ffshim_cancel_flag_is_set(flag)) {
        return AVERROR_EXIT;
    }
    double g = infinity;
    double h = -infinity;
    for (unsigned index = 0; index < count; ++index) {
        if (isMovingVideo(format->streams[index])) {
            if (std::isnan(plan.cut[index])) {
                return AVERROR_INVALIDDATA;
            }
            g = std::min(g, plan.cut[index]);
            h = std::max(h, pass.shownEnd[index]);
        }
    }
    if (!std::isfinite(g) || h <= g) {
        return AVERROR_INVALIDDATA;
    }
    if (request.keepSubtitles) {
        for (unsigned index = 0; index < count; ++index) {
            if (isSubtitle(format->streams[index]) && pass.openCue[index] < g) {
                return FFSHIM_UNREPRESENTABLE;
            }
        }
    }
    plan.g = g;
    plan.h = h;
    return 0;
}

// Output streams for the input's streams; map[i] is the output index or -1.
int addStreams(const AVFormatContext* input, OutputFile& output, const Request& request,
               std::vector<int>& map) {
    map.assign(input->nb_streams, -1);
    for (unsigned index = 0; index < input->nb_streams; ++index) {
        const AVStream* stream = input->streams[index];
        if (isChapterTextTrack(input, stream) || (isSubtitle(stream) && !request.keepSubtitles)) {
            continue;
        }
        const bool fits = output.canHold(stream);
        if (!fits && request.dropUnrepresentable) {
            continue;
        }
        if (!fits) {
            return FFSHIM_UNREPRESENTABLE;
        }
        int error = 0;
        AVStream* copy = output.addCopyOf(stream, &error);
        if (copy == nullptr) {
            return error;
        }
        if (av_dict_copy(&copy->metadata, stream->metadata, 0) < 0) {
            return AVERROR(ENOMEM);
        }
        if (!request.wholeFile) {
            stripStatisticsTags(&copy->metadata);
        }
        map[index] = copy->index;
    }
    return 0;
}

int addChapters(const AVFormatContext* input, AVFormatContext* output, const Request& request,
                const CutPlan& plan) {
    for (unsigned index = 0; index < input->nb_chapters; ++index) {
        const AVChapter& chapter = *input->chapters[index];
        const double s = seconds(chapter.start, chapter.time_base);
        const double e = seconds(chapter.end, chapter.time_base);
        if (!request.wholeFile && !(e > plan.origin && s < plan.h)) {
            continue;
        }
        const double from = request.wholeFile ? s : std::max(s, plan.origin) - plan.origin;
        const double to = request.wholeFile ? e : std::min(e, plan.h) - plan.origin;
        if (addChapter(output, chapter, std::llround(from * 1e6), std::llround(to * 1e6)) ==
            nullptr) {
            return AVERROR(ENOMEM);
        }
    }
    return 0;
}

int setUpOutput(const AVFormatContext* input, const char* path, const char* formatName,
                const Request& request, const CutPlan& plan, ffshim_cancel_flag* flag,
                OutputFile& output, std::vector<int>& map) {
    int result = output.open(formatName, path, flag);
    if (result < 0) {
        return result;
    }
    AVFormatContext* context = output.context();
    // The timestamps worked out here are written as they are.
    context->avoid_negative_ts = AVFMT_AVOID_NEG_TS_DISABLED;
    if (av_dict_copy(&context->metadata, input->metadata, 0) < 0) {
        return AVERROR(ENOMEM);
    }
    if (!request.wholeFile) {
        stripStatisticsTags(&context->metadata);
    }
    result = addStreams(input, output, request, map);
    if (result < 0) {
        return result;
    }
    result = addChapters(input, context, request, plan);
    if (result < 0) {
        return result;
    }
    return output.writeHeader();
}

// Reads ahead until every moving video stream has shown a decode time, and
// gives the packets before it the decode times they lack, counting back from
// the first one known.
class BackFill {
public:
    BackFill(AVFormatContext* input, PacketReader& reader, ffshim_cancel_flag* flag)
        : input_(input), reader_(reader), flag_(flag) {}

    int fill() {
        std::vector<std::uint8_t> seen(input_->nb_streams, 0);
        int missing = 0;
        for (unsigned index = 0; index < input_->nb_streams; ++index) {
            missing += isMovingVideo(input_->streams[index]) ? 1 : 0;
        }
        while (missing > 0 && packets_.size() < backFillLimit && !ended_ &&
               !ffshim_cancel_flag_is_set(flag_)) {
            PacketPtr packet(av_packet_alloc());
            if (!packet) {
                return AVERROR(ENOMEM);
            }
            const int result = reader_.read(*packet);
            if (result == AVERROR_EOF) {
                ended_ = true;
                break;
            }
            if (result < 0) {
                return result;
            }
            const int index = packet->stream_index;
            if (isMovingVideo(input_->streams[index]) && packet->dts != AV_NOPTS_VALUE &&
                !seen[index]) {
                seen[index] = 1;
                --missing;
            }
            packets_.push_back(std::move(packet));
        }
        for (unsigned index = 0; index < input_->nb_streams; ++index) {
            if (isMovingVideo(input_->streams[index])) {
                const int result = fillStream(static_cast<int>(index));
                if (result < 0) {
                    return result;
                }
            }
        }
        return 0;
    }

    // The earliest presentation time among the packets read ahead, in
    // seconds; +infinity when none has one.
    double earliestPresentation() const {
        double earliest = infinity;
        for (const PacketPtr& packet : packets_) {
            const double time =
                presentationSeconds(*packet, input_->streams[packet->stream_index]->time_base);
            if (std::isfinite(time)) {
                earliest = std::min(earliest, time);
            }
        }
        return earliest;
    }

    // The next packet, buffered or newly read; AVERROR_EOF at the end.
    int next(PacketPtr& packet) {
        if (!packets_.empty()) {
            packet = std::move(packets_.front());
            packets_.pop_front();
            return 0;
        }
        if (ended_) {
            return AVERROR_EOF;
        }
        if (!packet) {
            packet.reset(av_packet_alloc());
            if (!packet) {
                return AVERROR(ENOMEM);
            }
        }
        return reader_.read(*packet);
    }

private:
    int fillStream(int index) {
        std::vector<AVPacket*> own;
        for (const PacketPtr& packet : packets_) {
            if (packet->stream_index == index) {
                own.push_back(packet.get());
            }
        }
        const auto known = std::find_if(own.begin(), own.end(), [](const AVPacket* packet) {
            return packet->dts != AV_NOPTS_VALUE;
        });
        if (known == own.end() || known == own.begin()) {
            return 0;
        }
        AVStream* stream = input_->streams[index];
        for (auto at = known; at != own.begin(); --at) {
            AVPacket* earlier = *(at - 1);
            if (earlier->dts != AV_NOPTS_VALUE) {
                continue;
            }
            std::int64_t step = earlier->duration;
            if (step <= 0) {
                const AVRational rate = av_guess_frame_rate(input_, stream, nullptr);
                if (rate.num == 0) {
                    return AVERROR_INVALIDDATA;
                }
                step = av_rescale_q(1, av_inv_q(rate), stream->time_base);
                if (step <= 0) {
                    return AVERROR_INVALIDDATA;
                }
            }
            earlier->dts = (*at)->dts - step;
        }
        return 0;
    }

    AVFormatContext* input_;
    PacketReader& reader_;
    ffshim_cancel_flag* flag_;
    std::deque<PacketPtr> packets_;
    bool ended_ = false;
};

// The copy loop's decisions for one packet while trimming.
class TrimFilter {
public:
    TrimFilter(const AVFormatContext* input, const std::vector<int>& map, const CutPlan& plan,
               double requestedEnd)
        : input_(input), plan_(plan), requestedEnd_(requestedEnd), passed_(input->nb_streams, 0),
          ended_(input->nb_streams, 0) {
        for (unsigned index = 0; index < input->nb_streams; ++index) {
            const AVStream* stream = input->streams[index];
            const bool counted = isMovingVideo(stream) || mediaType(stream) == AVMEDIA_TYPE_AUDIO;
            counted_ += map[index] >= 0 && counted ? 1 : 0;
        }
    }

    enum class Verdict { keep, drop, stop, invalid };

    // Decides, and clips subtitle cues in place.
    Verdict judge(AVPacket& packet) {
        const int index = packet.stream_index;
        const AVStream* stream = input_->streams[index];
        const AVRational timeBase = stream->time_base;
        const double time = presentationSeconds(packet, timeBase);
        if (!std::isfinite(time)) {
            return Verdict::invalid;
        }
        const AVMediaType type = mediaType(stream);
        if ((type == AVMEDIA_TYPE_VIDEO || type == AVMEDIA_TYPE_AUDIO) &&
            time >= plan_.h + passMargin && !passed_[index]) {
            passed_[index] = 1;
            if (++passedCount_ == counted_) {
                return Verdict::stop;
            }
        }
        switch (type) {
        case AVMEDIA_TYPE_VIDEO:
            // As the first pass decided: from the key frame on, until the
            // first picture shown at or after the end.
            if (time < plan_.cut[index] || ended_[index]) {
                return Verdict::drop;
            }
            if (time >= requestedEnd_ || isHiddenTail(*stream, packet)) {
                ended_[index] = 1;
                return Verdict::drop;
            }
            return Verdict::keep;
        case AVMEDIA_TYPE_SUBTITLE:
            return clipCue(packet, time, timeBase);
        default:
            return plan_.g <= time && time < plan_.h ? Verdict::keep : Verdict::drop;
        }
    }

private:
    // A cue is kept when it shows inside the copy; it then starts no earlier
    // than the copy and ends no later.
    Verdict clipCue(AVPacket& packet, double time, AVRational timeBase) const {
        const double length =
            packet.duration > 0 ? static_cast<double>(packet.duration) * av_q2d(timeBase) : 0.0;
        const bool shows =
            time < plan_.h && (length > 0 ? time + length > plan_.origin : time >= plan_.origin);
        if (!shows) {
            return Verdict::drop;
        }
        const double from = std::max(time, plan_.origin);
        const double to = length > 0 ? std::min(time + length, plan_.h) : from;
        packet.pts = packet.dts = ticks(from, timeBase);
        packet.duration = ticks(to - from, timeBase);
        return Verdict::keep;
    }

    const AVFormatContext* input_;
    const CutPlan& plan_;
    double requestedEnd_;
    std::vector<std::uint8_t> passed_;
    std::vector<std::uint8_t> ended_;
    int counted_ = 0;
    int passedCount_ = 0;
};

bool isCoverOrAttachment(const AVStream* stream) {
    return isAttachedPicture(stream) || mediaType(stream) == AVMEDIA_TYPE_ATTACHMENT;
}

void shift(AVPacket& packet, const AVStream* stream, double g) {
    const std::int64_t offset = ticks(g, stream->time_base);
    if (packet.pts != AV_NOPTS_VALUE) {
        packet.pts -= offset;
    }
    if (packet.dts != AV_NOPTS_VALUE) {
        packet.dts -= offset;
    }
    if (mediaType(stream) != AVMEDIA_TYPE_VIDEO && packet.dts == AV_NOPTS_VALUE) {
        packet.dts = packet.pts;
    }
}

// The share of the copy done, from a video packet's (shifted) time.
void reportProgress(const Request& request, const CutPlan& plan, const AVPacket& packet,
                    const AVStream* stream) {
    if (request.progress == nullptr || request.wholeFile || !isMovingVideo(stream)) {
        return;
    }
    const double time = presentationSeconds(packet, stream->time_base) + plan.origin;
    const double span = plan.h - plan.g;
    if (std::isfinite(time) && span > 0) {
        request.progress(request.progressOpaque, std::clamp((time - plan.g) / span, 0.0, 1.0));
    }
}

int copyPackets(ffshim_media& media, OutputFile& output, const std::vector<int>& map,
                const Request& request, const CutPlan& plan, ffshim_cancel_flag* flag) {
    AVFormatContext* input = media.format.get();
    const double startTime = media.startTime;
    BackFill source(input, media.packets, flag);
    int result = source.fill();
    if (result < 0) {
        return result;
    }
    TrimFilter filter(input, map, plan, request.end + startTime);
    // A whole file is copied on its own clock, except that Matroska cannot
    // store a picture shown before 0 (an MP4 edit list decodes such pictures
    // at its start but hides them): there every track moves later together.
    double wholeFileOrigin = 0;
    if (request.wholeFile && output.isMatroska()) {
        wholeFileOrigin = std::min(0.0, source.earliestPresentation());
    }
    std::vector<std::uint8_t> coverWritten(input->nb_streams, 0);
    std::vector<std::uint8_t> hiddenTail(input->nb_streams, 0);
    PacketPtr packet;
    while (true) {
        if (ffshim_cancel_flag_is_set(flag)) {
            return AVERROR_EXIT;
        }
        result = source.next(packet);
        if (result == AVERROR_EOF) {
            break;
        }
        if (result < 0) {
            return result;
        }
        const int index = packet->stream_index;
        const AVStream* stream = input->streams[index];
        if (map[index] < 0 || (isAttachedPicture(stream) && coverWritten[index])) {
            av_packet_unref(packet.get());
            continue;
        }
        if (request.wholeFile && isMovingVideo(stream) &&
            (hiddenTail[index] || isHiddenTail(*stream, *packet))) {
            hiddenTail[index] = 1;
            av_packet_unref(packet.get());
            continue;
        }
        if (!request.wholeFile && !isCoverOrAttachment(stream)) {
            if (stream->codecpar->codec_id == AV_CODEC_ID_HEVC && isMovingVideo(stream)) {
                packet->flags = ffshim_packet_is_keyframe(packet.get(), stream->codecpar) != 0
                                    ? packet->flags | AV_PKT_FLAG_KEY
                                    : packet->flags & ~AV_PKT_FLAG_KEY;
            }
            const TrimFilter::Verdict verdict = filter.judge(*packet);
            if (verdict == TrimFilter::Verdict::invalid) {
                return AVERROR_INVALIDDATA;
            }
            if (verdict == TrimFilter::Verdict::stop) {
                break;
            }
            if (verdict == TrimFilter::Verdict::drop) {
                av_packet_unref(packet.get());
                continue;
            }
        }
        if (isAttachedPicture(stream)) {
            coverWritten[index] = 1;
        } else {
            shift(*packet, stream, request.wholeFile ? wholeFileOrigin : plan.origin);
            reportProgress(request, plan, *packet, stream);
        }
        AVStream* target = output.context()->streams[map[index]];
        av_packet_rescale_ts(packet.get(), stream->time_base, target->time_base);
        packet->stream_index = map[index];
        packet->pos = -1;
        result = output.writePacket(packet.get());
        if (result < 0) {
            return result;
        }
    }
    return output.finish();
}

// A range from the file's start to its end asks for the whole file: every
// packet of every kept track, sound that runs past the last picture too.
bool coversWholeFile(const Request& request, const AVFormatContext& input) {
    const double duration = presentationDurationSeconds(input);
    return request.wholeFile || (request.start <= wholeFileTolerance && duration > 0 &&
                                 request.end >= duration - wholeFileTolerance);
}

int remux(const char* inputPath, const char* outputPath, const char* formatName, Request request,
          ffshim_cancel_flag* flag, double* outStart, double* outEnd) {
    if (inputPath == nullptr || outputPath == nullptr || formatName == nullptr) {
        return AVERROR(EINVAL);
    }
    ffshim_media_ptr media;
    int result = openSource(inputPath, flag, media);
    if (result < 0) {
        return result;
    }
    request.wholeFile = coversWholeFile(request, *media->format);
    const unsigned streamCount = media->format->nb_streams;
    result = checkRotationFits(media->format.get(), formatName);
    if (result < 0) {
        return result;
    }
    const double startTime = media->startTime;
    CutPlan plan;
    if (!request.wholeFile) {
        result = planTrim(*media, request, flag, plan);
        if (result < 0) {
            return result;
        }
        plan.origin = request.exactStart ? request.start + startTime : plan.g;
        // The first pass read the file; the copy reads it again from the top.
        media.reset();
        result = openSource(inputPath, flag, media);
        if (result < 0) {
            return result;
        }
        if (media->format->nb_streams != streamCount) {
            return AVERROR_INVALIDDATA;
        }
    }
    OutputFile output;
    std::vector<int> map;
    result =
        setUpOutput(media->format.get(), outputPath, formatName, request, plan, flag, output, map);
    if (result < 0) {
        return result;
    }
    result = copyPackets(*media, output, map, request, plan, flag);
    if (result < 0) {
        return result;
    }
    if (outStart != nullptr) {
        *outStart = request.wholeFile ? -startTime : plan.origin - startTime;
    }
    if (outEnd != nullptr) {
        *outEnd = request.wholeFile ? infinity : plan.h - startTime;
    }
    return 0;
}

} // namespace

const char* ffshim_muxer_for_extension(const char* extension) noexcept {
    if (extension == nullptr) {
        return nullptr;
    }
    try {
        const std::string lowered = corvane::platform::asciiLowercased(extension);
        if (lowered == "mkv") {
            return "matroska";
        }
        if (lowered == "mov") {
            return "mov";
        }
        if (lowered == "mp4" || lowered == "m4v") {
            return "mp4";
        }
        if (lowered == "3gp") {
            return "3gp";
        }
    } catch (...) {
    }
    return nullptr;
}

int ffshim_remux_trim(const char* inputPath, const char* outputPath, const char* formatName,
                      bool wholeFile, bool keepSubtitles, ffshim_cancel_flag* flag,
                      double* outStart, double* outEnd, double start, double end) noexcept {
    try {
        return remux(inputPath, outputPath, formatName,
                     Request{wholeFile, keepSubtitles, start, end}, flag, outStart, outEnd);
    } catch (const std::bad_alloc&) {
        return AVERROR(ENOMEM);
    }
}

int ffshim_remux_trim_reporting(const char* inputPath, const char* outputPath,
                                const char* formatName, bool wholeFile, bool keepSubtitles,
                                ffshim_cancel_flag* flag, ffshim_progress_callback progress,
                                void* progressOpaque, double* outStart, double* outEnd,
                                double start, double end) noexcept {
    try {
        Request request{wholeFile, keepSubtitles, start, end};
        request.progress = progress;
        request.progressOpaque = progressOpaque;
        return remux(inputPath, outputPath, formatName, request, flag, outStart, outEnd);
    } catch (const std::bad_alloc&) {
        return AVERROR(ENOMEM);
    }
}

int ffshim_remux_exact(const char* inputPath, const char* outputPath, const char* formatName,
                       bool dropUnrepresentable, ffshim_cancel_flag* flag,
                       ffshim_progress_callback progress, void* progressOpaque, double* outStart,
                       double* outEnd, double start, double end) noexcept {
    try {
        Request request{false, false, start, end};
        request.exactStart = true;
        request.dropUnrepresentable = dropUnrepresentable;
        request.progress = progress;
        request.progressOpaque = progressOpaque;
        return remux(inputPath, outputPath, formatName, request, flag, outStart, outEnd);
    } catch (const std::bad_alloc&) {
        return AVERROR(ENOMEM);
    }
}

void ffshim_strip_statistics_tags(AVDictionary** dictionary) noexcept {
    if (dictionary == nullptr) {
        return;
    }
    try {
        stripStatisticsTags(dictionary);
    } catch (...) {
    }
}
