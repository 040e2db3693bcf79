/*
 * Drives VideoTrimTimeline with synthetic mouse events on its handle views and checks
 * hold-to-zoom, free drags, clicks and drags that lose their release. The fake navigator answers
 * nothing by itself, so each test can inspect the timeline while a window or thumbnail request is
 * pending and again after it releases the answer. Every test builds a TimelineHarness with a
 * 700-point strip over a 25 fps fake video, where 0.04 s frames and 10 s give 70 points per
 * second. It then presses a Pointer on one handle and steps through the queued requests in the
 * order it chooses.
 */
#include "Corvane/editors/trim/TrimHandleView.h"
#include "TrimTimelineFakes.h"

#include <QMouseEvent>
#include <QTest>
#include <gtest/gtest.h>

namespace corvane {
namespace {

using testing::TimelineHarness;

constexpr double tolerance = 1e-9;
// The geometry tests show zoomFrameCount giving six frames for a 700-point strip at 16:9, so each
// zoom cell is about 116.67 points, and every zoom offset below is a multiple of it.
constexpr double cell = 700.0 / 6; // a zoom cell: strip 700, frames of 16:9

// Scans the timeline's children for the view showing this handle and returns nullptr when none
// matches.
TrimHandleView* handleView(VideoTrimTimeline& timeline, TrimHandle handle) {
    for (TrimHandleView* view : timeline.findChildren<TrimHandleView*>()) {
        if (view->handle() == handle) {
            return view;
        }
    }
    return nullptr;
}

// The pointer on a handle, `x` points right of where the press began.
class Pointer {
public:
    Pointer(VideoTrimTimeline& timeline, TrimHandle handle)
        : view_(handleView(timeline, handle)) {}

