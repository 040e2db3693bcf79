// The preview sheet over real files (the Qt renderers, sound to the silent
// output) and over a system player that records what it is asked.
#include "Corvane/editors/FFmpegVideoPlayerView.h"
#include "Corvane/editors/PlayerControlBar.h"
#include "Corvane/editors/VideoPlayerSurface.h"
#include "Corvane/editors/VideoPreviewView.h"
#include "Corvane/platform/player/PlayerOutputs.h"
#include "Corvane/platform/player/PlayerPictureView.h"
#include "Corvane/platform/player/PlayerVideoOutput.h"
#include "FakeSystemPlayer.h"
#include "tests/ffshim/MediaFixtures.h"
#include "tests/playback/PlaybackFakes.h"
#include "tests/support/FocusedKeys.h"

#include <QApplication>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <cmath>
#include <gtest/gtest.h>

namespace corvane {
namespace {

using playbacktest::waitFor;

// Builds a 3-second 320x240 clip at 25 fps with a 440 Hz tone from ffmpeg's lavfi sources. It is
// H.264 with a key frame every 25 frames, so one each second, and AAC sound, in the container that
// `format` names.
std::filesystem::path clip(const std::string& name, const std::string& format) {
    return testing::cachedFFmpegOutput(
        name, {"-f",   "lavfi",   "-i",       "testsrc2=size=320x240:rate=25:duration=3",
               "-f",   "lavfi",   "-i",       "sine=frequency=440:sample_rate=48000:duration=3",
               "-c:v", "libx264", "-preset",  "ultrafast",
               "-g",   "25",      "-pix_fmt", "yuv420p",
               "-c:a", "aac",     "-f",       format});
}

// The frame interval of clip().
constexpr double frameSeconds = 1.0 / 25;

// The descriptor gives clip()'s size, length and rate; the tests reuse it for the other files they
// build, and read rotation and aspect from the engine, not from this asset.
ImportedVideoAsset assetFor(const std::filesystem::path& file) {
    ImportedVideoAsset asset;
    asset.sourceURL = file;
    asset.descriptor = VideoDescriptor(PixelSize(320, 240), 3, 25, 0, "H.264", true);
    return asset;
}

// An MKV goes to the FFmpeg player and an MP4 to the other surface; both are reached through the
// controller's viewed engine and video output.
TEST(VideoPreviewViewTest, AnMkvAndAnMp4OpenAtTheTrimStartAndPlayTheirRangeToItsEnd) {
    const struct {
        std::filesystem::path file;
        bool ffmpeg;
    } cases[] = {
        {clip("clip.mkv", "matroska"), true},
        {clip("clip.mp4", "mp4"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.filename().string());
        // 1.0 to 1.6 s is 15 frames at 25 fps.
        const VideoTrimRange range{1.0, 1.6};
        // Without sound the clock runs on host time, here a time the test
        // moves, and only while the picture keeps up with the clock: however
        // slow the machine, no frame comes too late to be shown.
        double hostSeconds = 0;
        // Capturing `hostSeconds` by reference lets the loop below move the clock the outputs
        // read.
        const platform::PlayerOutputs outputs = platform::PlayerOutputs::make(
            platform::SoundDevice::silent, [&hostSeconds] { return hostSeconds; });
        VideoPreviewView sheet(assetFor(c.file), range,
                               VideoPlayerController::Backends::real(outputs));
        EXPECT_EQ(sheet.surface()->showsFFmpegPlayer(), c.ffmpeg);
        sheet.show();
        VideoPlayerController& controller = sheet.controller();
        FFmpegPlaybackController& engine = *controller.viewedEngine();
        platform::PlayerVideoOutput& picture = *controller.videoOutput();
        // Frames sit at multiples of 0.04 s, so a picture time in (0.96, 1.0] can only be the
        // frame at exactly 1.0.
        const bool opened = waitFor([&] {
            return !engine.isLoading() && !controller.isSeeking() &&
                   picture.currentPictureTime() > 1.0 - 0.04 &&
                   picture.currentPictureTime() <= 1.0; // the frame that holds the start
        });
        ASSERT_TRUE(opened) << engine.isLoading() << controller.isSeeking() << " "
                            << picture.currentPictureTime() << " "
                            << engine.errorMessage().value_or("") << " "
                            << engine.displayedPreviewSeconds().value_or(-1);
        ASSERT_FALSE(engine.errorMessage().has_value()) << *engine.errorMessage();
        EXPECT_FALSE(engine.isPlaying());
        EXPECT_EQ(engine.position(), 1.0);
        EXPECT_EQ(engine.range(), range);

        // Plays through the view's own button, as a user would.
        sheet.surface()->playerView()->controlBar()->playPauseButton()->click();
        EXPECT_TRUE(engine.isPlaying());
        // Done once the engine stops on its own at the range end. Until then it advances host time
        // by 0.01 s only when the shown frame is within about one frame of the clock, so the clock
        // never outruns the decoder.
        ASSERT_TRUE(waitFor([&] {
            if (!engine.isPlaying()) {
                return true;
            }
            // The frame due now is shown: time moves on by a quarter frame.
            const double now = outputs.clock->currentTime().seconds();
            // For example, with the clock at 1.20 the picture must be past 1.159, which means the
            // frame at 1.16 or later is showing.
            if (picture.currentPictureTime() > now - frameSeconds - 0.001) {
                hostSeconds += frameSeconds / 4;
            }
            return false;
        }));
        // The position lands exactly on the range end.
        EXPECT_EQ(engine.position(), 1.6) << "stops at the range end";
        EXPECT_FALSE(engine.errorMessage().has_value());
        EXPECT_GT(picture.statistics().presented, 5) << "frames inside the range played";
        EXPECT_GT(picture.currentPictureTime(), 1.3);
        // The frame at 1.6 itself is never presented.
        EXPECT_LT(picture.currentPictureTime(), 1.6) << "no frame past the end";
        // Closed before the next case builds its sheet.
        sheet.done(QDialog::Accepted);
    }
}

TEST(VideoPreviewViewTest, ARotatedFileShowsTurnedByItsRotation) {
    const std::filesystem::path plain = testing::cachedFFmpegOutput(
        "plain.mp4", {"-f", "lavfi", "-i", "testsrc2=size=320x180:rate=25:duration=1", "-c:v",
                      "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-f", "mp4"});
    // The rotate tag turns counter-clockwise: 270 shows the picture turned
    // a quarter clockwise.
    for (const auto& [tag, rotation] : {std::pair{"270", 90}, std::pair{"90", 270}}) {
        // Copies the plain file's streams unchanged and sets only the rotate tag on the video
        // stream.
        const std::filesystem::path file = testing::cachedFFmpegOutput(
            "turned.mp4", {"-i", plain.string(), "-c", "copy", "-metadata:s:v:0",
                           std::string("rotate=") + tag, "-f", "mp4"});
        VideoPreviewView sheet(assetFor(file), VideoTrimRange{0, 1},
                               VideoPlayerController::Backends::real(platform::SoundDevice::silent));
        sheet.show();
        FFmpegPlaybackController& engine = *sheet.controller().viewedEngine();
        ASSERT_TRUE(waitFor([&] { return !engine.isLoading() && engine.readerOpenCount() > 0; }));
        ASSERT_FALSE(engine.errorMessage().has_value()) << *engine.errorMessage();
        // Maps a turn given as negative to 0..360: -90 becomes 270, and 90 stays 90.
        const auto turn = [](double degrees) { return std::fmod(degrees + 360.0, 360.0); };
        EXPECT_EQ(turn(engine.rotationDegrees()), rotation);
        EXPECT_EQ(turn(sheet.surface()->playerView()->pictureView()->rotationDegrees()), rotation);
        // The stored 16:9 frame is shown upright at 9:16.
        EXPECT_NEAR(engine.displayAspectRatio(), 16.0 / 9.0, 0.01);
        sheet.done(QDialog::Accepted);
    }
}

// Files with no sound stream must still play their range and stop at its end, in both containers.
TEST(VideoPreviewViewTest, FilesWithoutSoundPlayAndABrokenFileShowsItsFailure) {
    const std::vector<std::string> silent{
        "-f",       "lavfi",   "-i",      "testsrc2=size=160x120:rate=25:duration=2",
        "-c:v",     "libx264", "-preset", "ultrafast",
        "-pix_fmt", "yuv420p", "-f"};
    for (const auto& [name, format] :
         {std::pair{"silent.mkv", "matroska"}, std::pair{"silent.mp4", "mp4"}}) {
        std::vector<std::string> arguments = silent;
        arguments.emplace_back(format);
        VideoPreviewView sheet(assetFor(testing::cachedFFmpegOutput(name, arguments)),
                               VideoTrimRange{0.5, 1.0},
                               VideoPlayerController::Backends::real(platform::SoundDevice::silent));
        sheet.show();
        FFmpegPlaybackController& engine = *sheet.controller().viewedEngine();
        // Play only once the first load and seek are over.
        ASSERT_TRUE(waitFor([&] { return !engine.isLoading() && !sheet.controller().isSeeking(); }))
            << name;
        engine.togglePlayPause();
        // Playing stops on its own when it reaches the range end at 1.0.
        ASSERT_TRUE(waitFor([&] { return !engine.isPlaying(); })) << name;
        EXPECT_EQ(engine.position(), 1.0) << name;
        EXPECT_FALSE(engine.errorMessage().has_value()) << name;
        sheet.done(QDialog::Accepted);
    }

    // The index of this MP4 sits at its end: cut short, it cannot be read.
    testing::TemporaryFolder folder;
    const std::filesystem::path whole = clip("clip.mp4", "mp4");
    const std::filesystem::path cut = folder.path() / "cut.mp4";
    // The copy keeps only the first third of the bytes, so the index at the end is lost.
    std::filesystem::copy_file(whole, cut);
    std::filesystem::resize_file(cut, std::filesystem::file_size(whole) / 3);
    // One file is cut short and the other never exists; both must end in an error shown in the
    // view.
    for (const std::filesystem::path& file : {cut, folder.path() / "gone.mkv"}) {
        VideoPreviewView sheet(assetFor(file), VideoTrimRange{0, 1},
                               VideoPlayerController::Backends::real(platform::SoundDevice::silent));
        sheet.show();
        FFmpegVideoPlayerView& view = *sheet.surface()->playerView();
        // The failure reaches the view as text, and play is disabled.
        ASSERT_TRUE(waitFor([&] { return !view.errorText().isEmpty(); })) << file;
        EXPECT_FALSE(view.controlBar()->playPauseButton()->isEnabled());
        sheet.done(QDialog::Accepted);
    }
}

// The keys a user reaches for, sent where the window sends them: to the
// widget with the keyboard focus. Space never reaches "Done".
TEST(VideoPreviewViewTest, SpacePlaysAndPausesAndEscapeStillCloses) {
    // Runs the same keys against both containers.
    for (const auto& file : {clip("clip.mp4", "mp4"), clip("clip.mkv", "matroska")}) {
        SCOPED_TRACE(file.filename().string());
        VideoPreviewView sheet(assetFor(file), VideoTrimRange{0, 3},
                               VideoPlayerController::Backends::real(platform::SoundDevice::silent));
        QSignalSpy finished(&sheet, &QDialog::finished);
        sheet.show();
        sheet.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&sheet));
        FFmpegPlaybackController& engine = *sheet.controller().viewedEngine();
        ASSERT_TRUE(
            waitFor([&] { return !engine.isLoading() && !sheet.controller().isSeeking(); }));
        // Sends each key to whichever widget has the keyboard focus.
        const auto press = &testsupport::pressOnFocus;

        press(Qt::Key_Space);
        EXPECT_TRUE(engine.isPlaying());
        EXPECT_TRUE(sheet.isVisible());
        EXPECT_EQ(finished.count(), 0);
        press(Qt::Key_Space);
        EXPECT_FALSE(engine.isPlaying());

        // A click on the play button leaves the keyboard where it was.
        QTest::mouseClick(sheet.surface()->playerView()->controlBar()->playPauseButton(),
                          Qt::LeftButton);
        // The mouse click toggled play without taking the focus, so the next Space still reaches
        // the player.
        EXPECT_TRUE(engine.isPlaying());
        press(Qt::Key_Space);
        EXPECT_FALSE(engine.isPlaying());
        EXPECT_EQ(finished.count(), 0);

        // Escape rejects the dialog: it hides, finishes once and reports Rejected.
        press(Qt::Key_Escape);
        EXPECT_FALSE(sheet.isVisible());
        EXPECT_EQ(finished.count(), 1);
        EXPECT_EQ(sheet.result(), QDialog::Rejected);
    }
}

// The keyboard goes from the player to its play button and then to Done;
// each looks focused while it has the keyboard, as every button does: what
// it draws with the keyboard differs from what it draws without, and the
// mark goes with the keyboard.
TEST(VideoPreviewViewTest, TabReachesThePlayButtonThenDoneAndEachShowsItHasTheKeyboard) {
    VideoPreviewView sheet(assetFor(clip("clip.mp4", "mp4")), VideoTrimRange{0, 3},
                           VideoPlayerController::Backends::real(platform::SoundDevice::silent));
    sheet.show();
    sheet.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&sheet));
    // The Tab stops in order: the play button, then Done.
    QWidget* const stops[] = {sheet.surface()->playerView()->controlBar()->playPauseButton(),
                              sheet.doneButton()};
    std::vector<QImage> unfocused;
    for (QWidget* stop : stops) {
        // Grabbed before any Tab, so each image shows the stop as it looks without the keyboard.
        unfocused.push_back(stop->grab().toImage());
    }
    for (std::size_t at = 0; at < std::size(stops); ++at) {
        // Done has no accessible name while the play button has one, which is how the trace label
        // tells them apart.
        SCOPED_TRACE(stops[at]->accessibleName().isEmpty() ? "Done" : "play");
        testsupport::pressOnFocus(Qt::Key_Tab);
        ASSERT_EQ(QApplication::focusWidget(), stops[at]);
        EXPECT_NE(stops[at]->grab().toImage(), unfocused[at])
            << "it looks as it does without the keyboard";
        // The stop that just lost the keyboard must look as it did before it had it.
        if (at > 0) {
            EXPECT_EQ(stops[at - 1]->grab().toImage(), unfocused[at - 1])
                << "the mark stayed after the keyboard left";
        }
    }
    sheet.done(QDialog::Accepted);
}

