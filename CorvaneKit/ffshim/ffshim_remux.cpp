#include "CorvaneKit/ffshim/ffshim_remux.h"

#include "CorvaneKit/ffshim/ffshim_cut_plan.h"
#include "CorvaneKit/ffshim/ffshim_keyframe.h"
#include "CorvaneKit/ffshim/ffshim_media_handle.h"
#include "CorvaneKit/ffshim/ffshim_metadata_carry.h"
#include "CorvaneKit/ffshim/ffshim_output.h"
#include "CorvaneKit/ffshim/ffshim_timecode.h"
#include "CorvaneKit/ffshim/ffshim_video_end.h"
#include "CorvaneKit/ffshim/ffshim_video_span.h"
#include "CorvaneKit/platform/foundation/Text.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <deque>
#include <limits>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

using namespace corvane::ffshim;

namespace {

// How close to the file's ends a range must come to be the whole file.
constexpr double wholeFileTolerance = 0.001;
constexpr std::size_t backFillLimit = 512;

// Gives a held-back picture that a shown one follows the time that keeps it
// hidden: it starts where the hidden pictures start (never before its own
// decoding); it is written lasting nothing. `hiddenFrom` is the earliest
// presentation among the stream's hidden pictures, in its time base.
void hide(AVPacket& packet, std::int64_t hiddenFrom) {
    if (packet.pts != AV_NOPTS_VALUE) {
        packet.pts = std::min(packet.pts, hiddenFrom);
        if (packet.dts != AV_NOPTS_VALUE) {
            packet.pts = std::max(packet.pts, packet.dts);
        }
    }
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

int copyStreamTags(const AVFormatContext& input, unsigned index, AVStream& copy,
                   const Request& request) {
    if (request.carried != nullptr) {
        return carryStreamTags(input, index, copy, request.carried->excludedTags);
    }
    if (av_dict_copy(&copy.metadata, input.streams[index]->metadata, 0) < 0) {
        return AVERROR(ENOMEM);
    }
    if (!request.wholeFile) {
        stripStatisticsTags(&copy.metadata);
    }
    return 0;
}

int copyFileTags(const AVFormatContext& input, AVFormatContext& output, const Request& request) {
    if (request.carried != nullptr) {
        return carryFileTags(input, output, request.carried->excludedTags);
    }
    if (av_dict_copy(&output.metadata, input.metadata, 0) < 0) {
        return AVERROR(ENOMEM);
    }
    if (!request.wholeFile) {
        stripStatisticsTags(&output.metadata);
    }
    return 0;
}

bool leftOutByUser(const AVFormatContext& input, unsigned index, const Request& request) {
    return request.carried != nullptr && isLeftOut(input, index, request.carried->excludedTracks);
}

// Output streams for the input's streams; map[i] is the output index or -1.
int addStreams(const AVFormatContext* input, OutputFile& output, const Request& request,
               std::vector<int>& map) {
    map.assign(input->nb_streams, -1);
    for (unsigned index = 0; index < input->nb_streams; ++index) {
        const AVStream* stream = input->streams[index];
        // A timecode track goes as the picture's tag, which the copy keeps.
        if (isChapterTextTrack(input, stream) || isTimecodeTrack(stream) ||
            (isSubtitle(stream) && !request.keepSubtitles) ||
            leftOutByUser(*input, index, request)) {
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
        const int tagged = copyStreamTags(*input, index, *copy, request);
        if (tagged < 0) {
            return tagged;
        }
        map[index] = copy->index;
    }
    return 0;
}

// The range the copy covers, in seconds from the input's start time: from
// output time 0 to the end of its last picture (a whole file: all of it).
std::pair<double, double> coveredRange(const Request& request, const CutPlan& plan,
                                       double startTime) {
    if (request.wholeFile) {
        return {-startTime, infinity};
    }
    return {plan.origin - startTime, plan.h - startTime};
}

// The range the carried metadata describes: the one the caller names, else
// the one the copy covers.
std::pair<double, double> carriedRange(const ffshim_carried_metadata& carried,
                                       const Request& request, const CutPlan& plan,
                                       double startTime) {
    return carried.hasWindow ? std::pair{carried.windowStart, carried.windowEnd}
                             : coveredRange(request, plan, startTime);
}

// The output's picture names the timecode of its own first picture.
int addTimecode(const AVFormatContext* input, AVFormatContext* output, const Request& request,
                const CutPlan& plan, double startTime) {
    const ffshim_carried_metadata* carried = request.carried;
    if (carried == nullptr) {
        return 0;
    }
    const double from = carriedRange(*carried, request, plan, startTime).first;
    return carryTimecode(*input, *output, from, carried->excludedTracks, carried->excludedTags);
}

int addChapters(const AVFormatContext* input, AVFormatContext* output, const Request& request,
                const CutPlan& plan, double startTime) {
    if (const ffshim_carried_metadata* carried = request.carried) {
        const auto [from, to] = carriedRange(*carried, request, plan, startTime);
        return carryChapters(*input, *output, from, to, carried->excludedTags);
    }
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

int setUpOutput(const ffshim_media& media, const char* path, const char* formatName,
                const Request& request, const CutPlan& plan, ffshim_cancel_flag* flag,
                OutputFile& output, std::vector<int>& map) {
    const AVFormatContext* input = media.format.get();
    int result = output.open(formatName, path, flag);
    if (result < 0) {
        return result;
    }
    AVFormatContext* context = output.context();
    // The timestamps worked out here are written as they are.
    context->avoid_negative_ts = AVFMT_AVOID_NEG_TS_DISABLED;
    result = copyFileTags(*input, *context, request);
    if (result < 0) {
        return result;
    }
    result = addStreams(input, output, request, map);
    if (result < 0) {
        return result;
    }
    result = addTimecode(input, context, request, plan, media.startTime);
    if (result < 0) {
        return result;
    }
    result = addChapters(input, context, request, plan, media.startTime);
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
    TrimFilter(const AVFormatContext* input, const std::vector<int>& map, const CutPlan& plan)
        : input_(input), plan_(plan), passed_(input->nb_streams, 0), clocks_(input->nb_streams) {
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
            decodedSeconds(packet, time) >= plan_.h + passMargin && !passed_[index]) {
            passed_[index] = 1;
            if (++passedCount_ == counted_) {
                return Verdict::stop;
            }
        }
        switch (type) {
        case AVMEDIA_TYPE_VIDEO:
            // From the key frame on; where it ends is the VideoEnd's to say.
            return time < plan_.cut[index] ? Verdict::drop : Verdict::keep;
        case AVMEDIA_TYPE_SUBTITLE:
            return clipCue(packet, time, timeBase);
        default: {
            // An exact copy from before the first picture keeps the sound
            // from its start, not only from the picture on.
            const double from = std::min(plan_.g, plan_.origin);
            return from <= time && time < plan_.h ? Verdict::keep : Verdict::drop;
        }
        }
    }

private:
    // When the packet is decoded, at the earliest: a picture by its decoding
    // time (see DecodingClock), sound when it is presented. Every packet the
    // stream has after it is decoded later still, and so shown after it,
    // however far the stream reorders its pictures.
    double decodedSeconds(const AVPacket& packet, double presented) {
        const AVStream* stream = input_->streams[packet.stream_index];
        if (mediaType(stream) != AVMEDIA_TYPE_VIDEO) {
            return presented;
        }
        return clocks_[static_cast<unsigned>(packet.stream_index)].decoded(
            packet, stream->time_base, presented);
    }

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
    std::vector<std::uint8_t> passed_;
    std::vector<DecodingClock> clocks_; // per stream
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

// Pictures held back at the end of each moving video stream (see VideoEnd).
class HeldPictures {
public:
    explicit HeldPictures(unsigned streams) : held_(streams), hiddenFrom_(streams, INT64_MAX) {}

    // The stream's shown pictures end at `end` (in its time base) at the
    // latest, and its hidden ones start there at the latest: where the last
    // shown picture is held until, not where the next is presented.
    void endAt(int index, std::int64_t end) {
        std::int64_t& from = hiddenFrom_[static_cast<unsigned>(index)];
        from = std::min(from, end);
    }

    void hold(PacketPtr packet) {
        const auto index = static_cast<unsigned>(packet->stream_index);
        if (packet->pts != AV_NOPTS_VALUE) {
            hiddenFrom_[index] = std::min(hiddenFrom_[index], packet->pts);
        }
        held_[index].push_back(std::move(packet));
    }

    void drop(int index) { held_[static_cast<unsigned>(index)].clear(); }

    // The stream's held pictures, made hidden, oldest first; none are left.
    std::deque<PacketPtr> release(int index) {
        const auto at = static_cast<unsigned>(index);
        std::deque<PacketPtr> pictures = std::move(held_[at]);
        held_[at].clear();
        for (PacketPtr& picture : pictures) {
            hide(*picture, hiddenFrom_[at]);
        }
        return pictures;
    }

    // A shown picture lasts at most until the stream's hidden pictures
    // begin, so that the edit list still ends before them.
    void endBeforeHidden(AVPacket& packet) const {
        const std::int64_t from = hiddenFrom_[static_cast<unsigned>(packet.stream_index)];
        // Nothing hidden (where `from - pts` would also overflow for a
        // picture before zero).
        if (from == INT64_MAX || packet.pts == AV_NOPTS_VALUE || packet.pts >= from) {
            return;
        }
        packet.duration = std::min(packet.duration, from - packet.pts);
    }

private:
    std::vector<std::deque<PacketPtr>> held_;
    std::vector<std::int64_t> hiddenFrom_; // per stream, in its time base
};

class CopyLoop {
public:
    CopyLoop(ffshim_media& media, OutputFile& output, const std::vector<int>& map,
             const Request& request, const CutPlan& plan, ffshim_cancel_flag* flag)
        : input_(media.format.get()), output_(output), map_(map), request_(request), plan_(plan),
          flag_(flag), source_(input_, media.packets, flag), filter_(input_, map, plan),
          videoEnd_(input_->nb_streams, request.canHide,
                    request.wholeFile ? infinity : request.end + media.startTime),
          held_(input_->nb_streams), coverWritten_(input_->nb_streams, 0),
          lastDecoded_(input_->nb_streams, AV_NOPTS_VALUE) {
        if (request.wholeFile) {
            return;
        }
        for (unsigned index = 0; index < input_->nb_streams; ++index) {
            const AVStream* stream = input_->streams[index];
            if (isMovingVideo(stream)) {
                held_.endAt(static_cast<int>(index), ticks(plan.h, stream->time_base));
            }
        }
    }

    int run() {
        int result = source_.fill();
        if (result < 0) {
            return result;
        }
        origin_ = plan_.origin;
        // A whole file is copied on its own clock, except that Matroska
        // cannot store a picture shown before 0 (an MP4 edit list decodes
        // such pictures at its start but hides them): there every track
        // moves later together.
        if (request_.wholeFile) {
            origin_ = output_.isMatroska() ? std::min(0.0, source_.earliestPresentation()) : 0.0;
        }
        PacketPtr packet;
        while (true) {
            if (ffshim_cancel_flag_is_set(flag_)) {
                return AVERROR_EXIT;
            }
            result = source_.next(packet);
            if (result == AVERROR_EOF) {
                break;
            }
            if (result < 0) {
                return result;
            }
            result = take(packet);
            if (result == stopped) {
                break;
            }
            if (result < 0) {
                return result;
            }
        }
        return output_.finish();
    }

private:
    static constexpr int stopped = 1;

    // Writes, holds or drops one packet; `stopped` once every counted stream
    // is well past the end.
    int take(PacketPtr& packet) {
        const int index = packet->stream_index;
        const AVStream* stream = input_->streams[index];
        if (map_[index] < 0 || (isAttachedPicture(stream) && coverWritten_[index])) {
            av_packet_unref(packet.get());
            return 0;
        }
        if (!request_.wholeFile && !isCoverOrAttachment(stream)) {
            if (stream->codecpar->codec_id == AV_CODEC_ID_HEVC && isMovingVideo(stream)) {
                packet->flags = ffshim_packet_is_keyframe(packet.get(), stream->codecpar) != 0
                                    ? packet->flags | AV_PKT_FLAG_KEY
                                    : packet->flags & ~AV_PKT_FLAG_KEY;
            }
            switch (filter_.judge(*packet)) {
            case TrimFilter::Verdict::invalid:
                return AVERROR_INVALIDDATA;
            case TrimFilter::Verdict::stop:
                return stopped;
            case TrimFilter::Verdict::drop:
                av_packet_unref(packet.get());
                return 0;
            case TrimFilter::Verdict::keep:
                break;
            }
        }
        if (isMovingVideo(stream)) {
            const double time = presentationSeconds(*packet, stream->time_base);
            switch (videoEnd_.judge(*stream, *packet, time)) {
            case VideoEnd::Verdict::hold:
                held_.hold(std::move(packet));
                return 0;
            case VideoEnd::Verdict::end:
                held_.drop(index);
                av_packet_unref(packet.get());
                return 0;
            case VideoEnd::Verdict::show:
                for (PacketPtr& picture : held_.release(index)) {
                    const int result = write(*picture, true);
                    if (result < 0) {
                        return result;
                    }
                }
                holdLastUntilEnd(*packet, *stream, time);
                showFromOrigin(*packet, *stream, time);
                held_.endBeforeHidden(*packet);
                break;
            }
        }
        return write(*packet);
    }

    // The last picture the copy shows lasts until the copy's end, however
    // far its own frame falls short of it: a still stretch holds it there.
    void holdLastUntilEnd(AVPacket& packet, const AVStream& stream, double presented) const {
        if (request_.wholeFile || packet.pts == AV_NOPTS_VALUE ||
            !(presented == plan_.lastShown[static_cast<unsigned>(packet.stream_index)])) {
            return;
        }
        packet.duration = std::max(packet.duration, ticks(plan_.h, stream.time_base) - packet.pts);
    }

    // An exact copy that starts inside a still stretch, past the end of the
    // held picture's own frame, shows that picture from its first instant:
    // the picture is presented at the start itself, since a reader of the
    // edit list (FFmpeg's among them) drops a picture presented before the
    // list begins whose own frame ends before it too.
    void showFromOrigin(AVPacket& packet, const AVStream& stream, double presented) const {
        if (request_.wholeFile || !request_.exactStart || packet.pts == AV_NOPTS_VALUE ||
            !(presented == plan_.startPicture) || !(plan_.origin > presented)) {
            return;
        }
        const std::int64_t origin = ticks(plan_.origin, stream.time_base);
        packet.duration = std::max<std::int64_t>(packet.duration - (origin - packet.pts), 0);
        packet.pts = origin;
    }

    int write(AVPacket& packet, bool hidden = false) {
        const int index = packet.stream_index;
        const AVStream* stream = input_->streams[index];
        if (isAttachedPicture(stream)) {
            coverWritten_[index] = 1;
        } else {
            shift(packet, stream, origin_);
            if (goesBack(packet)) {
                return FFSHIM_TIMES_GO_BACK;
            }
            reportProgress(request_, plan_, packet, stream);
        }
        AVStream* target = output_.context()->streams[map_[index]];
        av_packet_rescale_ts(&packet, stream->time_base, target->time_base);
        packet.stream_index = map_[index];
        packet.pos = -1;
        return hidden ? output_.writeLastingNothing(&packet) : output_.writePacket(&packet);
    }

    // Whether the packet is decoded before one of its stream already written,
    // which no muxer takes: the source's times go back there.
    bool goesBack(const AVPacket& packet) {
        std::int64_t& last = lastDecoded_[static_cast<unsigned>(packet.stream_index)];
        if (packet.dts == AV_NOPTS_VALUE) {
            return false;
        }
        if (last != AV_NOPTS_VALUE && packet.dts < last) {
            return true;
        }
        last = packet.dts;
        return false;
    }

    AVFormatContext* input_;
    OutputFile& output_;
    const std::vector<int>& map_;
    const Request& request_;
    const CutPlan& plan_;
    ffshim_cancel_flag* flag_;
    BackFill source_;
    TrimFilter filter_;
    VideoEnd videoEnd_;
    HeldPictures held_;
    std::vector<std::uint8_t> coverWritten_;
    // Per stream, in its time base.
    std::vector<std::int64_t> lastDecoded_;
    double origin_ = 0;
};

// A range from the file's start to its end asks for the whole file: every
// packet of every kept track, sound that runs past the last picture too.
bool coversWholeFile(const Request& request, const AVFormatContext& input) {
    const double duration = presentationDurationSeconds(input);
    return request.wholeFile || (request.start <= wholeFileTolerance && duration > 0 &&
                                 request.end >= duration - wholeFileTolerance);
}

// The source opens as ffshim_video_span opens it, so what it announces is
// what a fresh open would. Without a start time the open has read packets to
// find one, which may have set the streams' own: then nothing is announced
// here and the check opens the file itself.
void announceSource(const AVFormatContext& input, ffshim_announced_span* span) {
    if (span == nullptr || input.start_time == AV_NOPTS_VALUE) {
        return;
    }
    span->announced = ffshim_announced_video_span(&input, &span->start, &span->end) == 0;
}

int remux(const char* inputPath, const char* outputPath, const char* formatName, Request request,
          ffshim_cancel_flag* flag, double* outStart, double* outEnd,
          ffshim_announced_span* sourceSpan = nullptr) {
    if (inputPath == nullptr || outputPath == nullptr || formatName == nullptr) {
        return AVERROR(EINVAL);
    }
    if (sourceSpan != nullptr) {
        *sourceSpan = ffshim_announced_span();
    }
    ffshim_media_ptr media;
    int result = openSource(inputPath, flag, media);
    if (result < 0) {
        return result;
    }
    announceSource(*media->format, sourceSpan);
    request.wholeFile = coversWholeFile(request, *media->format);
    request.canHide = std::string_view(formatName) != "matroska";
    result = checkRotationFits(media->format.get(), formatName);
    if (result < 0) {
        return result;
    }
    const double startTime = media->startTime;
    CutPlan plan;
    if (!request.wholeFile) {
        Reading reading = Reading::fromTop;
        result = planCut(inputPath, flag, media, request, plan, reading);
        if (result < 0) {
            return result;
        }
        plan.origin = request.exactStart ? exactOrigin(request, plan, startTime) : plan.g;
        result = startCopy(inputPath, flag, media, request, plan, reading);
        if (result < 0) {
            return result;
        }
    }
    OutputFile output;
    std::vector<int> map;
    result = setUpOutput(*media, outputPath, formatName, request, plan, flag, output, map);
    if (result < 0) {
        return result;
    }
    result = CopyLoop(*media, output, map, request, plan, flag).run();
    if (result < 0) {
        return result;
    }
    const auto [copiedStart, copiedEnd] = coveredRange(request, plan, startTime);
    if (outStart != nullptr) {
        *outStart = copiedStart;
    }
    if (outEnd != nullptr) {
        *outEnd = copiedEnd;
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
                                double start, double end, const ffshim_carried_metadata* carried,
                                ffshim_announced_span* sourceSpan) noexcept {
    try {
        Request request{wholeFile, keepSubtitles, start, end};
        request.progress = progress;
        request.progressOpaque = progressOpaque;
        request.carried = carried;
        return remux(inputPath, outputPath, formatName, request, flag, outStart, outEnd,
                     sourceSpan);
    } catch (const std::bad_alloc&) {
        return AVERROR(ENOMEM);
    }
}

int ffshim_remux_exact(const char* inputPath, const char* outputPath, const char* formatName,
                       bool dropUnrepresentable, ffshim_cancel_flag* flag,
                       ffshim_progress_callback progress, void* progressOpaque, double* outStart,
                       double* outEnd, double start, double end,
                       const ffshim_carried_metadata* carried, ffshim_announced_span* sourceSpan,
                       double startRounding) noexcept {
    try {
        Request request{false, false, start, end};
        request.exactStart = true;
        request.startRounding = std::max(startRounding, 0.0);
        request.dropUnrepresentable = dropUnrepresentable;
        request.progress = progress;
        request.progressOpaque = progressOpaque;
        request.carried = carried;
        return remux(inputPath, outputPath, formatName, request, flag, outStart, outEnd,
                     sourceSpan);
    } catch (const std::bad_alloc&) {
        return AVERROR(ENOMEM);
    }
}

int ffshim_remux_from_top(const char* inputPath, const char* outputPath, const char* formatName,
                          bool exact, double* outStart, double* outEnd, double start,
                          double end) noexcept {
    try {
        Request request{false, false, start, end};
        request.exactStart = exact;
        request.fromTop = true;
        return remux(inputPath, outputPath, formatName, request, nullptr, outStart, outEnd);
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