    void press() { send(QEvent::MouseButtonPress, 0, Qt::LeftButton, Qt::LeftButton); }
    void moveTo(double x) { send(QEvent::MouseMove, x, Qt::NoButton, Qt::LeftButton); }
    void release(double x) { send(QEvent::MouseButtonRelease, x, Qt::LeftButton, Qt::NoButton); }

private:
    void send(QEvent::Type type, double x, Qt::MouseButton button, Qt::MouseButtons buttons) {
        // Every event lands at the view's centre in local coordinates, and only the global x
        // carries the offset from a fixed 500. In these tests a drag is therefore seen only
        // through the global position, and press sends 0, so later x values are relative to it.
        const QPointF local = view_->rect().center();
        const QPointF global(500 + x, 300);
        QMouseEvent event(type, local, local, global, button, buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(view_, &event);
    }

    TrimHandleView* view_;
};

// Presses the handle and waits for the hold to ask for the zoom's frames.
void pressAndHold(TimelineHarness& harness, Pointer& pointer) {
    // With a zero delay the hold timer fires on a later event-loop turn, and QTRY_COMPARE spins
    // the loop until that hold has queued exactly one window request.
    harness.timeline->setHoldDelay(std::chrono::milliseconds(0));
    pointer.press();
    QTRY_COMPARE(harness.navigator->windows.size(), std::size_t{1});
    ASSERT_TRUE(harness.timeline->drag()->holdFired);
}

TEST(TrimTimelineDragTest, HoldMoveAndReleasePicksFramesInTheZoom) {
    // Ten seconds with range 2 to 8: the start handle sits 2 × 70 = 140 points into the strip,
    // which is x 12 + 140 on the timeline.
    TimelineHarness harness(10, {2, 8});
    Pointer pointer(*harness.timeline, TrimHandle::start);
    pressAndHold(harness, pointer);
    EXPECT_EQ(harness.navigator->windows.front().before, 7u); // n + 1 around the handle
    harness.navigator->releaseWindow();

    // The zoom shows frames 1.92 ... 2.16; the handle's frame begins at the handle.
    const auto& zoom = harness.timeline->zoom();
    ASSERT_TRUE(zoom.has_value());
    ASSERT_EQ(zoom->frames.size(), 7u);
    EXPECT_NEAR(zoom->frames.front().seconds, 1.92, tolerance);
    // The anchor is frame 50 at 2.00, two cells after the first frame at 1.92, so the origin lies
    // two cells left of 140 and the anchor's left edge stays under the handle.
    EXPECT_EQ(zoom->anchorIndex, 2u);
    EXPECT_NEAR(zoom->originX, 140 - 2 * cell, 1e-9);
    EXPECT_EQ(zoom->selectedIndex, 2u);
    EXPECT_NEAR(harness.timeline->handleLineX(TrimHandle::start), 12 + 140, 1e-9);
    // The leading text is the first zoom frame's start, and the trailing text is the last frame's
    // end, 2.16 + 0.04 = 2.20.
    EXPECT_EQ(harness.timeline->leadingTimeText(), "00:00:01.920");
    EXPECT_EQ(harness.timeline->trailingTimeText(), "00:00:02.200");
    EXPECT_EQ(harness.timeline->playheadFlagText(), "00:00:02.000");
    EXPECT_TRUE(harness.timeline->hintText().startsWith("Key icons mark keyframes."));
    // The end handle lies beyond the zoom's frames: hidden.
    EXPECT_FALSE(harness.timeline->isHandleVisible(TrimHandle::end));
    EXPECT_FALSE(handleView(*harness.timeline, TrimHandle::end)->isVisibleTo(harness.timeline.get()));
    // Opening the zoom asks once for pictures of all seven shown frames.
    ASSERT_EQ(harness.navigator->thumbnailRequests.size(), 1u);
    EXPECT_EQ(harness.navigator->thumbnailRequests.front().frames.size(), 7u);

    // 2.6 cells right: the frame three after the anchor.
    pointer.moveTo(2.6 * cell);
    // 2.6 cells rounds to 3, taking anchor index 2 to index 5, the frame at 2.00 + 3 × 0.04 =
    // 2.12. The seek goes 0.02 s into that frame, to 2.14.
    EXPECT_NEAR(harness.timeline->range().startSeconds, 2.12, tolerance);
    EXPECT_NEAR(std::get<2>(harness.seeks.back()), 2.14, tolerance);

    // Two cells past the last frame: the window shifts so that the frame two
    // beyond it becomes the rightmost cell, and is picked.
    pointer.moveTo(6 * cell);
    // Six cells from the anchor is index 8, two past the last index 6, so a window request for the
    // shift goes out. The first window was already released, so this single request is the
    // shift's.
    ASSERT_EQ(harness.navigator->windows.size(), 1u);
    EXPECT_TRUE(harness.timeline->zoom()->isShifting);
    pointer.moveTo(6.2 * cell); // while shifting, no second shift
    EXPECT_EQ(harness.navigator->windows.size(), 1u);
    harness.navigator->releaseWindow();
    ASSERT_TRUE(zoom.has_value());
    EXPECT_FALSE(zoom->isShifting);
    // The shifted window ends at 2.16 + 2 × 0.04 = 2.24, and that frame's start becomes the
    // range's start.
    EXPECT_NEAR(zoom->frames.back().seconds, 2.24, tolerance);
    EXPECT_EQ(zoom->selectedIndex, zoom->frames.size() - 1);
    EXPECT_NEAR(harness.timeline->range().startSeconds, 2.24, tolerance);

    // Release: the zoom closes and the handle stays on the picked frame.
    pointer.release(6.2 * cell);
    EXPECT_FALSE(harness.timeline->zoom().has_value());
    EXPECT_FALSE(harness.timeline->drag().has_value());
    EXPECT_TRUE(harness.navigator->windows.empty()); // no snap
    EXPECT_NEAR(harness.timeline->range().startSeconds, 2.24, tolerance);
    // With the zoom closed, the end handle at 8 s shows again.
    EXPECT_TRUE(harness.timeline->isHandleVisible(TrimHandle::end));
}

TEST(TrimTimelineDragTest, AtTheFilesLastFrameTheOverrunPicksItWithoutShifting) {
    // The range ends at the file's end, so the end handle's frame is the file's last, running from
    // 9.96 to 10.
    TimelineHarness harness(10, {2, 10});
    Pointer pointer(*harness.timeline, TrimHandle::end);
    pressAndHold(harness, pointer);
    harness.navigator->releaseWindow();
    const auto& zoom = harness.timeline->zoom();
    ASSERT_TRUE(zoom.has_value());
    EXPECT_EQ(zoom->frames.back(), harness.navigator->lastFrame());
    EXPECT_EQ(zoom->selectedIndex, zoom->frames.size() - 1);
    // Overrunning past the file's last frame queues no request and leaves the end at 10.
    pointer.moveTo(2 * cell);
    EXPECT_TRUE(harness.navigator->windows.empty());
    EXPECT_FALSE(zoom->isShifting);
    EXPECT_NEAR(harness.timeline->range().endSeconds, 10, tolerance);
    // Two cells left of the last frame is the frame at 9.88, and for the end handle the range ends
    // where that frame ends, 9.92.
    pointer.moveTo(-2 * cell);
    EXPECT_NEAR(harness.timeline->range().endSeconds, 9.92, tolerance);
}

TEST(TrimTimelineDragTest, MovingTwoPointsRestartsTheHoldAndDropsAPendingZoom) {
    TimelineHarness harness(10, {2, 8});
    Pointer pointer(*harness.timeline, TrimHandle::start);
    pressAndHold(harness, pointer);
    // A drift under 2 points keeps the handle still while the zoom opens.
    pointer.moveTo(1);
    EXPECT_DOUBLE_EQ(harness.timeline->range().startSeconds, 2);
    EXPECT_TRUE(harness.timeline->drag()->holdFired);
    // A real move clears the hold: the frames asked for before are not shown.
    pointer.moveTo(3);
    EXPECT_FALSE(harness.timeline->drag()->holdFired);
    // 3 points at 70 points per second is about 0.043 s, a free move not held to a frame boundary.
    EXPECT_NEAR(harness.timeline->range().startSeconds, 2 + 3.0 / 700 * 10, tolerance);
    // Held still again, the zoom asks anew; the first answer, arriving only
    // now, is stale and opens nothing.
    QTRY_COMPARE(harness.navigator->windows.size(), std::size_t{2});
    ASSERT_TRUE(harness.timeline->drag()->holdFired);
    harness.navigator->releaseWindow();
    EXPECT_FALSE(harness.timeline->zoom().has_value());
    harness.navigator->releaseWindow();
    ASSERT_TRUE(harness.timeline->zoom().has_value());
    // The second hold began near 2.043 s, inside the frame starting at 2.04, so that frame is the
    // anchor.
    EXPECT_NEAR(harness.timeline->zoom()->frames[harness.timeline->zoom()->anchorIndex].seconds,
                2.04, tolerance);
}

TEST(TrimTimelineDragTest, FreeDragsKeepTheMinimumLengthAndSnapOnRelease) {
    TimelineHarness harness(10, {2, 8});
    Pointer pointer(*harness.timeline, TrimHandle::start);
    // No hold is waited for, so the drag stays free. 1000 points right would pass the end, so the
    // start stops 0.1 s before the end at 8.
    pointer.press();
    pointer.moveTo(1000);
    EXPECT_NEAR(harness.timeline->range().startSeconds, 7.9, tolerance);
    pointer.release(1000);
    // Releasing a moved free drag asks for a window to snap onto a frame. 7.9 falls inside the
    // frame starting at 7.88, which is taken, while the last seek stays at 7.9.
    ASSERT_EQ(harness.navigator->windows.size(), 1u);
    harness.navigator->releaseWindow();
    EXPECT_NEAR(harness.timeline->range().startSeconds, 7.88, tolerance);
    EXPECT_NEAR(std::get<2>(harness.seeks.back()), 7.9, tolerance);

    // A 0.05 s clip is shorter than the 0.1 s minimum, so no move of its end changes the range.
    TimelineHarness tiny(0.05, {0, 0.05});
    Pointer tinyPointer(*tiny.timeline, TrimHandle::end);
    tinyPointer.press();
    for (const double x : {-500.0, -20.0, 300.0}) {
        tinyPointer.moveTo(x);
        EXPECT_EQ(tiny.timeline->range(), (VideoTrimRange{0, 0.05})) << x;
    }
}

TEST(TrimTimelineDragTest, AClickSelectsAndSeeksWithoutSnapping) {
    TimelineHarness harness(10, {2.517, 8});
    Pointer pointer(*harness.timeline, TrimHandle::end);
    // A press and release with no movement is a click: it makes end the active handle and seeks
    // once to its time, 8. The start of 2.517 lies off any frame boundary, and it surviving shows
    // no snap ran.
    pointer.press();
    pointer.release(0);
    EXPECT_EQ(harness.timeline->activeHandle(), TrimHandle::end);
    EXPECT_TRUE(harness.navigator->windows.empty());
    ASSERT_EQ(harness.seeks.size(), 1u);
    EXPECT_DOUBLE_EQ(std::get<2>(harness.seeks.back()), 8);
    EXPECT_EQ(harness.timeline->range(), (VideoTrimRange{2.517, 8}));
}

TEST(TrimTimelineDragTest, ADragWhoseReleaseNeverComesEnds) {
    // These are three ways a release goes missing: the timeline is hidden, its window loses focus,
    // or a new press arrives while the old drag is still open.
    enum class Loss { hidden, focusLost, pressAgain };
    for (const Loss loss : {Loss::hidden, Loss::focusLost, Loss::pressAgain}) {
        TimelineHarness harness(10, {2, 8});
        // The timeline is shown and activated so that hiding and the focus-out act on a visible,
        // active window.
        harness.timeline->show();
        harness.timeline->activateWindow();
        Pointer pointer(*harness.timeline, TrimHandle::start);
        pointer.press();
        pointer.moveTo(70); // to 3.0
        ASSERT_TRUE(harness.timeline->drag().has_value());
        switch (loss) {
        case Loss::hidden:
            harness.timeline->hide();
            break;
        case Loss::focusLost: {
            QFocusEvent focusOut(QEvent::FocusOut, Qt::ActiveWindowFocusReason);
            QCoreApplication::sendEvent(harness.timeline.get(), &focusOut);
            break;
        }
        case Loss::pressAgain:
            break;
        }
        // In the press-again case the old drag is still open here, and the press below has to
        // replace it.
        if (loss != Loss::pressAgain) {
            // Ended as if released: the moved handle snaps.
            EXPECT_FALSE(harness.timeline->drag().has_value());
            ASSERT_EQ(harness.navigator->windows.size(), 1u);
            harness.navigator->releaseWindow();
        }
        // The next press starts afresh from where the handle is now.
        harness.timeline->setRange({4, 8});
        pointer.press();
        ASSERT_TRUE(harness.timeline->drag().has_value());
        EXPECT_DOUBLE_EQ(harness.timeline->drag()->originSeconds, 4);
        pointer.moveTo(35);
        EXPECT_NEAR(harness.timeline->range().startSeconds, 4.5, tolerance);
    }
}

TEST(TrimTimelineDragTest, ZoomPicturesStopWhenTheZoomClosesOrTheTimelineGoes) {
    {
        TimelineHarness harness(10, {2, 8});
        Pointer pointer(*harness.timeline, TrimHandle::start);
        pressAndHold(harness, pointer);
        harness.navigator->releaseWindow();
        ASSERT_EQ(harness.navigator->thumbnailRequests.size(), 1u);
        // Releasing the pointer closes the zoom and requests a stop on the pending thumbnail
        // token, so pictures delivered afterwards are not kept.
        pointer.release(0);
        EXPECT_TRUE(harness.navigator->thumbnailRequests.front().token.stop_requested());
        harness.navigator->releaseThumbnails();
        EXPECT_TRUE(harness.timeline->zoomImages().empty());
    }
    {
        TimelineHarness harness(10, {2, 8});
        Pointer pointer(*harness.timeline, TrimHandle::start);
        pressAndHold(harness, pointer);
        harness.navigator->releaseWindow();
        harness.navigator->releaseThumbnails();
        EXPECT_EQ(harness.timeline->zoomImages().size(), 7u);
        pointer.moveTo(6 * cell); // a shift and its pictures are in flight
        // The timeline is destroyed while the shift's window is pending, and answering that window
        // afterwards must start no picture request.
        harness.timeline.reset();
        harness.navigator->releaseWindow();
        EXPECT_TRUE(harness.navigator->thumbnailRequests.empty());
    }
    {
        TimelineHarness harness(10, {2, 8});
        Pointer pointer(*harness.timeline, TrimHandle::start);
        pressAndHold(harness, pointer);
        harness.navigator->releaseWindow();
        harness.timeline.reset();
        // This block asserts nothing, so it passes as long as delivering pictures to a destroyed
        // timeline returns.
        harness.navigator->releaseThumbnails(); // into no timeline
    }
}

TEST(TrimTimelineDragTest, ZoomPictureCacheIsCutToTheShownFramesWhenItWouldOverflow) {
    // There are 230 pictures keyed by frame start, from 0 to 9.16 s in 0.04 s steps, and the shown
    // frames are 100 to 106, at 4.00 to 4.24 s.
    std::map<double, QImage> cache;
    std::vector<VideoFrame> shown;
    for (int index = 0; index < 230; ++index) {
        cache[index / 25.0] = QImage(2, 2, QImage::Format_RGB32);
    }
    for (int index = 100; index < 107; ++index) {
        shown.push_back({index / 25.0, 0.04, false});
    }
    pruneZoomPictures(cache, shown, 10, 240); // 240: still fits
    EXPECT_EQ(cache.size(), 230u);
    pruneZoomPictures(cache, shown, 20, 240); // 250 would pass it
    ASSERT_EQ(cache.size(), 7u);
    // Only the shown frames' pictures stay, and the first is keyed at 4.00.
    EXPECT_EQ(cache.begin()->first, 100 / 25.0);
    pruneZoomPictures(cache, {}, 300, 240); // no zoom open: nothing stays
    EXPECT_TRUE(cache.empty());
}

} // namespace
} // namespace corvane
