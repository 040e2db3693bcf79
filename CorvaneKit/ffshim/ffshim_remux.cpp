#include "CorvaneKit/ffshim/ffshim_remux.h"

#include "CorvaneKit/ffshim/ffshim_keyframe.h"
#include "CorvaneKit/ffshim/ffshim_media_handle.h"
#include "CorvaneKit/ffshim/ffshim_metadata_carry.h"
#include "CorvaneKit/ffshim/ffshim_output.h"
#include "CorvaneKit/ffshim/ffshim_timecode.h"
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

constexpr double keyFrameTolerance = 0.000001;
// How close to the file's ends a range must come to be the whole file.
constexpr double wholeFileTolerance = 0.001;
// How far past the end a stream is read before it counts as finished: more
// than any of its pictures is shown after one that follows it in the file
// (as for seekMargin below), so nothing it would keep comes later.
constexpr double passMargin = 2.0;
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
    // The container can keep a decoded picture from being shown (an edit list).
    bool canHide = false;
    ffshim_progress_callback progress = nullptr;
    void* progressOpaque = nullptr;
    // Tags and chapters as the metadata merge writes them; null: the
    // source's as they are.
    const ffshim_carried_metadata* carried = nullptr;
};

// What the first pass of a trim decides, in absolute seconds.
struct CutPlan {
    std::vector<double> cut; // per stream: the moving video streams' key frame
    double g = 0;            // where the copy starts
    double h = infinity;     // where it ends
    double origin = 0;       // the source time that becomes output time 0
    // Where the picture shown at the start begins (the latest picture that
    // starts at or before it); not a number without one.
    double startPicture = notANumber;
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

// How a copy ends each moving video stream. A picture presented at or after
// the end (a trim's end, or where the source's edit list stops showing) is
// never shown, but B-frames shown before the end may refer to it.
//
// Matroska cannot hide a decoded picture, so there the first such picture in
// decoding order ends the stream, and the B-frames after it go with it: the
// copy never shows what the source does not, at the cost of a frame or two.
//
// QuickTime and MPEG-4 can: such pictures are held back, and written only
// when a picture shown before the end follows them in decoding order. They
// are then written lasting nothing and starting where the shown pictures
// end, so the edit list the muxer derives from the latest presentation end
// stops right before them: players decode them and do not show them. Those
// after the last shown picture serve nothing and are dropped.
class VideoEnd {
public:
    enum class Verdict { show, hold, end };

    VideoEnd(unsigned streams, bool canHide, double end)
        : canHide_(canHide), end_(end), states_(streams) {}

    // A decoder reorders pictures over at most 16 of them: after more held
    // back in a row than that, no picture shown before the end can follow.
    static constexpr int holdLimit = 32;

    // For each of a stream's packets from its cut on, in file order;
    // `presented` is its presentation time in absolute seconds.
    Verdict judge(const AVStream& stream, const AVPacket& packet, double presented) {
        State& state = states_[static_cast<unsigned>(packet.stream_index)];
        if (state.ended) {
            return Verdict::end;
        }
        if (!(presented >= end_) && !isHiddenTail(stream, packet)) {
            state.held = 0;
            return Verdict::show;
        }
        if (!canHide_ || ++state.held > holdLimit) {
            state.ended = true;
            return Verdict::end;
        }
        return Verdict::hold;
    }