// Closes and destroys each sheet right after showing it, while its file is still loading, in both
// containers.
TEST(VideoPreviewViewTest, ASheetClosedWhileItsFileLoadsLeavesNothingBehind) {
    for (const auto& file : {clip("clip.mkv", "matroska"), clip("clip.mp4", "mp4")}) {
        auto sheet = std::make_unique<VideoPreviewView>(
            assetFor(file), VideoTrimRange{1.0, 1.6},
            VideoPlayerController::Backends::real(platform::SoundDevice::silent));
        sheet->show();
        sheet->done(QDialog::Rejected);
        sheet.reset();
        // Work that was under way ends without reaching the closed sheet.
        playbacktest::spin(std::chrono::milliseconds(300));
    }
}

// Uses only a fake system back end, which keeps a pointer to the player it builds.
TEST(VideoPreviewViewTest, OpeningSelectsTheRangeWithoutPlayingAndClosingStopsOnce) {
    playertest::FakeSystemPlayer* player = nullptr;
    VideoPlayerController::Backends backends;
    backends.system = [&player](const std::filesystem::path&, double, VideoTrimRange) {
        auto fake = std::make_unique<playertest::FakeSystemPlayer>();
        player = fake.get();
        return std::unique_ptr<platform::SystemPlayer>(std::move(fake));
    };
    auto sheet = std::make_unique<VideoPreviewView>(
        assetFor("/videos/a very long name of a holiday video that cannot fit.mp4"),
        VideoTrimRange{0.5, 2.5}, backends);
    // The factory runs while the sheet is built, but nothing is asked of the player until the
    // sheet is shown.
    ASSERT_NE(player, nullptr);
    EXPECT_TRUE(player->calls.empty()) << "nothing happens before the sheet opens";
    sheet->show();
    // Showing the sheet issues one seek, to the range start.
    EXPECT_EQ(player->seeks(), std::vector<std::string>{"seek 0.500"});
    player->completeSeek();
    EXPECT_EQ(player->calls.back(), "ends 0.500 2.500");
    EXPECT_EQ(player->rate(), 0) << "opening does not play";
    // Done must not become the default button when it takes the focus.
    EXPECT_FALSE(sheet->doneButton()->autoDefault());

    // Minimizing and restoring neither tears the player down nor seeks again.
    sheet->showMinimized(); // hiding is not closing
    sheet->showNormal();
    EXPECT_EQ(player->tearDowns, 0);
    EXPECT_EQ(player->seeks().size(), 1U);

    // Done closes the sheet and tears the player down exactly once.
    sheet->doneButton()->click();
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_EQ(player->tearDowns, 1);
    sheet.reset();
}

} // namespace
} // namespace corvane
