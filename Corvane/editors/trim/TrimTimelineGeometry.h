#pragma once

#include "CorvaneKit/video/VideoFrame.h"
#include "CorvaneKit/video/VideoTrimRange.h"

#include <cstddef>
#include <optional>
#include <vector>

namespace corvane {

// Which end of the trim range a handle, a drag or a frame zoom belongs to.
enum class TrimHandle { start, end };

// The fixed measures of the trim timeline, in points.
namespace TrimTimelineMetrics {
inline constexpr int frameCount = 16;       // cells of the whole-clip strip
inline constexpr double handleWidth = 12;   // a handle, and the margins beside the strip
inline constexpr double stripHeight = 64;
inline constexpr double flagHeight = 22;    // band above the strip for the playhead flag
inline constexpr double canvasHeight = stripHeight + flagHeight + 6;
inline constexpr double handleHitMargin = 6; // a handle takes presses this far around it
inline constexpr int stripImagePixels = 240;
inline constexpr int zoomImagePixels = 240;
inline constexpr double flagSideMargin = 48; // nearest the flag's centre comes to a side
inline constexpr double holdMovement = 2;    // pointer travel that restarts the hold timer
} // namespace TrimTimelineMetrics

// The pure geometry and range arithmetic of the trim timeline. T is the
// width the timeline is given, W the strip width; x positions are in the
// timeline's own coordinates unless said otherwise.

double trimStripWidth(double timelineWidth);
// Where a time lies on the whole-clip strip; not clamped. A duration that is
// not above 0.001 (or not a number) counts as 0.001.
double trimTimelineX(double time, double duration, double stripWidth);
// The middle of each of the strip's cells: (i + 0.5) * duration / count.
std::vector<double> trimStripCellTimes(double duration, int count);

double handleTime(const VideoTrimRange& range, TrimHandle handle);
// The shortest range a handle may make: min(duration, 0.1); 0 without a duration.
double minimumTrimLength(double duration);
// Where a handle's frame is looked up: the start, or just inside the last
// kept frame for the end, so an end on a frame boundary finds the frame that
// ends there.
double trimProbeTime(const VideoTrimRange& range, TrimHandle handle);
// The range with one handle moved freely to `time`, kept at least the minimum
// length from the other handle where it leaves room, and inside the file.
VideoTrimRange rangeWithHandleAt(const VideoTrimRange& range, TrimHandle handle, double time,
                                 double duration);
// The range with a handle put on a frame boundary (`boundary` is the frame's
// trim start for the start handle, its trim end for the end handle), or none
// when that would break the minimum length (a frame landing exactly on it,
// within a microsecond, is taken).
std::optional<VideoTrimRange> rangeWithFrameBoundary(const VideoTrimRange& range,
                                                     TrimHandle handle, double boundary,
                                                     double duration);

// The shades and the bracket between the handle lines startX and endX.
struct TrimStripShading {
    double leftShadeWidth = 0;
    double rightShadeWidth = 0; // starts at endX
    double bracketWidth = 0;    // starts at startX
};
TrimStripShading trimStripShading(double startX, double endX, double stripWidth);

// The playhead over the whole-clip strip: the line's x (the time clamped into
// the clip) and the flag's centre, which keeps 48 points from either side.
struct PlayheadPlacement {
    double lineX = 0;
    double flagCentreX = 0;
};
// None without a playhead time or without a duration above 0.
std::optional<PlayheadPlacement> playheadPlacement(std::optional<double> playheadSeconds,
                                                   double duration, double timelineWidth);
double playheadFlagCentreX(double x, double timelineWidth);

// --- the frame zoom

// How many single frames fit the strip: one frame at the strip's height in
// the frame's aspect (limited to 0.5 ... 2.4), rounded half away from zero,
// then kept to 5 ... 41.
int zoomFrameCount(double stripWidth, double frameAspect);

struct FrameZoomSlice {
    std::vector<VideoFrame> frames;
    std::size_t anchorIndex = 0;
    double originX = 0; // left edge of the first frame's cell inside the strip
};
// The frames of `frames` whose cells reach into the strip when the anchor
// frame's left edge is put at x (inside the strip), pulled so that the cells
// cover the strip where the frames allow it. n is zoomFrameCount.
FrameZoomSlice makeFrameZoom(const std::vector<VideoFrame>& frames, std::size_t anchor, double x,
                             double stripWidth, int n);

// The running handle drag.
struct HandleDrag {
    TrimHandle handle = TrimHandle::start;
    double originSeconds = 0;
    double translation = 0;        // latest horizontal pointer travel since the press
    double restingTranslation = 0; // where the pointer last came to rest
    bool holdFired = false;
};

// The open single-frame zoom.
struct FrameZoom {
    TrimHandle handle = TrimHandle::start;
    std::vector<VideoFrame> frames;
    std::size_t anchorIndex = 0;
    double anchorTranslation = 0; // drag translation at which the pointer is on the anchor
    double originX = 0;
    std::optional<std::size_t> selectedIndex;
    bool isShifting = false;
};

// The file's first and last frames, as the navigator gives them.
struct FileFrameEdges {
    VideoFrame first;
    VideoFrame last;
};

// Where a time lies while a zoom with frames is open (timeline coordinates,
// clamped to the strip). Times beyond the file's edge frames are pulled onto
// them when the edges are known.
double zoomTimelineX(const FrameZoom& zoom, double time, const std::optional<FileFrameEdges>& edges,
                     double stripWidth, int n);
// The x of a dragged handle's line while its zoom is open: it follows the
// pointer but stays within half a cell of its selected frame's edge (whose x
// is frameEdgeX) and inside the strip.
double zoomHandleX(const FrameZoom& zoom, double dragTranslation, double frameEdgeX,
                   double stripWidth, int n);
// Whether the handle that the zoom does not belong to, at `time`, lies within
// the frames the zoom shows (the file's edges stand for its whole ends).
bool isOtherHandleVisible(const FrameZoom& zoom, double time,
                          const std::optional<FileFrameEdges>& edges, double duration);

} // namespace corvane
