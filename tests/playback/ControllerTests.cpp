/*
 * Drives an FFmpegPlaybackController through the ControllerHarness fixture. Each test builds the
 * controller over a scripted file with make, then calls load, activate, togglePlayPause, pause or
 * stop. It waits for worker-side decoding with waitLoaded or waitFor before checking position,
 * play state, the renderers' event log and the scripted readers' seeks. Time moves only when a
 * test advances the manual clock, so positions after advance are exact sums. Table tests either
 * reuse one controller across rows or rebuild the fixture for each row.
 */
#include "ControllerHarness.h"

#include <QMetaMethod>
#include <QSignalSpy>
#include <limits>
#include <map>

namespace corvane {
namespace {

using namespace playbacktest;

using ControllerTest = ControllerHarness;

// Per the rows, a request at or past the end lands 0.001 before it (8 or 9 in {2, 8} give 7.999).
// A range narrower than that margin, or an empty one, gives its start instead.
TEST_F(ControllerTest, LoadClampsThePositionIntoTheRange) {
    struct Row {
        const char* name;
        VideoTrimRange range;
        double requested;
        double expected;
    };
    const Row rows[] = {
        {"inside", {2, 8}, 5, 5},
        {"before the start", {2, 8}, 1, 2},
        {"past the end", {2, 8}, 9, 7.999},
        {"at the end", {2, 8}, 8, 7.999},
        {"range shorter than the margin", {3, 3.0005}, 4, 3},
        {"empty range", {3, 3}, 1, 3},
    };
    // One controller serves every row: load sets position, range and the loading flag at once, so
    // no row waits for decoding.
    auto& playback = make(MediaScript::regular(0, 10, 25, false));
    for (const Row& row : rows) {
        playback.load(row.range, row.requested);
        EXPECT_DOUBLE_EQ(playback.position(), row.expected) << row.name;
        EXPECT_EQ(playback.range(), row.range) << row.name;
        EXPECT_TRUE(playback.isLoading()) << row.name;
    }
}

TEST_F(ControllerTest, LoadAnsweredByTheCacheShowsTheFrameAtOnceButKeepsLoading) {
    auto& playback = make(MediaScript::regular(0, 10, 25, false));
    // 2.02 shows the 2.0 preview, a cache miss. Waiting until the reader has delivered the 2.440
    // frame makes sure the look-ahead covers 2.22 before the second load.
    playback.load({0, 10}, 2.02);
    ASSERT_TRUE(waitLoaded());
    EXPECT_EQ(playback.cacheHitCount(), 0);
    ASSERT_EQ(video->previews, std::vector<double>{2.0});
    ASSERT_TRUE(waitFor([&] { return reader()->lastDelivered() == "video 2.440"; }));

    playback.load({0, 10}, 2.22); // decoded by the first pass's look-ahead
    // The hit shows the 2.2 frame straight away, while the decoder is still loading.
    EXPECT_EQ(playback.cacheHitCount(), 1);
    ASSERT_EQ(video->previews.size(), 2U);
    EXPECT_DOUBLE_EQ(video->previews.back(), 2.2);
    EXPECT_EQ(playback.displayedPreviewSeconds(), 2.2);
    EXPECT_TRUE(playback.isLoading()) << "the decoder has not caught up yet";
}

TEST_F(ControllerTest, PauseStopsTheClockAndTakesItsTime) {
    auto& playback = make(MediaScript::regular(0, 60, 25, false));
    playback.load({0, 60}, 10);
    ASSERT_TRUE(waitLoaded());
    playback.togglePlayPause();
    EXPECT_TRUE(log->contains("rate 1.000 at 10.000"));

    // Pause takes the clock's time as the position: 10 + 3.25 = 13.25. It then sets the clock's
    // rate to 0.
    clock->advance(3.25);
    playback.pause();
    EXPECT_FALSE(playback.isPlaying());
    EXPECT_NEAR(playback.position(), 13.25, 1e-6);
    EXPECT_EQ(clock->rate(), 0);

    // A NaN clock time must leave the stored 13.25 in place.
    clock->jumpTo(std::numeric_limits<double>::quiet_NaN());
    playback.pause();
    EXPECT_NEAR(playback.position(), 13.25, 1e-6) << "a clock without a time moves nothing";
}

TEST_F(ControllerTest, ClockTickFollowsPlaybackAndPausesAtTheRangeEnd) {
    auto& playback = make(MediaScript::regular(0, 10, 25, false));
    playback.load({0, 5}, 4.5);
    playback.activate();
    ASSERT_TRUE(waitLoaded());
    playback.togglePlayPause();

    // 4.5 + 0.2 = 4.7 is still inside {0, 5}, so playback goes on. Another 0.6 would give 5.3,
    // past the end, so it stops with the position held at exactly 5.
    clock->advance(0.2);
    ASSERT_TRUE(waitFor([&] { return std::abs(playback.position() - 4.7) < 1e-6; }));
    EXPECT_TRUE(playback.isPlaying());

    clock->advance(0.6);
    ASSERT_TRUE(waitFor([&] { return !playback.isPlaying(); }));
    EXPECT_DOUBLE_EQ(playback.position(), 5);
}

TEST_F(ControllerTest, TogglePlayPauseTable) {
    struct Row {
        const char* name;
        std::function<void(ControllerTest&)> arrange;
        bool playing;
        double position;
        std::size_t readers;
        std::size_t newSeeks;
        std::string clockEvent;
    };
    const auto loadedAt = [](double position) {
        return [position](ControllerTest& test) {
            test.controller->load({0, 10}, position);
            ASSERT_TRUE(test.waitLoaded());
        };
    };
    // Each row states the play state and position right after one toggle, the total number of
    // readers opened, the seeks added by the toggle, and, where set, the clock event it must log
    // last.
    const Row rows[] = {
        {"loaded: plays at once", loadedAt(3.02), true, 3.02, 1, 0, "rate 1.000 at 3.020"},
        {"near the end: again from the start", loadedAt(9.985), true, 0, 1, 1, ""},
        {"playing: pauses",
         [&](ControllerTest& test) {
             loadedAt(3.02)(test);
             test.controller->togglePlayPause();
             test.clock->advance(0.5);
         },
         false, 3.52, 1, 0, "rate 0.000 at 3.520"},
        {"after a decode failure: reloads with a new reader",
         [](ControllerTest& test) {
             // The failure leaves an error and clears loading. The script is reset so the reload
             // that the toggle starts can succeed.
             test.files.script.decodeFailureAt = 80;
             test.controller->load({0, 10}, 3.02);
             ASSERT_TRUE(waitFor([&] { return test.controller->errorMessage().has_value(); }));
             EXPECT_FALSE(test.controller->isLoading());
             test.files.script.decodeFailureAt.reset();
         },
         true, 3.02, 2, 1, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Rebuilds the fixture so each row starts with a fresh log, renderers and opener. On the
        // first row TearDown finds no controller and only settles workers.
        TearDown();
        SetUp();
        make(MediaScript::regular(0, 10, 25, false));
        row.arrange(*this);
        const auto readerBefore = reader();
        const std::size_t seeksBefore = readerBefore->seeks().size();
        // Clearing the log here means the checked clock event comes from the toggle alone.
        log->events.clear();

        controller->togglePlayPause();
        EXPECT_EQ(controller->isPlaying(), row.playing);
        EXPECT_NEAR(controller->position(), row.position, 1e-6);
        if (!row.clockEvent.empty()) {
            ASSERT_FALSE(log->events.empty());
            EXPECT_EQ(log->events.back(), row.clockEvent);
        }
        ASSERT_TRUE(waitLoaded());
        EXPECT_FALSE(controller->errorMessage().has_value());
        EXPECT_EQ(files.count(), row.readers);
        const std::size_t seeksAfter = reader()->seeks().size();
        // If the toggle opened a new reader, all of its seeks are new. Otherwise only those added
        // since the arrange step count.
        EXPECT_EQ(reader() == readerBefore ? seeksAfter - seeksBefore : seeksAfter, row.newSeeks);
    }
}

TEST_F(ControllerTest, StopReleasesEverythingAndActivateStartsAgainAtThePosition) {
    auto& playback = make(MediaScript::regular(0, 10, 25, false));
    playback.load({0, 10}, 4.02);
    playback.activate();
    ASSERT_TRUE(waitLoaded());
    const auto first = reader();

    // Stop cancels the reader, clears video and flushes audio last, and reports no error.
    playback.stop();
    EXPECT_TRUE(first->isCancelled());
    EXPECT_FALSE(playback.isLoading());
    EXPECT_EQ(log->events.back(), "audio.flush");
    EXPECT_TRUE(log->contains("video.clear"));
    EXPECT_FALSE(playback.errorMessage().has_value());
    // Lets the cancelled reader's pending calls end before activate opens a second one.
    settleWorkers();

    playback.activate();
    ASSERT_TRUE(waitLoaded());
    EXPECT_EQ(playback.readerOpenCount(), 2);
    EXPECT_NEAR(playback.position(), 4.02, 1e-9);
    EXPECT_EQ(playback.cacheHitCount(), 0) << "stop empties the cache";
    ASSERT_EQ(reader()->seeks().size(), 1U);
    // The reopened reader seeks once, 0.1 ahead of the position: 4.02 − 0.1 = 3.92.
    EXPECT_NEAR(reader()->seeks()[0], 3.92, 1e-9);
}

TEST_F(ControllerTest, ObserversHearOnlyOfChanges) {
    auto& playback = make(MediaScript::regular(0, 10, 25, false));
    std::map<std::string, std::unique_ptr<QSignalSpy>> spies;
    const QMetaObject& meta = FFmpegPlaybackController::staticMetaObject;
    // methodOffset skips inherited QObject signals, so only the controller's own signals get
    // spies. Asserting ten makes any new signal force this test to be updated.
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
        const QMetaMethod method = meta.method(i);
        if (method.methodType() == QMetaMethod::Signal) {
            spies[method.name().toStdString()] = std::make_unique<QSignalSpy>(&playback, method);
        }
    }
    ASSERT_EQ(spies.size(), 10U);
    // Returns only signals that fired, with their counts, and clears every spy so each check sees
    // just the step before it.
    const auto fired = [&] {
        std::map<std::string, int> counts;
        for (auto& [name, spy] : spies) {
            if (spy->count() > 0) {
                counts[name] = static_cast<int>(spy->count());
            }
            spy->clear();
        }
        return counts;
    };

    playback.load({0, 10}, 2.02);
    ASSERT_TRUE(waitLoaded());
    // Loading flips twice, on when the load starts and off when its frame is shown.
    const std::map<std::string, int> firstLoad{{"rangeChanged", 1},
                                               {"positionChanged", 1},
                                               {"isLoadingChanged", 2},
                                               {"readerOpenCountChanged", 1},
                                               {"displayAspectRatioChanged", 1},
                                               {"displayedPreviewSecondsChanged", 1}};
    EXPECT_EQ(fired(), firstLoad);

    playback.pause();
    EXPECT_EQ(fired(), (std::map<std::string, int>{})) << "pausing while paused";

    playback.load({0, 10}, 2.02); // same range, same place: only loading flips
    ASSERT_TRUE(waitLoaded());
    EXPECT_EQ(fired(),
              (std::map<std::string, int>{{"cacheHitCountChanged", 1}, {"isLoadingChanged", 2}}));
}

} // namespace
} // namespace corvane
