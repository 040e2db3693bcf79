// The player controller over a system player whose seeks the test completes,
// and over the FFmpeg back end with recording renderers.
#include "Corvane/editors/VideoPlayerController.h"
#include "FakeSystemPlayer.h"
#include "tests/playback/PlaybackFakes.h"

#include <QApplication>
#include <gtest/gtest.h>
#include <limits>

namespace corvane {
namespace {

using playertest::FakeSystemPlayer;

// Builds factories for both back ends that keep track of what they made: `player` follows the
// newest fake system player and `ffmpegMade` counts FFmpeg back ends.
struct Fixture {
    // Not owning: the fake belongs to the controller the factory built it for, so it is valid only
    // while that controller lives, and each new system back end replaces it.
    FakeSystemPlayer* player = nullptr;
    int ffmpegMade = 0;

    // Both factories capture `this`, so the Fixture must outlive every controller given these
    // backends.
    VideoPlayerController::Backends backends() {
        VideoPlayerController::Backends made;
        made.system = [this](const std::filesystem::path&, double, VideoTrimRange) {
            auto fake = std::make_unique<FakeSystemPlayer>();
            player = fake.get();
            return std::unique_ptr<platform::SystemPlayer>(std::move(fake));
        };
        // The FFmpeg back end gets recording renderers and a manual clock that share one log, and
        // an opener that throws if it is ever called; tests that pick this back end check only its
        // range, position and loading state.
        made.ffmpeg = [this](const std::filesystem::path& url, double duration,
                             VideoTrimRange range) {
            ++ffmpegMade;
            auto log = std::make_shared<playbacktest::PlaybackLog>();
            return std::make_unique<FFmpegPlaybackController>(
                url, duration, range,
                FFmpegPlaybackController::Outputs{
                    std::make_shared<playbacktest::RecordingVideoRenderer>(log),
                    std::make_shared<playbacktest::RecordingAudioRenderer>(log),
                    std::make_shared<playbacktest::ManualClock>(log)},
                [](const std::filesystem::path&,
                   std::stop_token) -> std::shared_ptr<VideoSampleReading> {
                    throw std::runtime_error("not opened in these tests");
                });
        };
        return made;
    }
};

// Each case checks the static test and, through which of the two players exists, that the
// controller builds only the matching back end. "/v.mkv/clip" has the extension on a folder and
// "/v/clip.mkv.mov" ends in ".mov", so neither counts.
TEST(VideoPlayerControllerTest, OnlyAnMkvExtensionInAnyCaseIsMatroska) {
    const struct {
        const char* path;
        bool matroska;
    } cases[] = {
        {"/v/clip.mkv", true},      {"/v/clip.MKV", true},  {"/v/clip.MkV", true},
        {"/v/clip.mkv.mov", false}, {"/v/clip.mk", false},  {"/v/mkv", false},
        {"/v/clip.mp4", false},     {"/v.mkv/clip", false},
    };
    for (const auto& c : cases) {
        Fixture fixture;
        // The arguments are the path, a duration of 10 and a range of 0 to 10.
        VideoPlayerController controller(c.path, 10, 0, 10, fixture.backends());
        EXPECT_EQ(VideoPlayerController::isMatroska(c.path), c.matroska) << c.path;
        EXPECT_EQ(controller.ffmpegPlayer() != nullptr, c.matroska) << c.path;
        EXPECT_EQ(controller.systemPlayer() != nullptr, !c.matroska) << c.path;
    }
}

// The target is clamped into start to end minus 0.001: 9 in 2 to 8 gives 7.999, and NaN gives the
// start. For 2 to 2.0005, the upper bound 1.9995 falls below the start, so the start wins and
// 2.0004 seeks to 2.000.
TEST(VideoPlayerControllerTest, ASelectPausesAndSeeksToTheTimeClampedIntoTheRange) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        double start, end, seek;
        const char* expected;
    } cases[] = {
        {2, 8, 5, "seek 5.000"},           {2, 8, 1, "seek 2.000"},   {2, 8, 9, "seek 7.999"},
        {2, 2.0005, 2.0004, "seek 2.000"}, {2, 8, nan, "seek 2.000"}, {2, 8, 7.999, "seek 7.999"},
        {2, 2.0004, 2.0003, "seek 2.000"}, // shorter than the end margin: still within
    };
    for (const auto& c : cases) {
        Fixture fixture;
        VideoPlayerController controller("/v/clip.mp4", 10, 0, 10, fixture.backends());
        // Playing first, so that the rate of 0 below shows that select paused.
        fixture.player->play();
        controller.select(c.start, c.end, c.seek);
        EXPECT_EQ(fixture.player->rate(), 0) << c.expected;
        // Only the seek has been issued by now; the range ends are set only after the seek
        // completes.
        ASSERT_EQ(fixture.player->seeks(), std::vector<std::string>{c.expected});
        fixture.player->completeSeek();
        EXPECT_EQ(fixture.player->calls.back(),
                  "ends " + FakeSystemPlayer::text(c.start) + " " + FakeSystemPlayer::text(c.end));
        EXPECT_FALSE(controller.isSeeking());
    }
}