    // The stream starts again from a later key frame.
    void restart(int index) { states_[static_cast<unsigned>(index)] = State{}; }

private:
    struct State {
        bool ended = false;
        int held = 0;
    };
    bool canHide_;
    double end_;
    std::vector<State> states_;
};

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

bool isSubtitle(const AVStream* stream) {
    return mediaType(stream) == AVMEDIA_TYPE_SUBTITLE;
}

int openSource(const char* path, ffshim_cancel_flag* flag, ffshim_media_ptr& media) {
    std::int32_t error = 0;
    media.reset(ffshim_media_open(path, false, false, false, flag, &error));
    return media ? 0 : error;
}

// How far before a cut's start its reading may begin: more than any picture
// is shown after it is decoded.
constexpr double seekMargin = 2.0;

// Demuxers that seek through an index of key frames to one at or before the
// time asked, from which reading hands out what reading from the top would:
// QuickTime and MPEG-4 by their sample tables, which give every packet its
// exact times, and Matroska by its cues.
bool seeksByIndex(const AVInputFormat& format) {
    const std::string_view name(format.name);
    return name.starts_with("mov") || name.starts_with("matroska");
}

// A cut of such a file need not be read from the file's beginning: starting
// at a key frame decoded well before the cut's start reads the same packets
// from the cut's key frame on (and cover art, which a seek hands out again).
// Not with subtitles kept, since a cue from long before may still show or
// may lack its duration, nor with more than one moving picture, each with its
// own key frames. Other files are read from the top.
// The moving picture's stream, or -1 when the file is read from the top.
int seekableVideo(const ffshim_media& media, const Request& request) {
    const AVFormatContext* format = media.format.get();
    if (request.wholeFile || !seeksByIndex(*format->iformat)) {
        return -1;
    }
    int video = -1;
    for (unsigned index = 0; index < format->nb_streams; ++index) {
        const AVStream* stream = format->streams[index];
        if (isSubtitle(stream) && request.keepSubtitles) {
            return -1;
        }
        if (isMovingVideo(stream)) {
            if (video >= 0) {
                return -1;
            }
            video = static_cast<int>(index);
        }
    }
    return video;
}

// Goes to the key frame at or before `seconds` (absolute) of the stream.
int seekTo(ffshim_media& media, int video, double seconds) {
    AVFormatContext* format = media.format.get();
    const AVRational timeBase = format->streams[video]->time_base;
    const int result = av_seek_frame(format, video, ticks(seconds, timeBase), AVSEEK_FLAG_BACKWARD);
    media.packets.clear();
    return result < 0 ? result : 0;
}

// Where a trim's passes read the source from.
enum class Reading { fromTop, nearCut };

// Returned by a first pass that started near the cut and found it could not
// plan from there: the index sent it past the cut's key frame, or a seek
// failed (which drops what was read ahead). The file is read from the top.
constexpr int readFromTop = 1;

// A first pass that started near the cut need not read on to the end either:
// once past the start, every picture before a key frame decoded well before
// the end is shown and changes nothing the pass decides, so reading goes on
// from that key frame, found in the index, when it lies ahead.
// Returns 0, or readFromTop when the seek failed.
int skipToNearEnd(ffshim_media& media, const Request& request, int video, double decoded) {
    AVStream* stream = media.format->streams[video];
    const double target = request.end + media.startTime - seekMargin;
    const int entry =
        av_index_search_timestamp(stream, ticks(target, stream->time_base), AVSEEK_FLAG_BACKWARD);
    const AVIndexEntry* key = entry >= 0 ? avformat_index_get_entry(stream, entry) : nullptr;
    if (key == nullptr || !(seconds(key->timestamp, stream->time_base) > decoded + seekMargin)) {
        return 0;
    }
    return seekTo(media, video, target) < 0 ? readFromTop : 0;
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
    FirstPass(unsigned streams, const Request& request, double startTime)
        : openCue(streams, infinity), passed(streams, 0),
          end(streams, request.canHide, request.end + startTime), shownEnd(streams, -infinity),
          shownAtStart(streams, -infinity) {}

    std::vector<double> openCue;
    std::vector<std::uint8_t> passed;
    // Per video stream, from its cut on: which pictures the copy shows, and
    // the end of the last of them.
    VideoEnd end;
    std::vector<double> shownEnd;
    // Per video stream: the latest picture time at or before the start.
    std::vector<double> shownAtStart;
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
        pass.end.restart(index);
        pass.shownEnd[index] = -infinity;
    }
    if (std::isfinite(presented) && presented <= candidate + keyFrameTolerance) {
        pass.shownAtStart[index] = std::max(pass.shownAtStart[index], presented);
    }
    // As the copy will judge it: from the cut on, up to the end.
    if (!std::isfinite(presented) || !(presented >= plan.cut[index]) ||
        pass.end.judge(*stream, packet, presented) != VideoEnd::Verdict::show) {
        return;
    }
    pass.shownEnd[index] =
        std::max(pass.shownEnd[index], presented + frameSeconds(format, stream, packet));
}

