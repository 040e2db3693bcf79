#include "CorvaneKit/ffshim/ffshim_cut_plan.h"

#include "CorvaneKit/ffshim/ffshim_keyframe.h"
#include "CorvaneKit/ffshim/ffshim_output.h"
#include "CorvaneKit/ffshim/ffshim_timecode.h"
#include "CorvaneKit/ffshim/ffshim_video_end.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string_view>
#include <vector>

namespace corvane::ffshim {
namespace {

constexpr double keyFrameTolerance = 0.000001;

// The packet's duration in seconds, else one frame at the guessed rate, else 0.
double frameSeconds(AVFormatContext* format, AVStream* stream, const AVPacket& packet) {
    if (packet.duration > 0) {
        return static_cast<double>(packet.duration) * av_q2d(stream->time_base);
    }
    const AVRational rate = av_guess_frame_rate(format, stream, nullptr);
    return rate.num == 0 ? 0.0 : av_q2d(av_inv_q(rate));
}

// How far before a time the reading that needs it begins, at the least: it
// also begins earlier than any of the stream's pictures is shown after it is
// decoded (CutPlan::delay), so that the key frame it needs comes first.
constexpr double seekMargin = 2.0;

// How far the sound a seek hands out first may start after the time the copy
// needs, for the one before it still to be counted as starting too early to
// be kept: more than Matroska rounds a time by.
constexpr double coverTolerance = 0.002;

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
    if (request.wholeFile || request.fromTop || !seeksByIndex(*format->iformat)) {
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

// Returned by a first pass that started near the cut and found it could not
// plan from there: the index sent it past the cut's key frame, or a seek
// failed (which drops what was read ahead). The file is read from the top.
constexpr int readFromTop = 1;

// Where reading lands after a seek to one of the index's key frames: the
// first picture of the stream read from there, looked at without being
// consumed. Whether it is a key frame decoded after `decoded` (by its
// presentation where it carries no decoding time, as in Matroska, whose cues
// list presentation times) and presented before `end` (absolute seconds).
bool landsAheadShownBefore(ffshim_media& media, int video, double decoded, double end) {
    AVStream* stream = media.format->streams[video];
    bool fits = false;
    const bool found = media.packets.lookAhead([&](const AVPacket& packet) {
        if (packet.stream_index != video) {
            return false;
        }
        const double presented = presentationSeconds(packet, stream->time_base);
        const double decodedAt =
            packet.dts != AV_NOPTS_VALUE ? seconds(packet.dts, stream->time_base) : presented;
        fits = ffshim_packet_is_keyframe(&packet, stream->codecpar) != 0 && decodedAt > decoded &&
               presented < end;
        return true;
    });
    return found && fits;
}

// A first pass that started near the cut need not read on to the end either:
// once past the start, every picture decoded before a key frame shown before
// the end is shown before that key frame, and so changes nothing the pass
// decides: reading goes on from such a key frame, found in the index, when
// it lies ahead. The index of QuickTime and MPEG-4 lists decoding times, and
// a key frame decoded before the end may be shown long after it (past a still
// stretch, or where pictures come seconds apart): where the index's key frame
// is, the seek tells, and an earlier one is tried until one lands shown
// before the end, or none lies ahead.
// Returns 0, or readFromTop when a seek failed or left the reading past
// what it skipped.
int skipToNearEnd(ffshim_media& media, const Request& request, int video, double decoded,
                  double delay) {
    AVStream* stream = media.format->streams[video];
    const double margin = std::max(seekMargin, delay);
    const double end = request.end + media.startTime;
    int entry = av_index_search_timestamp(stream, ticks(end - margin, stream->time_base),
                                          AVSEEK_FLAG_BACKWARD);
    bool moved = false;
    for (; entry >= 0; --entry) {
        const AVIndexEntry* key = avformat_index_get_entry(stream, entry);
        if (key == nullptr || !(seconds(key->timestamp, stream->time_base) > decoded + margin)) {
            break;
        }
        if ((key->flags & AVINDEX_KEYFRAME) == 0) {
            continue;
        }
        moved = true;
        const int result =
            av_seek_frame(media.format.get(), video, key->timestamp, AVSEEK_FLAG_BACKWARD);
        media.packets.clear();
        if (result < 0) {
            return readFromTop;
        }
        if (landsAheadShownBefore(media, video, decoded, end)) {
            return 0;
        }
    }
    return moved ? readFromTop : 0;
}

// What a copy that cannot hide a decoded picture loses at the end of one
// stream: the pictures shown before the end but decoded after the one that
// ends the stream (see VideoEnd).
struct LostPictures {
    int count = 0;
    double from = infinity;    // the earliest of them
    double endedAt = infinity; // the picture that ended the stream

    void see(const AVStream& stream, const AVPacket& packet, double presented,
             double requestedEnd) {
        if (!std::isfinite(endedAt)) {
            endedAt = presented;
            return;
        }
        if (presented < requestedEnd && !isHiddenTail(stream, packet)) {
            ++count;
            from = std::min(from, presented);
        }
    }

    // How long the source shows them: from the earliest to the end, or to
    // where it stops showing pictures when that comes first (an edit list
    // that ends the stream early).
    double seconds(double requestedEnd) const {
        return count == 0 ? 0.0 : std::min(requestedEnd, endedAt) - from;
    }

    bool withinBound(double requestedEnd) const {
        return count <= FFSHIM_END_PICTURES_LOST_ALLOWED &&
               seconds(requestedEnd) <= FFSHIM_END_SECONDS_LOST_ALLOWED + keyFrameTolerance;
    }
};

struct FirstPass {
    FirstPass(unsigned streams, const Request& request, double startTime)
        : openCue(streams, infinity), passed(streams, 0),
          end(streams, request.canHide, request.end + startTime), shownEnd(streams, -infinity),
          lastShown(streams, -infinity), unshown(streams), shownAtStart(streams, -infinity),
          shownAtStartEnd(streams, notANumber), clocks(streams), lost(streams) {}

    std::vector<double> openCue;
    std::vector<std::uint8_t> passed;
    // Per video stream, from its cut on: which pictures the copy shows, the
    // end of the last of them by their own frames, the latest of them, and
    // when the pictures it does not show are presented.
    VideoEnd end;
    std::vector<double> shownEnd;
    std::vector<double> lastShown;
    std::vector<std::vector<double>> unshown;
    // Per video stream: the latest picture time at or before the start, and
    // the end of that picture's own frame.
    std::vector<double> shownAtStart;
    std::vector<double> shownAtStartEnd;
    // Per video stream: its decoding times so far.
    std::vector<DecodingClock> clocks;
    // Per video stream, from its cut on.
    std::vector<LostPictures> lost;
    int movingVideo = 0;
    int passedCount = 0;
};

void observeVideo(AVFormatContext* format, const AVPacket& packet, double startTime,
                  const Request& request, FirstPass& pass, CutPlan& plan) {
    const int index = packet.stream_index;
    AVStream* stream = format->streams[index];
    const AVRational timeBase = stream->time_base;
    const double presented = presentationSeconds(packet, timeBase);
    const double decoded = pass.clocks[index].decoded(packet, timeBase, presented);
    const double requestedEnd = request.end + startTime;
    if (std::isfinite(decoded) && decoded >= requestedEnd + passMargin && !pass.passed[index]) {
        pass.passed[index] = 1;
        ++pass.passedCount;
    }
    double candidate = request.start + startTime;
    if (stream->start_time != AV_NOPTS_VALUE) {
        candidate = std::max(candidate, seconds(stream->start_time, timeBase));
    }
    const double latest = candidate + std::max(keyFrameTolerance, request.startRounding);
    if (ffshim_packet_is_keyframe(&packet, stream->codecpar) != 0 && presented <= latest) {
        plan.cut[index] = presented;
        pass.end.restart(index);
        pass.shownEnd[index] = -infinity;
        pass.lastShown[index] = -infinity;
        pass.unshown[index].clear();
        pass.lost[index] = LostPictures{};
    }
    const double frame = frameSeconds(format, stream, packet);
    if (std::isfinite(presented) && presented <= latest && presented >= pass.shownAtStart[index]) {
        pass.shownAtStart[index] = presented;
        pass.shownAtStartEnd[index] = presented + frame;
    }
    // As the copy will judge it: from the cut on, up to the end.
    if (!std::isfinite(presented) || !(presented >= plan.cut[index])) {
        return;
    }
    const VideoEnd::Verdict verdict = pass.end.judge(*stream, packet, presented);
    if (verdict == VideoEnd::Verdict::end) {
        pass.lost[index].see(*stream, packet, presented, requestedEnd);
    }
    if (verdict != VideoEnd::Verdict::show) {
        pass.unshown[index].push_back(presented);
        return;
    }
    pass.shownEnd[index] = std::max(pass.shownEnd[index], presented + frame);
    pass.lastShown[index] = std::max(pass.lastShown[index], presented);
}

// When the first picture after the stream's last shown one is presented;
// infinity without one.
double followingPicture(const FirstPass& pass, unsigned index) {
    const double last = pass.lastShown[index];
    double following = infinity;
    for (const double presented : pass.unshown[index]) {
        if (presented > last) {
            following = std::min(following, presented);
        }
    }
    return following;
}

// Where the stream's shown pictures end by their own frames. A Matroska
// picture's frame is the rate its file declares, which a still stretch
// slows to its average: no picture lasts past the one after it.
double ownFramesEnd(const FirstPass& pass, unsigned index) {
    return std::min(pass.shownEnd[index], followingPicture(pass, index));
}

// Where the stream's last shown picture stops being shown: where its own
// frame ends, or, when the picture after it comes later than that (a still
// stretch holds it), where that picture comes, up to the end asked for (on
// the stream's clock, so that the pictures hidden after it start there
// exactly). With the file read to its end and no picture after it, its own
// frame. A picture the pass did not reach is decoded, and so shown, after
// the end.
double shownUntil(const FirstPass& pass, const AVStream& stream, double requestedEnd,
                  bool readToEnd) {
    const auto index = static_cast<unsigned>(stream.index);
    const double tick = av_q2d(stream.time_base);
    requestedEnd = std::ceil(requestedEnd / tick - keyFrameTolerance) * tick;
    const double following = followingPicture(pass, index);
    const double next = std::min(readToEnd ? infinity : requestedEnd, following);
    if (!std::isfinite(next)) {
        return ownFramesEnd(pass, index);
    }
    return std::max(ownFramesEnd(pass, index), std::min(next, requestedEnd));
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
    plan.lastShown.assign(count, notANumber);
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
                if (skipToNearEnd(media, request, video, decoded, pass.clocks[video].delay) ==
                    readFromTop) {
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
            if (!pass.lost[index].withinBound(request.end + media.startTime)) {
                return FFSHIM_END_NOT_STORABLE;
            }
            g = std::min(g, plan.cut[index]);
            plan.lastShown[index] = pass.lastShown[index];
            plan.picturesEnd = std::max(plan.picturesEnd, ownFramesEnd(pass, index));
            h = std::max(h, shownUntil(pass, *format->streams[index], request.end + media.startTime,
                                       result == AVERROR_EOF));
            plan.delay = std::max(plan.delay, pass.clocks[index].delay);
            if (std::isfinite(pass.shownAtStart[index]) &&
                !(plan.startPicture <= pass.shownAtStart[index])) {
                plan.startPicture = pass.shownAtStart[index];
                plan.startPictureEnd = pass.shownAtStartEnd[index];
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

// Whether reading from where the source stands hands out every packet the
// copy keeps, looking ahead (and holding what it reads for the copy) until
// each stream the copy keeps has shown its first packet.
class CopyCoverage {
public:
    CopyCoverage(const AVFormatContext& format, const CutPlan& plan)
        : format_(format), plan_(plan), pending_(format.nb_streams, 0) {
        for (unsigned index = 0; index < format.nb_streams; ++index) {
            const AVStream* stream = format.streams[index];
            const AVMediaType type = mediaType(stream);
            const bool copied = isMovingVideo(stream) || type == AVMEDIA_TYPE_AUDIO ||
                                (type == AVMEDIA_TYPE_DATA && !isTimecodeTrack(stream) &&
                                 !isChapterTextTrack(&format, stream));
            pending_[index] = copied ? 1 : 0;
            count_ += copied ? 1 : 0;
        }
    }

    bool check(PacketReader& packets) {
        if (count_ == 0) {
            return true;
        }
        return packets.lookAhead([this](const AVPacket& packet) { return see(packet); }) &&
               !failed_;
    }

private:
    // True once every stream is decided, or one is not covered.
    bool see(const AVPacket& packet) {
        const auto index = static_cast<unsigned>(packet.stream_index);
        if (!pending_[index]) {
            return false;
        }
        pending_[index] = 0;
        --count_;
        failed_ = !covers(*format_.streams[index], packet);
        return failed_ || count_ == 0;
    }

    // A moving picture's first packet is a key frame at or before its cut.
    // Any other stream's first packet is its first in the file, or starts at
    // or before the earliest time the copy keeps of the stream, or so soon
    // after that the one before it starts too early to be kept.
    bool covers(const AVStream& stream, const AVPacket& packet) const {
        const double time = presentationSeconds(packet, stream.time_base);
        if (!std::isfinite(time)) {
            return false;
        }
        if (isMovingVideo(&stream)) {
            return ffshim_packet_is_keyframe(&packet, stream.codecpar) != 0 &&
                   time <= plan_.cut[static_cast<unsigned>(stream.index)] + keyFrameTolerance;
        }
        const double first = seconds(stream.start_time, stream.time_base);
        const double needed = std::min(plan_.g, plan_.origin);
        const double length = static_cast<double>(std::max<std::int64_t>(packet.duration, 0)) *
                              av_q2d(stream.time_base);
        return time <= first + keyFrameTolerance || time <= needed ||
               time - length < needed - coverTolerance;
    }

    const AVFormatContext& format_;
    const CutPlan& plan_;
    std::vector<std::uint8_t> pending_;
    int count_ = 0;
    bool failed_ = false;
};

} // namespace

int openSource(const char* path, ffshim_cancel_flag* flag, ffshim_media_ptr& media) {
    std::int32_t error = 0;
    media.reset(ffshim_media_open(path, false, false, false, flag, &error));
    return media ? 0 : error;
}

double exactOrigin(const Request& request, const CutPlan& plan, double startTime) {
    const double start = request.start + startTime;
    if (!std::isfinite(plan.startPicture) || start >= plan.startPictureEnd) {
        return start;
    }
    // A picture that begins just after the start was taken for the one asked
    // for because the start was rounded down out of it: the copy begins with
    // it, not with a sliver of the picture before.
    if (plan.startPicture > start + keyFrameTolerance &&
        plan.startPicture <= start + request.startRounding) {
        return plan.startPicture;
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
    const double needed = std::min(plan.g, plan.origin);
    const double from = needed - std::max(seekMargin, plan.delay);
    if (reading == Reading::fromTop || from <= media->startTime) {
        return reopenSource(path, flag, media);
    }
    if (seekTo(*media, seekableVideo(*media, request), from) == 0 &&
        CopyCoverage(*media->format, plan).check(media->packets)) {
        return 0;
    }
    return reopenSource(path, flag, media);
}

} // namespace corvane::ffshim