// Four selects arrive while the first seek is pending. The middle two are dropped, the newest
// target 4 is sought once the first seek ends, and the ends of the newest range, 3 to 7, are set
// only when that second seek ends.
TEST(VideoPlayerControllerTest, SelectsDuringOneSeekCostOneFurtherSeekToTheNewestTarget) {
    Fixture fixture;
    VideoPlayerController controller("/v/clip.mp4", 10, 0, 10, fixture.backends());
    controller.select(0, 10, 1);
    controller.select(1, 9, 2);
    controller.select(2, 8, 3);
    controller.select(3, 7, 4);
    // Only the first select has reached the player; the later ones wait for its seek.
    EXPECT_EQ(fixture.player->calls, std::vector<std::string>{"seek 1.000"});
    fixture.player->completeSeek();
    EXPECT_EQ(fixture.player->calls, (std::vector<std::string>{"seek 1.000", "seek 4.000"}));
    EXPECT_TRUE(controller.isSeeking());
    fixture.player->completeSeek();
    EXPECT_EQ(fixture.player->calls,
              (std::vector<std::string>{"seek 1.000", "seek 4.000", "ends 3.000 7.000"}));
    EXPECT_FALSE(controller.isSeeking());

    // An unchanged range still pauses and seeks.
    const int pauses = fixture.player->pauses;
    // The same range as the last select: it still pauses and seeks.
    controller.select(3, 7, 4);
    EXPECT_EQ(fixture.player->pauses, pauses + 1);
    EXPECT_EQ(fixture.player->seeks().back(), "seek 4.000");
}

TEST(VideoPlayerControllerTest, StopDuringASeekIssuesNothingMoreAndRemovesTheObserver) {
    Fixture fixture;
    VideoPlayerController controller("/v/clip.mp4", 10, 0, 10, fixture.backends());
    // The controller registers one observer on the player when it is built.
    EXPECT_EQ(fixture.player->observers.size(), 1U);
    controller.select(0, 10, 1);
    controller.select(2, 8, 3);
    controller.stop();
    fixture.player->completeSeek(); // nothing left: the cancel ended it already
    QApplication::processEvents();   // and its end arrives now
    EXPECT_EQ(fixture.player->calls, (std::vector<std::string>{"seek 1.000", "cancel"}));
    EXPECT_FALSE(controller.isSeeking());
    EXPECT_TRUE(fixture.player->observers.empty());
    EXPECT_EQ(fixture.player->tearDowns, 1);
}

