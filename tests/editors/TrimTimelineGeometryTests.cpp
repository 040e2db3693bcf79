/*
 * Checks the pure functions that place and move the trim timeline's parts. Each test runs a table
 * of inputs against expected outputs, covering zero, negative, NaN and infinite values next to
 * ordinary ones. Most cases assume a 724-point timeline whose 700-point strip begins 12 points in,
 * a 10 s duration and the 0.04 s frames of framesAt25. At those values one second is 70 points and
 * a six-frame zoom cell is 700/6 points.
 */
#include "Corvane/editors/trim/TrimTimelineGeometry.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <vector>

namespace corvane {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Frames every 0.04 s from 0 (25 frames per second), every tenth a key frame.
std::vector<VideoFrame> framesAt25(std::size_t count, std::size_t firstIndex = 0) {
    std::vector<VideoFrame> frames;
    for (std::size_t index = firstIndex; index < firstIndex + count; ++index) {
        // firstIndex shifts the times as well, so frame i always starts at i × 0.04.
        frames.push_back({static_cast<double>(index) * 0.04, 0.04, index % 10 == 0});
    }
    return frames;
}

TEST(TrimTimelineGeometryTest, StripWidthLeavesRoomForTheHandles) {
    // The strip is the timeline width minus 24, 12 points per side, and never below 1. NaN also
    // gives 1, while 100 gives 76 and 724 gives 700.
    const std::vector<std::pair<double, double>> cases{
        {100, 76}, {20, 1}, {24, 1}, {724, 700}, {0, 1}, {nan, 1}};
    for (const auto& [timeline, strip] : cases) {
        EXPECT_EQ(trimStripWidth(timeline), strip) << timeline;
    }
}

TEST(TrimTimelineGeometryTest, HandleLinesShadesAndBracket) {
    struct Case {
        VideoTrimRange range;
        double duration;
        double startX, endX, leftShade, rightShade, bracket;
    };
    // For {2, 5} over 10 s, the lines sit at 12 + 140 = 152 and 12 + 350 = 362. The left shade is
    // 152 - 12 = 140, the right shade is 712 - 362 = 350, and the bracket between the lines is
    // 210.
    const std::vector<Case> cases{
        {{2, 5}, 10, 152, 362, 140, 350, 210},
        {{0, 10}, 10, 12, 712, 0, 0, 700},
        {{5, 5}, 10, 362, 362, 350, 350, 0},
        // Without a duration positions divide by 0.001 and are not clamped.
        {{0, 0}, 0, 12, 12, 0, 700, 0},
        {{0, 0.001}, 0, 12, 712, 0, 0, 700},
    };
    constexpr double stripWidth = 700;
    for (const Case& c : cases) {
        const double startX = trimTimelineX(c.range.startSeconds, c.duration, stripWidth);
        const double endX = trimTimelineX(c.range.endSeconds, c.duration, stripWidth);
        EXPECT_DOUBLE_EQ(startX, c.startX);
        EXPECT_DOUBLE_EQ(endX, c.endX);
        const TrimStripShading shading = trimStripShading(startX, endX, stripWidth);
        EXPECT_DOUBLE_EQ(shading.leftShadeWidth, c.leftShade);
        EXPECT_DOUBLE_EQ(shading.rightShadeWidth, c.rightShade);
        EXPECT_DOUBLE_EQ(shading.bracketWidth, c.bracket);
    }
    EXPECT_DOUBLE_EQ(trimTimelineX(12, 10, 700), 852); // not clamped
}

TEST(TrimTimelineGeometryTest, PlayheadLineIsClampedAndFlagKeepsOffTheSides) {
    struct Case {
        std::optional<double> playhead;
        double duration;
        double lineX, flagX;
    };
    constexpr double timeline = 724;
    // The line is clamped to the strip, 12 to 712, while the flag centre keeps to 48 to 676. For
    // example, 0.1 s puts the line at 12 + 7 = 19 but the flag at 48, and a NaN playhead lands on
    // the left.
    const std::vector<Case> cases{
        {5, 10, 362, 362},  {12, 10, 712, 676},  {-3, 10, 12, 48},
        {0.1, 10, 19, 48},  {9.9, 10, 705, 676}, {nan, 10, 12, 48},
    };
    for (const Case& c : cases) {
        const auto placement = playheadPlacement(c.playhead, c.duration, timeline);
        ASSERT_TRUE(placement.has_value());
        EXPECT_DOUBLE_EQ(placement->lineX, c.lineX);
        EXPECT_DOUBLE_EQ(placement->flagCentreX, c.flagX);
    }
    // No playhead, or a duration that is not finite and positive, gives no placement.
    EXPECT_FALSE(playheadPlacement(std::nullopt, 10, timeline));
    EXPECT_FALSE(playheadPlacement(1, 0, timeline));
    EXPECT_FALSE(playheadPlacement(1, -1, timeline));
    EXPECT_FALSE(playheadPlacement(1, nan, timeline));
    EXPECT_FALSE(playheadPlacement(1, std::numeric_limits<double>::infinity(), timeline));
}

TEST(TrimTimelineGeometryTest, CellTimesAreTheMiddlesOfSixteenths) {
    // With both arguments 16 the cells are one unit wide, so the first middle is 0.5 and the last
    // is 15.5.
    const std::vector<double> times = trimStripCellTimes(16, 16);
    ASSERT_EQ(times.size(), 16u);
    EXPECT_DOUBLE_EQ(times.front(), 0.5);
    EXPECT_DOUBLE_EQ(times.back(), 15.5);
}

TEST(TrimTimelineGeometryTest, FreeHandleMovesKeepTheMinimumLengthAndTheFile) {
    struct Case {
        VideoTrimRange range;
        TrimHandle handle;
        double time, duration;
        VideoTrimRange expected;
    };
    // The moved handle is clamped to 0 and the duration and kept 0.1 s from the other handle. A
    // clip under 0.1 s cannot meet both rules, and its range comes back unchanged.
    const std::vector<Case> cases{
        {{2, 5}, TrimHandle::start, 3, 10, {3, 5}},
        {{2, 5}, TrimHandle::start, 7, 10, {4.9, 5}},  // stops 0.1 s before the end
        {{2, 5}, TrimHandle::start, -4, 10, {0, 5}},
        {{2, 5}, TrimHandle::end, 1, 10, {2, 2.1}},
        {{2, 5}, TrimHandle::end, 40, 10, {2, 10}},
        {{0, 0.05}, TrimHandle::start, 0.04, 0.05, {0, 0.05}}, // a clip under 0.1 s
        {{0, 0.05}, TrimHandle::end, 0.01, 0.05, {0, 0.05}},
        {{0, 0.05}, TrimHandle::end, -1, 0.05, {0, 0.05}},
    };
    for (const Case& c : cases) {
        const VideoTrimRange moved = rangeWithHandleAt(c.range, c.handle, c.time, c.duration);
        EXPECT_NEAR(moved.startSeconds, c.expected.startSeconds, 1e-12) << c.time;
        EXPECT_NEAR(moved.endSeconds, c.expected.endSeconds, 1e-12) << c.time;
    }
}

TEST(TrimTimelineGeometryTest, FrameBoundariesLandOnTheMinimumLengthButNotPastIt) {
    const VideoTrimRange range{2, 5};
    // A boundary that would leave less than 0.1 s is refused rather than clamped. 4.9 leaves
    // exactly 0.1 s and is taken, while 4.92 would leave 0.08 s and gives nothing.
    EXPECT_EQ(rangeWithFrameBoundary(range, TrimHandle::start, 4.9, 10), (VideoTrimRange{4.9, 5}));
    // 4.9000005 is accepted, so the length check allows at least 5e-7 of slack.
    EXPECT_EQ(rangeWithFrameBoundary(range, TrimHandle::start, 4.9000005, 10),
              (VideoTrimRange{4.9000005, 5}));
    EXPECT_FALSE(rangeWithFrameBoundary(range, TrimHandle::start, 4.92, 10));
    EXPECT_EQ(rangeWithFrameBoundary(range, TrimHandle::end, 2.1, 10), (VideoTrimRange{2, 2.1}));
    EXPECT_FALSE(rangeWithFrameBoundary(range, TrimHandle::end, 2.08, 10));
    EXPECT_FALSE(rangeWithFrameBoundary(range, TrimHandle::end, nan, 10));
}

TEST(TrimTimelineGeometryTest, ZoomFrameCountFitsFramesAtTheStripHeight) {
    struct Case {
        double stripWidth, aspect;
        int count;
    };
    // Across these cases the count never drops below 5, and a NaN aspect gives the same 22 as the
    // narrow 0.2.
    const std::vector<Case> cases{
        {700, 16.0 / 9, 6}, {700, 0.2, 22}, {100, 1, 5},   {3000, 0.5, 41},
        {700, 9, 5},        {700, nan, 22}, {nan, 1, 5},   {700, 1, 11},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(zoomFrameCount(c.stripWidth, c.aspect), c.count)
            << c.stripWidth << " " << c.aspect;
    }
}

TEST(TrimTimelineGeometryTest, MakeFrameZoomKeepsTheFramesThatReachIntoTheStrip) {
    struct Case {
        std::size_t count, anchor;
        double x;
        std::size_t first, last, anchorIndex;
        double originX;
    };
    constexpr double c = 700.0 / 6;
    // For {15, 7, 300}, the anchor's left edge goes at x 300, and the 300 / c ≈ 2.57 cells to its
    // left need three earlier frames. The slice therefore starts at frame 4 with its edge at 300 -
    // 3c = -50 and runs to frame 10, whose edge at 650 still lies inside the strip.
    const std::vector<Case> cases{
        {15, 7, 300, 4, 10, 3, -50},
        // The anchor's edge is pulled to 2 cells so that the first frame starts at 0.
        {15, 2, 300, 0, 5, 2, 0},
        // Near the file's end the last frame's right edge is kept at the strip's end.
        {15, 12, 300, 9, 14, 3, 700 - 6 * c},
        // Too few frames to fill: the first frame's edge stays at 0.
        {3, 1, 300, 0, 2, 1, 0},
        {1, 0, 650, 0, 0, 0, 0},
        {15, 7, 0, 7, 12, 0, 0},
        {15, 7, 700 - c, 2, 7, 5, 700 - 6 * c},
    };
    for (const Case& k : cases) {
        const std::vector<VideoFrame> frames = framesAt25(k.count);
        const FrameZoomSlice slice = makeFrameZoom(frames, k.anchor, k.x, 700, 6);
        ASSERT_FALSE(slice.frames.empty());
        EXPECT_EQ(slice.frames.front(), frames[k.first]) << k.anchor << " " << k.x;
        EXPECT_EQ(slice.frames.back(), frames[k.last]) << k.anchor << " " << k.x;
        EXPECT_EQ(slice.anchorIndex, k.anchorIndex) << k.anchor << " " << k.x;
        EXPECT_NEAR(slice.originX, k.originX, 1e-9) << k.anchor << " " << k.x;
    }
    // No frames give an empty slice.
    EXPECT_TRUE(makeFrameZoom({}, 0, 0, 700, 6).frames.empty());
}

TEST(TrimTimelineGeometryTest, ZoomPositionsFollowTheZoomCells) {
    const std::vector<VideoFrame> all = framesAt25(15);
    const FrameZoomSlice slice = makeFrameZoom(all, 7, 300, 700, 6); // frames 4 ... 10
    FrameZoom zoom;
    zoom.frames = slice.frames;
    zoom.anchorIndex = slice.anchorIndex;
    zoom.originX = slice.originX;
    const FileFrameEdges edges{all.front(), all.back()};
    constexpr double c = 700.0 / 6;
    struct Case {
        double time, x;
    };
    // Frame 7 starts at 0.28, at the anchor's edge x 300. A time inside a frame moves linearly
    // across its cell, and times left or right of the strip clamp to 12 or 712.
    const std::vector<Case> cases{
        {0.28, 12 + 300},          // frame 7's start: the anchor's edge
        {0.30, 12 + 300 + c / 2},  // half way through frame 7
        {0.16, 12},                // frame 4 starts at -50: clamped to the strip
        {0.0, 12},                 // before the zoom
        {0.44, 12 + 700},          // after the zoom, clamped
    };
    for (const Case& k : cases) {
        EXPECT_NEAR(zoomTimelineX(zoom, k.time, edges, 700, 6), k.x, 1e-9) << k.time;
    }
    // The handle follows the pointer within half a cell of its frame's edge.
    const double edge = 12 + 300;
    // The handle is offset from the edge by the pointer's move, capped at half a cell either way,
    // so ±500 stops at ±c/2.
    EXPECT_NEAR(zoomHandleX(zoom, 10, edge, 700, 6), edge + 10, 1e-9);
    EXPECT_NEAR(zoomHandleX(zoom, 500, edge, 700, 6), edge + c / 2, 1e-9);
    EXPECT_NEAR(zoomHandleX(zoom, -500, edge, 700, 6), edge - c / 2, 1e-9);
}

TEST(TrimTimelineGeometryTest, TheOtherHandleShowsOnlyWithinTheZoomFrames) {
    const std::vector<VideoFrame> all = framesAt25(100);
    FrameZoom zoom;
    zoom.frames.assign(all.begin() + 10, all.begin() + 20); // 0.40 ... 0.80
    const FileFrameEdges edges{all.front(), all.back()};
    // The other handle is visible from the first zoom frame's start, 0.40, to the last frame's
    // end, 0.76 + 0.04 = 0.80, with both ends included.
    EXPECT_TRUE(isOtherHandleVisible(zoom, 0.6, edges, 4));
    EXPECT_TRUE(isOtherHandleVisible(zoom, 0.8, edges, 4));
    EXPECT_FALSE(isOtherHandleVisible(zoom, 0.81, edges, 4));
    EXPECT_FALSE(isOtherHandleVisible(zoom, 0.39, edges, 4));
    // Reaching the file's last frame, the zoom covers the file's end.
    zoom.frames.assign(all.end() - 10, all.end());
    // The slice ends on the file's last frame, so the span runs to the duration, 4. Without file
    // edges no such extension applies, and 4.2 lies past the last frame's end at 4.0.
    EXPECT_TRUE(isOtherHandleVisible(zoom, 4, edges, 4));
    EXPECT_FALSE(isOtherHandleVisible(zoom, 4.2, std::nullopt, 4.5));
    // A file whose first frame begins at 0.033 s: reaching it, the zoom
    // covers the file's start, so a handle at 0 shows.
    std::vector<VideoFrame> late = framesAt25(10);
    for (VideoFrame& frame : late) {
        frame.seconds += 0.033;
    }
    zoom.frames = late;
    EXPECT_TRUE(isOtherHandleVisible(zoom, 0, FileFrameEdges{late.front(), late.back()}, 4));
}

} // namespace
} // namespace corvane