// Reads packets only, until every moving video stream is well past the end,
// to find each video stream's cut and the end of the copy; `reading` says
// where the reading starts (see seekableVideo). Returns 0, readFromTop or
// FFmpeg's error.
int planTrim(ffshim_media& media, const Request& request, Reading reading, ffshim_cancel_flag* flag,
             CutPlan& plan) {
    AVFormatContext* format = media.format.get();
    const unsigned count = format->nb_streams;
    if (count == 0) {
        return AVERROR_INVALIDDATA;
    }
    FirstPass pass(count, request, media.startTime);
    plan.cut.assign(count, notANumber);
    for (unsigned index = 0; index < count; ++index) {
        pass.movingVideo += isMovingVideo(format->streams[index]) ? 1 : 0;
    }
    PacketPtr packet(av_packet_alloc());
    if (!packet) {
        return AVERROR(ENOMEM);
    }
    int result = 0;
    bool nearCut = reading == Reading::nearCut;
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
            const double decoded = packet->dts != AV_NOPTS_VALUE
                                       ? seconds(packet->dts, stream->time_base)
                                       : notANumber;
            if (nearCut && decoded > request.start + media.startTime + seekMargin) {
                nearCut = false;
                const int video = packet->stream_index;
                av_packet_unref(packet.get());
                if (skipToNearEnd(media, request, video, decoded) == readFromTop) {
                    return readFromTop;
                }
                continue;
            }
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
            // From the top, a key frame at or before the cut was passed;
            // near the cut, the index may have sent the reading past it.
            if (std::isnan(plan.cut[index])) {
                return reading == Reading::nearCut ? readFromTop : AVERROR_INVALIDDATA;
            }
            g = std::min(g, plan.cut[index]);
            h = std::max(h, pass.shownEnd[index]);
            if (std::isfinite(pass.shownAtStart[index])) {
                plan.startPicture = std::isnan(plan.startPicture)
                                        ? pass.shownAtStart[index]
                                        : std::min(plan.startPicture, pass.shownAtStart[index]);
            }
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

// Output streams for the input's streams; map[i] is the output index or -1.
int addStreams(const AVFormatContext* input, OutputFile& output, const Request& request,
               std::vector<int>& map) {
    map.assign(input->nb_streams, -1);
    for (unsigned index = 0; index < input->nb_streams; ++index) {
        const AVStream* stream = input->streams[index];
        // A timecode track goes as the picture's tag, which the copy keeps.
        if (isChapterTextTrack(input, stream) || isTimecodeTrack(stream) ||
            (isSubtitle(stream) && !request.keepSubtitles)) {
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
    return carryTimecode(*input, *output, from, {}, carried->excludedTags);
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
        : input_(input), plan_(plan), passed_(input->nb_streams, 0) {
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
          held_(input_->nb_streams), coverWritten_(input_->nb_streams, 0) {}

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
                held_.endBeforeHidden(*packet);
                break;
            }
        }
        return write(*packet);
    }

    int write(AVPacket& packet, bool hidden = false) {
        const int index = packet.stream_index;
        const AVStream* stream = input_->streams[index];
        if (isAttachedPicture(stream)) {
            coverWritten_[index] = 1;
        } else {
            shift(packet, stream, origin_);
            reportProgress(request_, plan_, packet, stream);
        }
        AVStream* target = output_.context()->streams[map_[index]];
        av_packet_rescale_ts(&packet, stream->time_base, target->time_base);
        packet.stream_index = map_[index];
        packet.pos = -1;
        return hidden ? output_.writeLastingNothing(&packet) : output_.writePacket(&packet);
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
    double origin_ = 0;
};

// A range from the file's start to its end asks for the whole file: every
// packet of every kept track, sound that runs past the last picture too.
bool coversWholeFile(const Request& request, const AVFormatContext& input) {
    const double duration = presentationDurationSeconds(input);
    return request.wholeFile || (request.start <= wholeFileTolerance && duration > 0 &&
                                 request.end >= duration - wholeFileTolerance);
}

// An exact copy begins with the picture a player shows at the start: a start
// typed inside a picture keeps that whole picture, as a re-encode does,
// rather than beginning with the next one. A start before the first picture
// stays where it is, so the sound before the picture is kept.
double exactOrigin(const Request& request, const CutPlan& plan, double startTime) {
    const double start = request.start + startTime;
    if (!std::isfinite(plan.startPicture)) {
        return start;
    }
    return std::min(start, plan.startPicture);
}

int reopenSource(const char* path, ffshim_cancel_flag* flag, ffshim_media_ptr& media) {
    const unsigned streamCount = media->format->nb_streams;
    media.reset();
    const int result = openSource(path, flag, media);
    if (result < 0) {
        return result;
    }
    return media->format->nb_streams == streamCount ? 0 : AVERROR_INVALIDDATA;
}

// The first pass of a trim: from a key frame well before the cut where the
// index allows, else, or when that fails, from the top. `reading` is set to
// where it read from.
int planCut(const char* path, ffshim_cancel_flag* flag, ffshim_media_ptr& media,
            const Request& request, CutPlan& plan, Reading& reading) {
    const int video = seekableVideo(*media, request);
    const double from = request.start - seekMargin;
    if (video >= 0 && from > 0) {
        if (seekTo(*media, video, from + media->startTime) == 0) {
            const int result = planTrim(*media, request, Reading::nearCut, flag, plan);
            if (result != readFromTop) {
                reading = Reading::nearCut;
                return result;
            }
        }
        const int result = reopenSource(path, flag, media);
        if (result < 0) {
            return result;
        }
    }
    reading = Reading::fromTop;
    return planTrim(*media, request, Reading::fromTop, flag, plan);
}

// Puts the source where the copy starts reading: at a key frame well before
// the cut's own, so every packet the copy keeps follows, when the first pass
// read near the cut; else at the top of the file, opened again.
int startCopy(const char* path, ffshim_cancel_flag* flag, ffshim_media_ptr& media,
              const Request& request, const CutPlan& plan, Reading reading) {
    const double from = plan.g - seekMargin;
    if (reading == Reading::fromTop || from <= media->startTime) {
        return reopenSource(path, flag, media);
    }
    return seekTo(*media, seekableVideo(*media, request), from);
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
                       const ffshim_carried_metadata* carried,
                       ffshim_announced_span* sourceSpan) noexcept {
    try {
        Request request{false, false, start, end};
        request.exactStart = true;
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

void ffshim_strip_statistics_tags(AVDictionary** dictionary) noexcept {
    if (dictionary == nullptr) {
        return;
    }
    try {
        stripStatisticsTags(dictionary);
    } catch (...) {
    }
}
