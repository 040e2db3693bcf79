#include "ControllerHarness.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace corvane {
namespace {

using namespace playbacktest;

using DecodeLoopTest = ControllerHarness;

const std::string corruptFileText =
    "The file couldn\u2019t be opened because it isn\u2019t in the correct format.";

void expectSeeks(const std::vector<double>& actual, const std::vector<double>& expected) {
    ASSERT_EQ(actual.size(), expected.size()) << ::testing::PrintToString(actual);
    for (std::size_t i = 0; i < actual.size(); ++i) {
        EXPECT_NEAR(actual[i], expected[i], 1e-9) << "seek " << i;
    }
}

TEST_F(DecodeLoopTest, PausedScrubbingDecodesForwardInsteadOfSeekingNearby) {
    auto& playback = make(MediaScript::regular(0, 20, 25, true));
    playback.load({0, 20}, 2.02);
    ASSERT_TRUE(waitLoaded());
    expectSeeks(reader()->seeks(), {1.92});
    EXPECT_EQ(video->previews, std::vector<double>{2.0});
    // Paused, the pass reads 0.4 s ahead of the clock and waits there.
    ASSERT_TRUE(waitFor([&] { return reader()->lastDelivered() == "video 2.440"; }));

    // One second ahead of the decode point: taken over, no seek.
    playback.load({0, 20}, 3.02);
    ASSERT_TRUE(waitLoaded());
    expectSeeks(reader()->seeks(), {1.92});
    EXPECT_EQ(video->previews.back(), 3.0);
    EXPECT_EQ(playback.cacheHitCount(), 0);
    ASSERT_TRUE(waitFor([&] { return reader()->lastDelivered() == "video 3.440"; }));

    // Back into what the cache holds: the cached picture stays, loading
    // ends without a seek, and play reloads first.
    playback.load({0, 20}, 2.02);
    EXPECT_EQ(playback.cacheHitCount(), 1);
    ASSERT_TRUE(waitLoaded());
    expectSeeks(reader()->seeks(), {1.92});
    EXPECT_EQ(video->previews.back(), 2.0);

    log->events.clear();
    playback.togglePlayPause();
    ASSERT_TRUE(waitLoaded());
    expectSeeks(reader()->seeks(), {1.92, 1.92});
    EXPECT_TRUE(log->contains("rate 1.000 at 2.020"));
    EXPECT_TRUE(playback.isPlaying());

    // Far ahead and not cached: a new seek.
    playback.load({0, 20}, 12.02);
    ASSERT_TRUE(waitLoaded());
    expectSeeks(reader()->seeks(), {1.92, 1.92, 11.92});
    EXPECT_FALSE(reader()->callsOverlapped());
}

TEST_F(DecodeLoopTest, EverySeekWhilePlayingSeeksAgain) {
    auto& playback = make(MediaScript::regular(0, 20, 25, true));
    playback.load({0, 20}, 2.02);
    ASSERT_TRUE(waitLoaded());
    for (double target : {2.52, 3.02, 2.22}) {
        playback.load({0, 20}, target);
        playback.togglePlayPause(); // the player keeps playing through a seek
        ASSERT_TRUE(waitLoaded());
    }
    expectSeeks(reader()->seeks(), {1.92, 2.42, 2.92, 2.12});
    EXPECT_EQ(video->previews.back(), 2.2);
}

// Key frames only every 10 s, and seeks land on the next one, as with a
// sparse index.
std::size_t landOnNextTenSeconds(const MediaScript& script, double time) {
    return landAfter(script, std::ceil(time / 10 - 1e-9) * 10);
}

TEST_F(DecodeLoopTest, SeeksThatLandTooLateAreRetriedFromFurtherBack) {
    struct Row {
        const char* name;
        MediaScript script;
        VideoTrimRange range;
        double target;
        std::vector<double> seeks;
        std::optional<double> preview; // else the failure text
    };
    MediaScript sparse = MediaScript::regular(0, 30, 25, true);
    sparse.landing = landOnNextTenSeconds;
    MediaScript lateStart = MediaScript::regular(0.5, 5, 25, false);
    MediaScript afterTheRange = MediaScript::regular(6, 8, 25, false);
    afterTheRange.landing = landAfter;
    const Row rows[] = {
        {"growing preroll", sparse, {0, 30}, 15.02, {14.92, 14.02, 11.02, 0}, 15.0},
        {"target near the start seeks to 0 once", lateStart, {0, 5}, 0.05, {0}, 0.5},
        {"nothing at or before the target even from 0",
         afterTheRange,
         {0, 5.5},
         5,
         {4.9, 4, 1, 0},
         std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TearDown();
        SetUp();
        auto& playback = make(row.script, row.range);
        playback.load(row.range, row.target);
        ASSERT_TRUE(waitLoaded());
        expectSeeks(reader()->seeks(), row.seeks);
        // Before each retry both renderers drop what the failed try queued.
        EXPECT_EQ(log->count("audio.flush"), static_cast<int>(row.seeks.size()));
        if (row.preview) {
            ASSERT_FALSE(video->previews.empty());
            EXPECT_NEAR(video->previews.back(), *row.preview, 1e-9);
            EXPECT_FALSE(playback.errorMessage().has_value());
        } else {
            EXPECT_TRUE(video->previews.empty());
            EXPECT_EQ(playback.errorMessage(), corruptFileText);
        }
    }
}

TEST_F(DecodeLoopTest, WithNothingOverlappingTheWindowTheLastEarlierFrameIsShown) {
    MediaScript gaps;
    for (double t : {0.0, 1.0, 2.0}) {
        gaps.samples.push_back(videoSample(t, 0.1));
    }
    auto& playback = make(gaps, {0, 1.8});
    playback.togglePlayPause(); // play during the load
    playback.load({0, 1.8}, 1.5);
    playback.togglePlayPause();
    ASSERT_TRUE(waitLoaded());
    EXPECT_EQ(video->previews, std::vector<double>{1.0});
    EXPECT_EQ(playback.displayedPreviewSeconds(), 1.0);
    EXPECT_EQ(log->events.back(), "rate 1.000 at 1.500");
}

TEST_F(DecodeLoopTest, APassEndsOnceEveryStreamItNeedsHasReachedTheRangeEnd) {
    struct Row {
        const char* name;
        MediaScript script;
        std::string lastRead;
    };
    MediaScript shortAudio = MediaScript::regular(0, 2, 25, false);
    for (int i = 0; i < 15; ++i) { // sound until 0.6 s only
        shortAudio.samples.insert(shortAudio.samples.begin() + 2 * i + 1,
                                  audioSample(i * 0.04, 0.04));
    }
    shortAudio.hasAudio = true;
    const Row rows[] = {
        {"video only: the first frame at the end", MediaScript::regular(0, 2, 25, false),
         "video 0.720"},
        {"with sound: both streams", MediaScript::regular(0, 2, 25, true), "audio 0.720"},
        {"sound ends early: video to the end of the file", shortAudio, "video 1.960"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TearDown();
        SetUp();
        auto& playback = make(row.script, {0, 0.7});
        playback.load({0, 0.7}, 0.52);
        ASSERT_TRUE(waitLoaded());
        ASSERT_TRUE(waitFor([&] { return reader()->lastDelivered() == row.lastRead; }));
        spin(std::chrono::milliseconds(50));
        EXPECT_EQ(reader()->lastDelivered(), row.lastRead) << "the pass reads no further";
        EXPECT_EQ(video->frames.back(), 0.68) << "nothing at or past the end is shown";
    }
}

TEST_F(DecodeLoopTest, PlayPressedWhileLoadingStartsTheClockWithThePreviewFrame) {
    files.holdAt = 0;
    auto& playback = make(MediaScript::regular(0, 10, 25, true));
    playback.load({0, 10}, 4.02);
    playback.togglePlayPause();
    EXPECT_TRUE(playback.isPlaying());
    ASSERT_TRUE(waitFor([&] { return reader() && reader()->callsInFlight() == 1; }));
    spin(std::chrono::milliseconds(30));
    EXPECT_EQ(clock->rate(), 0);

    reader()->open();
    ASSERT_TRUE(waitLoaded());
    const auto preview = log->indexOf("preview 4.000");
    const auto start = log->indexOf("rate 1.000 at 4.020");
    ASSERT_GE(preview, 0);
    EXPECT_EQ(start, preview + 1) << "the clock starts right as the frame appears";
    EXPECT_EQ(log->count("rate 1.000 at 4.020"), 1);
}

TEST_F(DecodeLoopTest, FailuresEndLoadingPauseAndLetTheNextLoadTryAgain) {
    struct Row {
        const char* name;
        std::function<void(DecodeLoopTest&)> arrange;
        std::string message;
        std::size_t readersOpened;
    };
    const Row rows[] = {
        {"open fails",
         [](DecodeLoopTest& test) { test.files.failure = "Could not open video: No such file."; },
         "Could not open video: No such file.", 0},
        {"seek fails", [](DecodeLoopTest& test) { test.files.script.seekFails = true; },
         "Could not seek in video: Invalid data found.", 1},
        {"decoding fails", [](DecodeLoopTest& test) { test.files.script.decodeFailureAt = 110; },
         "Could not decode media: Invalid data found.", 1},
        {"display fails without a reason",
         [](DecodeLoopTest& test) {
             test.video->ready = false;
             test.video->failed = true;
         },
         corruptFileText, 1},
        {"sound fails with its reason",
         [](DecodeLoopTest& test) {
             test.audio->ready = false;
             test.audio->failed = true;
             test.audio->message = "The audio device was removed.";
             test.clock->jumpTo(3.0); // the look-ahead is open while the clock runs
         },
         "The audio device was removed.", 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TearDown();
        SetUp();
        auto& playback = make(MediaScript::regular(0, 10, 25, true));
        row.arrange(*this);
        playback.load({0, 10}, 2.02);
        playback.togglePlayPause();
        ASSERT_TRUE(waitFor([&] { return playback.errorMessage().has_value(); }));
        EXPECT_EQ(*playback.errorMessage(), row.message);
        EXPECT_FALSE(playback.isLoading());
        EXPECT_FALSE(playback.isPlaying());
        EXPECT_EQ(files.count(), row.readersOpened);

        // Mended: the next load opens a fresh reader and plays.
        files.failure.reset();
        files.script = MediaScript::regular(0, 10, 25, true);
        video->ready = true;
        video->failed = false;
        audio->ready = true;
        audio->failed = false;
        playback.load({0, 10}, 2.02);
        EXPECT_FALSE(playback.errorMessage().has_value());
        ASSERT_TRUE(waitLoaded());
        EXPECT_EQ(playback.readerOpenCount(), static_cast<std::int64_t>(row.readersOpened) + 1);
    }
}

TEST_F(DecodeLoopTest, StopDuringAPassIsSilentAndTheOldTaskLeavesTheNewSessionAlone) {
    files.holdAt = 30;
    auto& playback = make(MediaScript::regular(0, 10, 25, false));
    playback.load({0, 10}, 2.02);
    ASSERT_TRUE(waitFor([&] { return reader() && reader()->callsInFlight() == 1; }));
    const auto first = reader();

    playback.stop();
    playback.activate();
    ASSERT_TRUE(waitFor([&] { return files.count() == 2 && reader()->callsInFlight() == 1; }));
    ASSERT_TRUE(waitFor([&] { return first->callsInFlight() == 0; }));
    spin(std::chrono::milliseconds(50)); // the old task has ended by now

    // With the decode task still running, a load must not start a second one.
    playback.load({0, 10}, 2.22);
    spin(std::chrono::milliseconds(50));
    EXPECT_FALSE(reader()->callsOverlapped());
    EXPECT_EQ(reader()->seeks().size(), 1U);
    EXPECT_FALSE(playback.errorMessage().has_value());
    EXPECT_TRUE(first->isCancelled());
    reader()->open();
    ASSERT_TRUE(waitLoaded());
    EXPECT_EQ(video->previews.back(), 2.2);
}

TEST_F(DecodeLoopTest, StopWhileTheReaderOpensDropsTheLateReader) {
    std::atomic<bool> opening{false};
    std::atomic<bool> release{false};
    files.beforeOpen = [&] {
        opening = true;
        while (!release) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    };
    auto& playback = make(MediaScript::regular(0, 10, 25, false));
    playback.activate();
    ASSERT_TRUE(waitFor([&] { return opening.load(); }));
    playback.stop();
    release = true;
    settleWorkers();
    spin(std::chrono::milliseconds(50));
    ASSERT_EQ(files.count(), 1U);
    EXPECT_TRUE(waitFor([&] { return files.releases().size() == 1; }))
        << "only the opener's list keeps it";
    EXPECT_EQ(playback.readerOpenCount(), 0);
    EXPECT_FALSE(playback.errorMessage().has_value());
    EXPECT_FALSE(playback.isLoading());
}

TEST_F(DecodeLoopTest, TheReaderIsClosedOnAWorkerNeverOnTheGuiThread) {
    struct Row {
        const char* name;
        std::optional<std::size_t> decodeFailureAt;
        std::function<void(DecodeLoopTest&)> end;
    };
    const Row rows[] = {
        {"stopped while decoding", std::nullopt,
         [](DecodeLoopTest& test) { test.controller->stop(); }},
        {"deleted while decoding", std::nullopt,
         [](DecodeLoopTest& test) { test.controller.reset(); }},
        {"decoding fails", 20, [](DecodeLoopTest&) {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TearDown();
        SetUp();
        auto script = MediaScript::regular(0, 10, 25, true);
        script.decodeFailureAt = row.decodeFailureAt;
        if (!row.decodeFailureAt) {
            files.holdAt = 30; // the decode task waits on the reader
        }
        auto& playback = make(script);
        playback.load({0, 10}, 0.2);
        if (!row.decodeFailureAt) {
            ASSERT_TRUE(waitFor([&] { return reader() && reader()->callsInFlight() == 1; }));
        }
        row.end(*this);
        ASSERT_TRUE(waitFor([&] { return files.releases().size() == 1; }));
        EXPECT_NE(files.releases().front(), std::this_thread::get_id());
    }
}

// Key frames every two seconds, a frame and a block of sound every 0.04 s:
// a seek lands on the key frame at or before its time.
MediaScript keyFramesEveryTwoSeconds() {
    MediaScript script = MediaScript::regular(0, 20, 25, true);
    script.landing = [](const MediaScript&, double time) {
        const auto keyFrame = static_cast<std::size_t>(std::floor(time / 2 + 1e-9)) * 50;
        return keyFrame * 2; // each frame is followed by its sound
    };
    return script;
}

// While the handle moves, the picture nearest it shows as soon as it is
// decoded, and a position the handle has left is never decoded up to.
TEST_F(DecodeLoopTest, AScrubShowsTheKeyFrameAtOnceAndLeavesForTheNextPosition) {
    files.holdAt = 6 * 50 + 1; // the decoding stops after the key frame at 6 s
    auto& playback = make(keyFramesEveryTwoSeconds());
    playback.scrub(7.5);
    ASSERT_TRUE(waitFor([&] { return !video->previews.empty(); }, std::chrono::seconds(3)));
    EXPECT_EQ(video->previews, std::vector<double>{6.0});
    EXPECT_TRUE(playback.isLoading()) << "the frame at 7.5 is still to come";
    expectSeeks(reader()->seeks(), {7.5});

    // The handle moves on before the frame at 7.5 is reached.
    playback.scrub(15.5);
    reader()->open();
    ASSERT_TRUE(waitLoaded());
    EXPECT_EQ(video->previews[1], 14.0) << "the next key frame, at once";
    EXPECT_NEAR(video->previews.back(), 15.48, 1e-9) << "then the frame under the handle";
    EXPECT_TRUE(std::none_of(video->previews.begin(), video->previews.end(),
                             [](double shown) { return shown > 6.0 && shown < 14.0; }))
        << "the left position is not decoded up to";
    expectSeeks(reader()->seeks(), {7.5, 15.5});

    // Let go: the exact frame, as any load.
    playback.load({0, 60}, 9.5);
    ASSERT_TRUE(waitLoaded());
    EXPECT_NEAR(video->previews.back(), 9.48, 1e-9);
    expectSeeks(reader()->seeks(), {7.5, 15.5, 9.4});

    // Grabbed again, a second and a half ahead of where decoding waits: the
    // key frame before shows sooner than decoding on would get there.
    ASSERT_TRUE(waitFor([&] { return reader()->lastDelivered() == "video 9.920"; }));
    const std::size_t shown = video->previews.size();
    playback.scrub(11.5);
    ASSERT_TRUE(waitLoaded());
    expectSeeks(reader()->seeks(), {7.5, 15.5, 9.4, 11.5});
    ASSERT_GT(video->previews.size(), shown);
    EXPECT_EQ(video->previews[shown], 10.0);
    EXPECT_NEAR(video->previews.back(), 11.48, 1e-9);
    EXPECT_FALSE(reader()->callsOverlapped());
}

TEST_F(DecodeLoopTest, ASeekStormEndsOnTheLastRequestedFrame) {
    auto& playback = make(MediaScript::regular(0, 30, 25, true));
    playback.activate();
    std::mt19937 random(11);
    std::uniform_int_distribution<int> frame(0, 740);
    double last = 0;
    for (int i = 0; i < 100; ++i) {
        last = frame(random) * 0.04 + 0.02;
        playback.load({0, 30}, last);
        if (i % 7 == 3) {
            playback.togglePlayPause();
        }
        spin(std::chrono::milliseconds(10));
    }
    playback.pause();
    ASSERT_TRUE(waitLoaded());
    EXPECT_NEAR(video->previews.back(), last - 0.02, 1e-9);
    EXPECT_FALSE(playback.errorMessage().has_value());
    EXPECT_FALSE(reader()->callsOverlapped());
    EXPECT_EQ(playback.readerOpenCount(), 1);
}

TEST_F(DecodeLoopTest, DeletingTheControllerDuringADecodeEndsTheTaskQuietly) {
    files.holdAt = 20;
    auto& playback = make(MediaScript::regular(0, 10, 25, true));
    playback.load({0, 10}, 2.02);
    ASSERT_TRUE(waitFor([&] { return reader() && reader()->callsInFlight() == 1; }));
    const auto held = reader();
    controller.reset();
    EXPECT_TRUE(held->isCancelled());
    settleWorkers();
    SUCCEED() << "no late call into the deleted controller (run under ASan)";
}

} // namespace
} // namespace corvane
