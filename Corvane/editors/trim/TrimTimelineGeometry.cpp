/*
 * Stateless geometry and time arithmetic for the trim timeline: mapping times to x on the plain
 * strip, which lies between a handle width at each side, and on the frame zoom, where every frame
 * takes one equal cell whatever its duration; moving handles within the video and the minimum
 * length; and cutting a zoom slice from a frame window. Callers pass the strip width and cell
 * count each time, and the zoom functions must get the same values that built the slice. Zero,
 * negative or NaN durations and widths are floored through atLeast before any division.
 */
#include "Corvane/editors/trim/TrimTimelineGeometry.h"

#include <algorithm>
#include <cmath>

namespace corvane {
namespace {

using namespace TrimTimelineMetrics;

// Frame boundaries are compared with this much slack.
constexpr double frameSlack = 0.000001;
// Ratios of cell widths that are whole numbers in real arithmetic may come out
// a hair above in floating point; ceil must not count that hair as a cell.
constexpr double ratioEpsilon = 1e-9;

// E.g. a ratio that should be 3 but comes out 3.0000000004 gives 3 cells, not 4.
double ceilRatio(double value) { return std::ceil(value - ratioEpsilon); }

// The larger of value and lower, where a value that is not a number gives lower.
double atLeast(double value, double lower) { return value > lower ? value : lower; }

double cellWidth(double stripWidth, int n) { return stripWidth / n; }

} // namespace

// At least 1 so the divisions by the strip width elsewhere stay finite.
double trimStripWidth(double timelineWidth) { return atLeast(timelineWidth - 2 * handleWidth, 1); }

// The strip starts one handle width in; the duration floor of 0.001 avoids dividing by zero.
double trimTimelineX(double time, double duration, double stripWidth) {
    return handleWidth + time * stripWidth / atLeast(duration, 0.001);
}

// Times at the centre of each of count equal slices, e.g. duration 10 and count 4 give 1.25, 3.75,
// 6.25, 8.75; a count of 0 or less gives none.
std::vector<double> trimStripCellTimes(double duration, int count) {
    std::vector<double> times;
    times.reserve(static_cast<std::size_t>(std::max(count, 0)));
    for (int index = 0; index < count; ++index) {
        times.push_back((index + 0.5) * duration / count);
    }
    return times;
}

double handleTime(const VideoTrimRange& range, TrimHandle handle) {
    return handle == TrimHandle::start ? range.startSeconds : range.endSeconds;
}

// 0.1 s, or the whole duration when the video is shorter; a negative or NaN duration gives 0.
double minimumTrimLength(double duration) { return std::min(atLeast(duration, 0), 0.1); }

double trimProbeTime(const VideoTrimRange& range, TrimHandle handle) {
    if (handle == TrimHandle::start) {
        return range.startSeconds;
    }
    // Probing just before the end finds the last frame inside the range rather than the frame
    // starting at the end, and never goes before the start.
    return std::max(range.startSeconds, range.endSeconds - 0.00001);
}

// The moved handle is held at least the minimum length from the other and inside 0 to duration,
// e.g. a 30 s video with range 5 to 20: a start dragged to 19.95 stops at 19.9.
VideoTrimRange rangeWithHandleAt(const VideoTrimRange& range, TrimHandle handle, double time,
                                 double duration) {
    const double minimum = minimumTrimLength(duration);
    if (handle == TrimHandle::start) {
        const double start = std::max(0.0, std::min(time, range.endSeconds - minimum));
        return VideoTrimRange::clamped(start, range.endSeconds, duration);
    }
    const double end = std::min(std::max(time, range.startSeconds + minimum), duration);
    return VideoTrimRange::clamped(range.startSeconds, end, duration);
}

// Unlike rangeWithHandleAt, a boundary that would break the minimum length by more than frameSlack
// is refused rather than moved; the negated comparisons also refuse a NaN boundary.
std::optional<VideoTrimRange> rangeWithFrameBoundary(const VideoTrimRange& range,
                                                     TrimHandle handle, double boundary,
                                                     double duration) {
    const double minimum = minimumTrimLength(duration);
    if (handle == TrimHandle::start) {
        if (!(boundary <= range.endSeconds - minimum + frameSlack)) {
            return std::nullopt;
        }
        return VideoTrimRange::clamped(boundary, range.endSeconds, duration);
    }
    if (!(boundary >= range.startSeconds + minimum - frameSlack)) {
        return std::nullopt;
    }
    return VideoTrimRange::clamped(range.startSeconds, boundary, duration);
}

// Shade widths run from the strip's left edge to the start handle and from the end handle to the
// strip's right edge; the bracket spans between the handles; each is floored at 0.
TrimStripShading trimStripShading(double startX, double endX, double stripWidth) {
    return {.leftShadeWidth = std::max(startX - handleWidth, 0.0),
            .rightShadeWidth = std::max(stripWidth + handleWidth - endX, 0.0),
            .bracketWidth = std::max(endX - startX, 0.0)};
}

double playheadFlagCentreX(double x, double timelineWidth) {
    // Keeps the flag flagSideMargin from each timeline edge; when the timeline is narrower than
    // two margins the min wins, giving timelineWidth minus the margin.
    return std::min(timelineWidth - flagSideMargin, std::max(x, flagSideMargin));
}

std::optional<PlayheadPlacement> playheadPlacement(std::optional<double> playheadSeconds,
                                                   double duration, double timelineWidth) {
    // No placement without a time or with a duration that is not positive and finite; the time is
    // then clamped into 0 to duration, NaN giving 0.
    if (!playheadSeconds || !(duration > 0) || !std::isfinite(duration)) {
        return std::nullopt;
    }
    const double stripWidth = trimStripWidth(timelineWidth);
    const double clampedTime = std::min(atLeast(*playheadSeconds, 0), duration);
    const double x = handleWidth + stripWidth * clampedTime / duration;
    return PlayheadPlacement{.lineX = x, .flagCentreX = playheadFlagCentreX(x, timelineWidth)};
}

int zoomFrameCount(double stripWidth, double frameAspect) {
    // The aspect is held between 0.5 and 2.4 (NaN gives 0.5), and the count is how many frames of
    // strip height at that aspect fit, rounded and held between 5 and 41 (NaN gives 5).
    const double aspect = std::min(atLeast(frameAspect, 0.5), 2.4);
    const double count = std::round(stripWidth / (stripHeight * aspect));
    return static_cast<int>(std::clamp(atLeast(count, 5), 5.0, 41.0));
}

FrameZoomSlice makeFrameZoom(const std::vector<VideoFrame>& frames, std::size_t anchor, double x,
                             double stripWidth, int n) {
    if (frames.empty()) {
        return {};
    }
    const double c = cellWidth(stripWidth, n);
    const auto count = static_cast<double>(frames.size());
    // An anchor past the window's end is taken as its last frame.
    const auto a = static_cast<double>(std::min(anchor, frames.size() - 1));
    // Lower bound first, upper bound last: when the interval is empty the
    // first frame's left edge stays at or before the strip's left edge.
    double anchorX = std::max(x, stripWidth - c * (count - a));
    anchorX = std::min(anchorX, c * a);
    // Cells needed left of the anchor: in the first example 10 - 5 = 5.
    const double first = std::max(a - ceilRatio(anchorX / c), 0.0);
    // Cells needed to reach the right edge, capped at the window's end and never before first: 10
    // + 10 - 1 = 19, so frames 5 to 19 fill 15 cells.
    const double last =
        std::max(std::min(a + ceilRatio((stripWidth - anchorX) / c) - 1, count - 1), first);
    FrameZoomSlice slice;
    const auto firstIndex = static_cast<std::size_t>(first);
    const auto lastIndex = static_cast<std::size_t>(last);
    slice.frames.assign(frames.begin() + static_cast<std::ptrdiff_t>(firstIndex),
                        frames.begin() + static_cast<std::ptrdiff_t>(lastIndex) + 1);
    slice.anchorIndex = static_cast<std::size_t>(a) - firstIndex;
    // The first kept frame's left edge, 200 - 40*5 = 0 in the example; it can be negative when the
    // slice starts off the strip.
    slice.originX = anchorX - c * (a - first);
    return slice;
}

double zoomTimelineX(const FrameZoom& zoom, double time, const std::optional<FileFrameEdges>& edges,
                     double stripWidth, int n) {
    const double c = cellWidth(stripWidth, n);
    const VideoFrame& first = zoom.frames.front();
    const VideoFrame& last = zoom.frames.back();
    const double lastEnd = last.seconds + last.duration;
    double t = time;
    // When the slice holds the file's first or last frame, times beyond it (a trim start of 0
    // before the first frame's start, or the file's end) are pulled onto that frame.
    if (edges && first == edges->first) {
        t = std::max(t, first.seconds);
    }
    if (edges && last == edges->last) {
        t = std::min(t, lastEnd);
    }
    double xs = 0;
    // Times outside the slice pin to its left or right edge.
    if (t < first.seconds - frameSlack) {
        xs = zoom.originX;
    } else if (t > lastEnd + frameSlack) {
        xs = zoom.originX + c * static_cast<double>(zoom.frames.size());
    } else {
        std::size_t j = 0;
        // Takes the last frame starting at or before t, then its fraction, e.g. origin 0, cells of
        // 40, frame 3 starting at 1.0 s lasting 0.04 s, and t 1.01 give f 0.25 and xs 130.
        for (std::size_t index = 0; index < zoom.frames.size(); ++index) {
            if (zoom.frames[index].seconds <= t + frameSlack) {
                j = index;
            }
        }
        const VideoFrame& frame = zoom.frames[j];
        const double f =
            frame.duration > 0 ? std::clamp((t - frame.seconds) / frame.duration, 0.0, 1.0) : 0.0;
        xs = zoom.originX + c * (static_cast<double>(j) + f);
    }
    // Clamped onto the strip, then shifted past the left handle.
    return handleWidth + std::min(std::max(xs, 0.0), stripWidth);
}

double zoomHandleX(const FrameZoom& zoom, double dragTranslation, double frameEdgeX,
                   double stripWidth, int n) {
    const double c = cellWidth(stripWidth, n);
    // The pointer's x: the anchor cell's left edge for the start handle or right edge for the end
    // handle, plus the movement since the zoom was anchored.
    const double cells =
        static_cast<double>(zoom.anchorIndex) + (zoom.handle == TrimHandle::end ? 1.0 : 0.0);
    const double pointer =
        handleWidth + zoom.originX + c * cells + (dragTranslation - zoom.anchorTranslation);
    // The line follows the pointer only within half a cell of the picked frame's edge and inside
    // the strip, e.g. an edge at 210 with cells of 40 allows 190 to 230, so a pointer at 245 gives
    // 230; when near a strip edge lo exceeds hi, lo wins.
    const double lo = std::max(frameEdgeX - c / 2, handleWidth);
    const double hi = std::min(frameEdgeX + c / 2, stripWidth + handleWidth);
    return std::min(std::max(hi, lo), std::max(pointer, lo));
}

bool isOtherHandleVisible(const FrameZoom& zoom, double time,
                          const std::optional<FileFrameEdges>& edges, double duration) {
    if (zoom.frames.empty()) {
        return true;
    }
    const VideoFrame& first = zoom.frames.front();
    const VideoFrame& last = zoom.frames.back();
    // The covered span runs from the slice's first start to its last end, widened to 0 or the
    // duration when the slice holds the file's first or last frame, whose trim times those are.
    const double lo = edges && first == edges->first ? 0.0 : first.seconds;
    const double hi = edges && last == edges->last ? duration : last.seconds + last.duration;
    return lo - frameSlack <= time && time <= hi + frameSlack;
}

} // namespace corvane