// The range starts at 2, so before any tick the reported time is the range start.
TEST(VideoPlayerControllerTest, ASelectAfterStopSeeksAndTheTimeFollowsThePlayerAgain) {
    Fixture fixture;
    VideoPlayerController controller("/v/clip.mp4", 10, 2, 8, fixture.backends());
    EXPECT_EQ(controller.avPlayerSeconds(), 2);
    fixture.player->tick(2.5);
    EXPECT_EQ(controller.avPlayerSeconds(), 2.5);
    controller.select(2, 8, 3);
    controller.stop();

    // After stop, a select still seeks and sets the ends, and player ticks update the time again.
    controller.select(2, 8, 6);
    EXPECT_EQ(fixture.player->seeks().back(), "seek 6.000");
    fixture.player->completeSeek();
    EXPECT_EQ(fixture.player->calls.back(), "ends 2.000 8.000");
    fixture.player->tick(6);
    EXPECT_EQ(controller.avPlayerSeconds(), 6);
    EXPECT_EQ(controller.currentSeconds(), 6);
}

// The stopped seek's end arrives after the next select has started a seek
// of its own: it neither seeks again nor ends the newer seek.
TEST(VideoPlayerControllerTest, ASelectRightAfterStopSeeksOnceAndTheOldSeeksEndLeavesItAlone) {
    Fixture fixture;
    VideoPlayerController controller("/v/clip.mp4", 10, 0, 10, fixture.backends());
    controller.select(0, 10, 1);
    controller.stop();
    controller.select(2, 8, 6);
    controller.select(2, 8, 7); // waits for the seek to 6
    // Delivers the end of the cancelled seek to 1, which must neither issue the waiting seek to 7
    // nor end the seek to 6.
    QApplication::processEvents();
    EXPECT_EQ(fixture.player->seeks(), (std::vector<std::string>{"seek 1.000", "seek 6.000"}));
    EXPECT_TRUE(controller.isSeeking());

    fixture.player->completeSeek();
    EXPECT_EQ(fixture.player->seeks().back(), "seek 7.000");
    fixture.player->completeSeek();
    QApplication::processEvents();
    // Three seeks, to 1, 6 and 7; the late end of the cancelled one added none.
    EXPECT_EQ(fixture.player->seeks().size(), 3u);
    EXPECT_EQ(fixture.player->calls.back(), "ends 2.000 8.000");
    EXPECT_FALSE(controller.isSeeking());
}

TEST(VideoPlayerControllerTest, WithoutACurrentItemASelectOnlyPauses) {
    Fixture fixture;
    VideoPlayerController controller("/v/clip.mp4", 10, 0, 10, fixture.backends());
    // The fake now reports no current item.
    fixture.player->hasItem = false;
    controller.select(0, 10, 4);
    EXPECT_EQ(fixture.player->pauses, 1);
    EXPECT_TRUE(fixture.player->calls.empty());
}

// The upper-case ".MKV" selects the FFmpeg back end. The select's target 7 clamps to 6 minus
// 0.001, which gives 5.999, and the system time stays 0 because no system player exists.
TEST(VideoPlayerControllerTest, TheFFmpegBackEndLoadsTheRangeAndLeavesTheSystemTimeAtZero) {
    Fixture fixture;
    VideoPlayerController controller("/v/clip.MKV", 10, 1, 9, fixture.backends());
    ASSERT_NE(controller.ffmpegPlayer(), nullptr);
    EXPECT_EQ(fixture.ffmpegMade, 1);
    controller.select(2, 6, 7);
    EXPECT_EQ(controller.ffmpegPlayer()->range(), (VideoTrimRange{2, 6}));
    EXPECT_DOUBLE_EQ(controller.ffmpegPlayer()->position(), 5.999);
    EXPECT_DOUBLE_EQ(controller.currentSeconds(), 5.999);
    EXPECT_EQ(controller.avPlayerSeconds(), 0);
    // A second stop follows the first; afterwards the engine must not be loading.
    controller.stop();
    controller.stop();
    EXPECT_FALSE(controller.ffmpegPlayer()->isLoading());
}

} // namespace
} // namespace corvane
