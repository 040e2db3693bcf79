/*
 * Tests how trim handles snap to and step through video frames by way of the frame navigator, and
 * how they respond to keys, drags and assistive technology. TimelineHarness sets up a timeline
 * with a fake navigator that queues each frame-window lookup until a test releases or fails it,
 * and it records seek requests and edits. At 25 fps a frame lasts 0.04 s, and seeks land on the
 * middle of the chosen frame. The tests check what moves, what seeks and what is dropped when
 * another request or a drag comes in while a lookup is still waiting.
 */
#include "TrimTimelineFakes.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QKeyEvent>
#include <gtest/gtest.h>

namespace corvane {
namespace {

using testing::TimelineHarness;

// Frame times are sums of 0.04 s steps, so exact comparison would fail on rounding.
constexpr double tolerance = 1e-9;

void expectRange(const VideoTrimRange& range, double start, double end) {
    EXPECT_NEAR(range.startSeconds, start, tolerance);
    EXPECT_NEAR(range.endSeconds, end, tolerance);
}

// Sends the key event straight to the widget with no focus needed; autoRepeat marks the presses
// that a held key generates.
void pressArrow(VideoTrimTimeline& timeline, Qt::Key key, bool shift = false,
                bool autoRepeat = false) {
    QKeyEvent press(QEvent::KeyPress, key, shift ? Qt::ShiftModifier : Qt::NoModifier, QString(),
                    autoRepeat);
    QCoreApplication::sendEvent(&timeline, &press);
    EXPECT_TRUE(press.isAccepted());
}

// Each case is one frame lookup: 2.517 lies in frame 2.48–2.52, so the start moves to 2.48 and the
// seek goes to its middle, 2.50. An end exactly on 3.00 keeps the frame that ends there, while
// 3.01 moves on to 3.04.
TEST(TrimTimelineNavigationTest, SnapsHandlesToTheFrameUnderThem) {
    struct Case {
        TrimHandle handle;
        VideoTrimRange before;
        VideoTrimRange after;
        double seek;
    };
    const std::vector<Case> cases{
        {TrimHandle::start, {2.517, 5}, {2.48, 5}, 2.50},
        {TrimHandle::end, {1, 3.0}, {1, 3.0}, 2.98},  // the frame 2.96 ... 3.00
        {TrimHandle::end, {1, 3.01}, {1, 3.04}, 3.02},
        {TrimHandle::start, {0.01, 5}, {0, 5}, 0.02},  // the first frame starts the file
        {TrimHandle::end, {1, 9.99}, {1, 10}, 9.98},   // the last frame ends it
    };
    for (const Case& c : cases) {
        TimelineHarness harness;
        harness.timeline->setRange(c.before);
        harness.timeline->snapHandleToFrame(c.handle);
        ASSERT_EQ(harness.navigator->windows.size(), 1u);
        // A snap asks only for the frame under the handle, with no neighbours before or after it.
        EXPECT_EQ(harness.navigator->windows.front().before, 0u);
        EXPECT_EQ(harness.navigator->windows.front().after, 0u);
        harness.navigator->releaseWindow();
        expectRange(harness.timeline->range(), c.after.startSeconds, c.after.endSeconds);
        ASSERT_EQ(harness.seeks.size(), 1u);
        EXPECT_NEAR(std::get<2>(harness.seeks.back()), c.seek, tolerance);
        // The first seek value follows the range start, so a moved start handle also appears in
        // the seek.
        EXPECT_NEAR(std::get<0>(harness.seeks.back()), c.after.startSeconds, tolerance);
    }
}

TEST(TrimTimelineNavigationTest, SnapFallsBackToTheHandleTimeOrDropsItself) {
    {
        // A failed lookup seeks to where the handle is.
        TimelineHarness harness;
        harness.timeline->setRange({2.517, 5});
        harness.timeline->snapHandleToFrame(TrimHandle::start);
        // With the lookup failed, nothing moves and the seek goes to the handle's own time, not to
        // a frame middle.
        harness.navigator->failWindow();
        expectRange(harness.timeline->range(), 2.517, 5);
        ASSERT_EQ(harness.seeks.size(), 1u);
        EXPECT_NEAR(std::get<2>(harness.seeks.back()), 2.517, tolerance);
    }
    {
        // A range typed while the snap waits drops the snap: nothing moves,
        // nothing seeks.
        TimelineHarness harness;
        harness.timeline->setRange({2.517, 5});
        harness.timeline->snapHandleToFrame(TrimHandle::start);
        harness.timeline->setRange({1.5, 6});
        harness.navigator->releaseWindow();
        expectRange(harness.timeline->range(), 1.5, 6);
        EXPECT_TRUE(harness.seeks.empty());
        EXPECT_TRUE(harness.edits.empty());
    }
    {
        // A frame that would break the minimum length seeks to the handle.
        TimelineHarness harness;
        // Snapping would leave 4.93–5.00, only 0.07 s and shorter than the 0.1 s minimum seen in
        // the arrow cases, so the range is kept and the seek goes to the handle at 5 instead of
        // the frame middle 4.98.
        harness.timeline->setRange({4.93, 5});
        harness.timeline->snapHandleToFrame(TrimHandle::end);
        harness.navigator->releaseWindow();
        expectRange(harness.timeline->range(), 4.93, 5);
        ASSERT_EQ(harness.seeks.size(), 1u);
        EXPECT_NEAR(std::get<2>(harness.seeks.back()), 5, tolerance);
    }
}

// A plain arrow moves one frame (0.04 s) and Shift moves ten: from 2.48, Right gives 2.52 and
// Shift+Right gives 2.88, each seeking to the middle of the new frame.
TEST(TrimTimelineNavigationTest, ArrowKeysStepTheActiveHandleByFrames) {
    struct Case {
        TrimHandle handle;
        VideoTrimRange before;
        Qt::Key key;
        bool shift;
        VideoTrimRange after;
        std::optional<double> seek;
    };
    const std::vector<Case> cases{
        {TrimHandle::start, {2.48, 5}, Qt::Key_Right, false, {2.52, 5}, 2.54},
        {TrimHandle::start, {2.48, 5}, Qt::Key_Right, true, {2.88, 5}, 2.90},
        {TrimHandle::start, {2.48, 5}, Qt::Key_Left, false, {2.44, 5}, 2.46},
        {TrimHandle::start, {0, 5}, Qt::Key_Left, false, {0, 5}, 0.02},
        {TrimHandle::end, {2, 5}, Qt::Key_Left, true, {2, 4.6}, 4.58},
        // Three frames before the end, ten more are clamped to the last frame.
        {TrimHandle::end, {2, 9.88}, Qt::Key_Right, true, {2, 10}, 9.98},
        // Within 0.1 s of the end: refused, and nothing seeks.
        {TrimHandle::start, {4.88, 5}, Qt::Key_Right, false, {4.88, 5}, std::nullopt},
        {TrimHandle::end, {2, 2.12}, Qt::Key_Left, false, {2, 2.12}, std::nullopt},
    };
    for (const Case& c : cases) {
        TimelineHarness harness;
        harness.timeline->setRange(c.before);
        // A click makes the handle active without moving it.
        harness.timeline->dragChanged(c.handle, 0);
        harness.timeline->dragEnded(c.handle);
        ASSERT_EQ(harness.timeline->activeHandle(), c.handle);
        ASSERT_TRUE(harness.navigator->windows.empty());
        // Drops any seeks from setting up, so only the key press's seek is counted.
        harness.seeks.clear();
        pressArrow(*harness.timeline, c.key, c.shift);
        ASSERT_EQ(harness.navigator->windows.size(), 1u);
        harness.navigator->releaseWindow();
        expectRange(harness.timeline->range(), c.after.startSeconds, c.after.endSeconds);
        if (c.seek) {
            ASSERT_EQ(harness.seeks.size(), 1u);
            EXPECT_NEAR(std::get<2>(harness.seeks.back()), *c.seek, tolerance);
        } else {
            EXPECT_TRUE(harness.seeks.empty());
        }
    }
}

TEST(TrimTimelineNavigationTest, KeyRepeatsApplyOneAfterAnotherInOrder) {
    // The harness's arguments are the duration and the first range.
    TimelineHarness harness(10, {2.48, 8});
    pressArrow(*harness.timeline, Qt::Key_Right);
    for (int repeat = 0; repeat < 4; ++repeat) {
        pressArrow(*harness.timeline, Qt::Key_Right, false, true);
    }
    // One lookup at a time; the others wait their turn.
    EXPECT_EQ(harness.navigator->windows.size(), 1u);
    // The first press starts a lookup and the four repeats wait in the queue.
    EXPECT_EQ(harness.timeline->queuedStepCount(), 4u);
    std::vector<double> starts;
    while (!harness.navigator->windows.empty()) {
        ASSERT_LE(harness.navigator->windows.size(), 1u);
        // Each step looks from where the previous one left the handle.
        EXPECT_NEAR(harness.navigator->windows.front().time, harness.timeline->range().startSeconds,
                    tolerance);
        harness.navigator->releaseWindow();
        starts.push_back(harness.timeline->range().startSeconds);
    }
    ASSERT_EQ(starts.size(), 5u);
    for (std::size_t index = 0; index < starts.size(); ++index) {
        // Five one-frame steps from 2.48 give 2.52, 2.56, 2.60, 2.64 and 2.68, which holds only if
        // each step starts from the previous result.
        EXPECT_NEAR(starts[index], 2.52 + 0.04 * static_cast<double>(index), tolerance);
    }
    EXPECT_EQ(harness.seeks.size(), 5u);
}

TEST(TrimTimelineNavigationTest, ADragOrASnapDropsEveryQueuedStep) {
    for (const bool bySnap : {false, true}) {
        TimelineHarness harness(10, {2.48, 8});
        for (int press = 0; press < 3; ++press) {
            // The first press goes in flight and the next two are marked as repeats, so two steps
            // are queued.
            pressArrow(*harness.timeline, Qt::Key_Right, false, press > 0);
        }
        ASSERT_EQ(harness.timeline->queuedStepCount(), 2u);
        if (bySnap) {
            harness.timeline->snapHandleToFrame(TrimHandle::end);
        } else {
            harness.timeline->dragChanged(TrimHandle::end, 0);
            harness.timeline->dragEnded(TrimHandle::end); // a click: no snap
        }
        EXPECT_EQ(harness.timeline->queuedStepCount(), 0u);
        // The step that was in flight answers late; then whatever follows.
        while (!harness.navigator->windows.empty()) {
            harness.navigator->releaseWindow();
        }
        // The start is still 2.48, so even the step that was already in flight is thrown away when
        // it answers, not only the queued ones.
        EXPECT_NEAR(harness.timeline->range().startSeconds, 2.48, tolerance) << bySnap;
    }
}

TEST(TrimTimelineNavigationTest, KeysDuringADragDoNothing) {
    TimelineHarness harness(10, {2, 8});
    harness.timeline->dragChanged(TrimHandle::start, 0);
    // Removes anything the drag itself asked for, so the check below counts only what the keys do.
    harness.navigator->windows.clear();
    pressArrow(*harness.timeline, Qt::Key_Right);
    pressArrow(*harness.timeline, Qt::Key_Left, true);
    EXPECT_TRUE(harness.navigator->windows.empty());
    EXPECT_EQ(harness.timeline->queuedStepCount(), 0u);
}

// The navigator request from setVideo is never answered, so the timeline has no navigator during
// this test.
TEST(TrimTimelineNavigationTest, WithoutANavigatorSnapsSeekAndStepsDoNothing) {
    testing::FakeSources fakes;
    VideoTrimTimeline timeline(fakes.sources());
    timeline.setVideo({.url = "/videos/clip.mp4", .duration = 10, .frameRate = 25});
    timeline.setRange({2.517, 5});
    std::vector<double> seeks;
    // The third value of seekRequested is the time to seek to.
    QObject::connect(&timeline, &VideoTrimTimeline::seekRequested,
                     [&](double, double, double seconds) { seeks.push_back(seconds); });
    timeline.snapHandleToFrame(TrimHandle::start);
    pressArrow(timeline, Qt::Key_Right);
    // The snap falls back to seeking to the handle's time, while the arrow key neither seeks nor
    // moves anything.
    EXPECT_EQ(seeks, std::vector<double>{2.517});
    EXPECT_FALSE(timeline.applyFrame(TrimHandle::start, {1, 0.04, true}));
    expectRange(timeline.range(), 2.517, 5);
}

TEST(TrimTimelineNavigationTest, AFileWhoseVideoStartsLateStillTrimsFromZero) {
    // The third argument makes the video's first frame start at 0.033 s; snapping still puts the
    // start at 0, not at that first timestamp.
    TimelineHarness harness(10, {0.05, 5}, 0.033);
    harness.timeline->snapHandleToFrame(TrimHandle::start);
    harness.navigator->releaseWindow();
    expectRange(harness.timeline->range(), 0, 5);
}

TEST(TrimTimelineNavigationTest, HandlesAreAdjustableForAssistiveTechnologies) {
    TimelineHarness harness(10, {2.48, 5});
    // The accessibility tree is built for a shown widget, so the handles are looked up after
    // show().
    harness.timeline->show();
    QList<QAccessibleInterface*> handles;
    QAccessibleInterface* timeline = QAccessible::queryAccessibleInterface(harness.timeline.get());
    ASSERT_NE(timeline, nullptr);
    for (int index = 0; index < timeline->childCount(); ++index) {
        if (timeline->child(index)->role() == QAccessible::Slider) {
            handles.push_back(timeline->child(index));
        }
    }
    ASSERT_EQ(handles.size(), 2);
    // The two handle sliders can come in either order, so they are told apart by name.
    QAccessibleInterface* end = handles[0]->text(QAccessible::Name) == "Trim end" ? handles[0]
                                                                                   : handles[1];
    QAccessibleInterface* start = end == handles[0] ? handles[1] : handles[0];
    EXPECT_EQ(start->text(QAccessible::Name), "Trim start");
    EXPECT_EQ(start->text(QAccessible::Value), "00:02.48");
    EXPECT_EQ(end->text(QAccessible::Value), "00:05.00");
    ASSERT_NE(end->actionInterface(), nullptr);
    // The decrease action makes the end handle active and steps it back one frame, from 5.00 to
    // 4.96, once the lookup is released.
    end->actionInterface()->doAction(QAccessibleActionInterface::decreaseAction());
    EXPECT_EQ(harness.timeline->activeHandle(), TrimHandle::end);
    harness.navigator->releaseWindow();
    expectRange(harness.timeline->range(), 2.48, 4.96);
    EXPECT_EQ(end->text(QAccessible::Value), "00:04.96");
}

} // namespace
} // namespace corvane
