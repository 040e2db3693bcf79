#pragma once

// The first pass of a lossless cut: reading packets only, it finds each
// moving picture's key frame at or before the start, where the copy starts
// and ends, and puts the source where the copy reads from. It reads from a
// key frame its index places well before the cut where it can, and from the
// file's top otherwise. Internal to the bridge.

#include "CorvaneKit/ffshim/FFmpegPtr.h"
#include "CorvaneKit/ffshim/ffshim_media_handle.h"
#include "CorvaneKit/ffshim/ffshim_remux.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace corvane::ffshim {

// How far past the end a stream is read, by when its packets are decoded,
// before it counts as finished. Nothing of its own decoded later is kept;
// the margin leaves room for the streams that are not counted (data, cues)
// interleaved a little later in the file.
inline constexpr double passMargin = 2.0;
inline constexpr double infinity = std::numeric_limits<double>::infinity();
inline constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();

struct Request {
    bool wholeFile = false;
    bool keepSubtitles = false;
    double start = 0; // relative to the input's start time
    double end = 0;
    // The output's clock starts at start itself rather than at the key frame.
    bool exactStart = false;
    // How far the caller's rounding may have moved start from where it was
    // asked: a picture that begins no later than this after start may be
    // the one asked for, and counts as shown at start.
    double startRounding = 0;
    // Streams the container cannot hold are left out instead of failing.
    bool dropUnrepresentable = false;
    // The container can keep a decoded picture from being shown (an edit list).
    bool canHide = false;
    ffshim_progress_callback progress = nullptr;
    void* progressOpaque = nullptr;
    // Tags and chapters as the metadata merge writes them; null: the
    // source's as they are.
    const ffshim_carried_metadata* carried = nullptr;
    // Every pass reads from the file's top, whatever its index allows.
    bool fromTop = false;
};

// What the first pass of a trim decides, in absolute seconds.
struct CutPlan {
    std::vector<double> cut; // per stream: the moving video streams' key frame
    double g = 0;            // where the copy starts
    double h = infinity;     // where it ends
    // Per stream: when the last picture the copy shows of a moving video
    // stream is presented; it is shown until h.
    std::vector<double> lastShown;
    // Where the pictures the copy shows end by their own frames: h, less
    // what a still stretch holds the last of them beyond its frame.
    double picturesEnd = -infinity;
    double origin = 0; // the source time that becomes output time 0
    // Where the picture shown at the start begins (the latest picture that
    // starts at or before it), and where its own frame ends (its duration,
    // not the still that may hold it longer); not a number without one.
    double startPicture = notANumber;
    double startPictureEnd = notANumber;
    // The most any moving picture the first pass read is shown after it is
    // decoded, in seconds.
    double delay = 0;
};

inline AVMediaType mediaType(const AVStream* stream) {
    return stream->codecpar->codec_type;
}

inline double seconds(std::int64_t time, AVRational timeBase) {
    return time == AV_NOPTS_VALUE ? notANumber : static_cast<double>(time) * av_q2d(timeBase);
}

inline std::int64_t ticks(double seconds, AVRational timeBase) {
    return std::llround(seconds / av_q2d(timeBase));
}

// A moving video stream's decoding times, as its packets are read in file
// order.
struct DecodingClock {
    // The most a picture read has been shown after it was decoded, in seconds.
    double delay = 0;
    // The latest decoding time read, in seconds.
    double latest = -infinity;

    // When a picture shown at `presented` is decoded, at the earliest: its
    // decoding time, which widens `delay`; without one, the latest decoding
    // time read before it, since pictures come in the order they are
    // decoded. Its presentation less the delay seen so far would be no such
    // bound: after a seek into Matroska (and at its top) the first pictures
    // carry no decoding time and come before any that shows the delay, so a
    // picture shown seconds after its key frame would count as decoded then.
    double decoded(const AVPacket& packet, AVRational timeBase, double presented) {
        const double time = seconds(packet.dts, timeBase);
        if (!std::isfinite(time)) {
            return latest;
        }
        if (std::isfinite(presented)) {
            delay = std::max(delay, presented - time);
        }
        latest = std::max(latest, time);
        return time;
    }
};

inline bool isSubtitle(const AVStream* stream) {
    return mediaType(stream) == AVMEDIA_TYPE_SUBTITLE;
}

int openSource(const char* path, ffshim_cancel_flag* flag, ffshim_media_ptr& media);

// Where a trim's passes read the source from.
enum class Reading { fromTop, nearCut };

// An exact copy begins with the picture a player shows at the start: a start
// typed inside a picture keeps that whole picture, as a re-encode does,
// rather than beginning with the next one; a picture that begins within the
// start's rounding after it is that picture. A start before the first
// picture stays where it is, so the sound before the picture is kept, and so
// does a start past the end of that picture's own frame, inside a still
// stretch that holds it: the copy shows it from its first instant.
double exactOrigin(const Request& request, const CutPlan& plan, double startTime);

// The first pass of a trim: from a key frame well before the cut where the
// index allows, else, or when that fails, from the top. `reading` is set to
// where it read from.
int planCut(const char* path, ffshim_cancel_flag* flag, ffshim_media_ptr& media,
            const Request& request, CutPlan& plan, Reading& reading);

// Puts the source where the copy starts reading: when the first pass read
// near the cut, at a key frame well before the earliest time the copy keeps
// of any stream (the sound before a late first picture too), once reading
// ahead from there shows every stream it keeps starting early enough; else,
// or when that fails, at the top of the file, opened again.
int startCopy(const char* path, ffshim_cancel_flag* flag, ffshim_media_ptr& media,
              const Request& request, const CutPlan& plan, Reading reading);

} // namespace corvane::ffshim
