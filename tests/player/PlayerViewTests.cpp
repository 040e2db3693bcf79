// The player view over a playback controller with recording renderers, and
// the picture view's geometry and painting.
#include "Corvane/editors/FFmpegVideoPlayerView.h"
#include "Corvane/editors/PlayerControlBar.h"
#include "Corvane/platform/player/PlayerPictureView.h"
#include "Corvane/platform/player/PlayerVideoOutput.h"
#include "Corvane/ui/TokenWidgets.h"
#include "tests/playback/PlaybackFakes.h"

#include <QApplication>
#include <QMouseEvent>
#include <QSlider>
#include <QTest>
#include <QToolButton>
#include <algorithm>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>

namespace corvane {
namespace {

using namespace playbacktest;

struct ViewWorld {
    std::shared_ptr<PlaybackLog> log = std::make_shared<PlaybackLog>();
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(log);
    ScriptedOpener files;
    std::unique_ptr<FFmpegPlaybackController> controller;

    explicit ViewWorld(VideoTrimRange range = {0, 4}) {
        files.script = MediaScript::regular(0, 4, 25, false);
        controller = std::make_unique<FFmpegPlaybackController>(
            "/media/clip.mkv", 4, range,
            FFmpegPlaybackController::Outputs{std::make_shared<RecordingVideoRenderer>(log),
                                              std::make_shared<RecordingAudioRenderer>(log), clock},
            files.opener());
    }
    ~ViewWorld() {
        controller->stop();
        for (const auto& reader : files.opened) {
            waitFor([&] { return reader->callsInFlight() == 0; });
        }
        controller.reset();
        // Readers are released on pool threads, and their deleters note the
        // release in `files`: none may outlive this world.
        EXPECT_TRUE(awaitReadersReleased(files));
    }
    // Every load flushes the sound; nothing else does while playing.
    int loads() const { return log->count("audio.flush"); }
    // Shows `view` at a window's size and waits for its first load.
    bool showLoaded(FFmpegVideoPlayerView& view) const {
        view.resize(640, 360);
        view.show();
        view.appear();
        return waitFor([&] { return !controller->isLoading(); });
    }
};

TEST(FFmpegVideoPlayerViewTest, TheSliderLoadsOnlyWhenTheUserMovesIt) {
    ViewWorld world({1, 3});
    FFmpegVideoPlayerView view(*world.controller, nullptr);
    ASSERT_TRUE(world.showLoaded(view));
    QSlider& slider = *view.controlBar()->slider();
    EXPECT_EQ(slider.value(), 0);

    const int before = world.loads();
    world.controller->togglePlayPause();
    ASSERT_TRUE(world.controller->isPlaying());
    for (int i = 0; i < 5; ++i) {
        world.clock->advance(0.1);
        spin(std::chrono::milliseconds(120)); // the controller's clock ticks
    }
    EXPECT_GT(world.controller->position(), 1.2);
    EXPECT_EQ(slider.value(), view.controlBar()->valueForSeconds(world.controller->position()));
    EXPECT_EQ(world.loads(), before) << "a clock tick must never load";
    EXPECT_EQ(view.controlBar()->playPauseButton()->accessibleName(), "Pause");

    // The slider moved by other means than a press (accessibility): a seek
    // that plays on.
    slider.setSliderDown(true);
    slider.setSliderPosition(slider.maximum() / 2);
    slider.setSliderDown(false);
    EXPECT_EQ(world.loads(), before + 1);
    EXPECT_TRUE(world.controller->isPlaying());
    EXPECT_NEAR(world.controller->position(), 2.0, 0.001);
    EXPECT_EQ(view.controlBar()->playPauseButton()->accessibleName(), "Pause");

    // A click on the groove pages toward it: also the user's.
    slider.triggerAction(QAbstractSlider::SliderPageStepAdd);
    EXPECT_EQ(world.loads(), before + 2);
    EXPECT_EQ(world.controller->range(), (VideoTrimRange{1, 3}));
}

// A press on the slider, moves with the button held, and the release, as the
// window system delivers them.
void press(QSlider& slider, int x) {
    QTest::mousePress(&slider, Qt::LeftButton, Qt::NoModifier, QPoint(x, slider.height() / 2));
}
void moveHeld(QSlider& slider, int x) {
    const QPointF at(x, slider.height() / 2);
    QMouseEvent move(QEvent::MouseMove, at, slider.mapToGlobal(at), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(&slider, &move);
}
void release(QSlider& slider, int x) {
    QTest::mouseRelease(&slider, Qt::LeftButton, Qt::NoModifier, QPoint(x, slider.height() / 2));
}

TEST(FFmpegVideoPlayerViewTest, AClickOrADragOnTheSliderSeeksAndPlaysOnOrStaysPausedAsBefore) {
    for (const bool playing : {true, false}) {
        for (const bool drag : {false, true}) {
            SCOPED_TRACE(std::string(playing ? "playing, " : "paused, ") +
                         (drag ? "drag" : "click"));
            ViewWorld world({1, 3});
            FFmpegVideoPlayerView view(*world.controller, nullptr);
            ASSERT_TRUE(world.showLoaded(view));
            PlayerControlBar& bar = *view.controlBar();
            QSlider& slider = *bar.slider();
            if (playing) {
                world.controller->togglePlayPause();
            }

            const int from = slider.width() / 4;
            const int to = slider.width() * 3 / 4;
            press(slider, drag ? from : to);
            if (drag) {
                EXPECT_FALSE(world.controller->isPlaying()) << "held, the picture stands";
                for (int x = from; x <= to; x += 20) {
                    moveHeld(slider, x);
                }
                moveHeld(slider, to);
                EXPECT_FALSE(view.isLoadingShown()) << "the picture follows, no spinner over it";
            }
            release(slider, to);

            EXPECT_EQ(world.controller->isPlaying(), playing);
            EXPECT_EQ(bar.playPauseButton()->accessibleName(), playing ? "Pause" : "Play");
            EXPECT_NEAR(world.controller->position(), bar.secondsForValue(slider.value()), 0.001);
            EXPECT_NEAR(world.controller->position(), 2.5, 0.1);
            world.controller->pause();
            ASSERT_TRUE(waitFor([&] { return !world.controller->isLoading(); }));
        }
    }
}

// Where the handle lets go at the range's end, the picture stays at the end:
// playing on from there would start again from the range's start. Each way
// the user puts the handle there: a click, a drag, a step by other means.
TEST(FFmpegVideoPlayerViewTest, AHandleLetGoAtTheRangeEndWhilePlayingStaysAtTheEnd) {
    const struct {
        const char* name;
        std::function<void(QSlider&)> toEnd;
    } ways[] = {
        {"click",
         [](QSlider& s) {
             press(s, s.width() - 1);
             release(s, s.width() - 1);
         }},
        {"drag",
         [](QSlider& s) {
             press(s, s.width() / 2);
             moveHeld(s, s.width() + 40); // past the groove's end
             release(s, s.width() + 40);
         }},
        {"step",
         [](QSlider& s) {
             s.setSliderDown(true);
             s.setSliderPosition(s.maximum());
             s.setSliderDown(false);
         }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        ViewWorld world({1, 3});
        FFmpegVideoPlayerView view(*world.controller, nullptr);
        ASSERT_TRUE(world.showLoaded(view));
        world.controller->togglePlayPause();
        ASSERT_TRUE(world.controller->isPlaying());

        way.toEnd(*view.controlBar()->slider());
        ASSERT_TRUE(waitFor([&] { return !world.controller->isLoading(); }));
        EXPECT_GT(world.controller->position(), 2.95) << "played again from the range's start";
        EXPECT_FALSE(world.controller->isPlaying());
        EXPECT_EQ(view.controlBar()->playPauseButton()->accessibleName(), "Play");
    }
}

// The pictures the renderer was given to show at once, in order.
std::vector<std::string> previews(const PlaybackLog& log) {
    std::vector<std::string> shown;
    for (const std::string& event : log.events) {
        if (event.starts_with("preview ")) {
            shown.push_back(event.substr(8));
        }
    }
    return shown;
}

// While the handle is held, the picture follows it the quick way: the key
// frame before each place at once, then the picture there, never the seek a
// load makes (a little before the place, showing only the exact picture).
// Whether it played before the press or not.
TEST(FFmpegVideoPlayerViewTest, ADragShowsTheKeyFrameBeforeTheHandleFirst) {
    for (const bool playing : {false, true}) {
        SCOPED_TRACE(playing ? "playing" : "paused");
        ViewWorld world({0, 4});
        // Key frames every two seconds: a seek lands on the one before.
        world.files.script.landing = [](const MediaScript&, double time) {
            return static_cast<std::size_t>(std::floor(time / 2 + 1e-9)) * 50;
        };
        FFmpegVideoPlayerView view(*world.controller, nullptr);
        ASSERT_TRUE(world.showLoaded(view));
        if (playing) {
            world.controller->togglePlayPause();
        }
        PlayerControlBar& bar = *view.controlBar();
        QSlider& slider = *bar.slider();
        const std::size_t seeksBefore = world.files.last()->seeks().size();
        const std::size_t shownBefore = previews(*world.log).size();

        press(slider, slider.width() * 3 / 8); // about 1.5 s
        const double first = bar.secondsForValue(slider.sliderPosition());
        ASSERT_TRUE(waitFor([&] { return !world.controller->isLoading(); }));
        moveHeld(slider, slider.width() * 7 / 8); // about 3.5 s
        const double second = bar.secondsForValue(slider.sliderPosition());
        ASSERT_TRUE(waitFor([&] { return !world.controller->isLoading(); }));
        ASSERT_GT(first, 1.0);
        ASSERT_LT(first, 2.0);
        ASSERT_GT(second, 3.0);

        const std::vector<double> seeks = world.files.last()->seeks();
        ASSERT_EQ(seeks.size(), seeksBefore + 2) << ::testing::PrintToString(seeks);
        EXPECT_NEAR(seeks[seeksBefore], first, 1e-9) << "the press sought before its place";
        EXPECT_NEAR(seeks[seeksBefore + 1], second, 1e-9) << "the move sought before its place";
        const std::vector<std::string> shown = previews(*world.log);
        ASSERT_GT(shown.size(), shownBefore + 1);
        const std::vector<std::string> atFirst(
            shown.begin() + static_cast<std::ptrdiff_t>(shownBefore), shown.end());
        EXPECT_EQ(atFirst.front(), "0.000") << "the key frame before the press";
        EXPECT_NE(std::find(atFirst.begin(), atFirst.end(), "2.000"), atFirst.end())
            << "the key frame before the move";
        release(slider, slider.width() * 7 / 8);
        world.controller->pause();
        ASSERT_TRUE(waitFor([&] { return !world.controller->isLoading(); }));
    }
}

TEST(FFmpegVideoPlayerViewTest, AFailureDisablesPlayAndShowsItsTextSelectable) {
    ViewWorld world;
    world.files.failure = "Could not open <b>media</b>: No such file.";
    FFmpegVideoPlayerView view(*world.controller, nullptr);
    view.show();
    view.appear();
    ASSERT_TRUE(waitFor([&] { return world.controller->errorMessage().has_value(); }));
    EXPECT_EQ(view.errorText().toStdString(), "Could not open <b>media</b>: No such file.");
    EXPECT_FALSE(view.controlBar()->playPauseButton()->isEnabled());
    EXPECT_FALSE(view.isLoadingShown());
    EXPECT_TRUE(view.controlBar()->slider()->isEnabled());

    world.files.failure.reset();
    view.controlBar()->slider()->triggerAction(QAbstractSlider::SliderPageStepAdd);
    EXPECT_TRUE(view.errorText().isEmpty()) << "a new load clears the failure";
    EXPECT_TRUE(view.controlBar()->playPauseButton()->isEnabled());
    // The reader opens on a worker: let that finish before the opener goes.
    ASSERT_TRUE(
        waitFor([&] { return world.files.count() == 1 && !world.controller->isLoading(); }));
}

// The spinner shows over the dark media canvas: its leading spoke is white,
// not the grey of secondary text.
TEST(FFmpegVideoPlayerViewTest, TheLoadingSpinnerIsWhite) {
    ViewWorld world;
    FFmpegVideoPlayerView view(*world.controller, nullptr);
    auto* spinner = view.findChild<Spinner*>();
    ASSERT_NE(spinner, nullptr);
    QImage spokes(spinner->sizeHint(), QImage::Format_ARGB32);
    spokes.fill(Qt::black);
    spinner->resize(spinner->sizeHint());
    spinner->render(&spokes, QPoint(), QRegion(), QWidget::DrawChildren);
    int brightest = 0;
    for (int y = 0; y < spokes.height(); ++y) {
        for (int x = 0; x < spokes.width(); ++x) {
            const QColor pixel = spokes.pixelColor(x, y);
            brightest = std::max(brightest, std::min({pixel.red(), pixel.green(), pixel.blue()}));
        }
    }
    EXPECT_GE(brightest, 245);
}

TEST(PlayerPictureLayoutTest, AQuarterTurnSwapsTheBoundsAndAHalfTurnDoesNot) {
    const struct {
        double degrees;
        QSizeF bounds;
    } cases[] = {
        {0, {400, 300}},   {90, {300, 400}}, {180, {400, 300}}, {270, {300, 400}},
        {-90, {300, 400}}, {30, {400, 300}}, {60, {300, 400}},
    };
    for (const auto& c : cases) {
        const auto layout = platform::PlayerPictureLayout::forView({400, 300}, c.degrees);
        EXPECT_EQ(layout.bounds, c.bounds) << c.degrees;
        EXPECT_EQ(layout.centre, QPointF(200, 150)) << c.degrees;
        EXPECT_EQ(layout.rotationDegrees, c.degrees);
    }
    // A 16:9 picture in a sideways 400 x 300 view: fitted into 300 x 400.
    const auto sideways = platform::PlayerPictureLayout::forView({400, 300}, 90);
    EXPECT_EQ(sideways.fitted({1920, 1080}), QRectF(-150, -84.375, 300, 168.75));
}

// A frame whose top half is white and bottom half black.
std::shared_ptr<const SampleBuffer> twoToneFrame(int width, int height) {
    auto pixels =
        platform::PixelBuffer::create(platform::PixelFormat::nv12FullRange, width, height);
    for (int y = 0; y < height; ++y) {
        std::fill_n(pixels->planeData(0) + y * pixels->bytesPerRow(0), width,
                    y < height / 2 ? 255 : 0);
    }
    for (int y = 0; y < pixels->planeHeight(1); ++y) {
        std::fill_n(pixels->planeData(1) + y * pixels->bytesPerRow(1), pixels->planeWidth(1) * 2,
                    128);
    }
    platform::SampleTimingInfo timing;
    timing.presentationTimeStamp = micros(0);
    timing.duration = micros(0.04);
    auto sample = SampleBuffer::video(std::move(pixels), timing);
    sample.displayImmediately = true;
    return std::make_shared<SampleBuffer>(std::move(sample));
}

TEST(PlayerPictureViewTest, AFrameTurnedAQuarterClockwisePaintsItsTopOnTheRight) {
    auto log = std::make_shared<PlaybackLog>();
    auto output = std::make_shared<platform::PlayerVideoOutput>(std::make_shared<ManualClock>(log));
    platform::PlayerPictureView view(*output);
    view.setCanvasColor(QColor(0, 0, 255));
    view.resize(200, 200);
    view.setRotationDegrees(90);
    view.show();
    output->enqueue(twoToneFrame(64, 32));
    ASSERT_TRUE(waitFor([&] { return !output->currentPicture().isNull(); }));

    const QImage shot = view.grab().toImage();
    const auto at = [&](int x, int y) { return QColor(shot.pixel(x, y)); };
    // Turned, the 2:1 picture stands 100 wide and 200 high in the middle.
    EXPECT_GT(at(130, 100).lightness(), 200) << "the top half, turned to the right";
    EXPECT_LT(at(70, 100).lightness(), 40) << "the bottom half, turned to the left";
    EXPECT_EQ(at(20, 100), QColor(0, 0, 255)) << "letterboxed on the canvas";
    EXPECT_EQ(at(180, 100), QColor(0, 0, 255));

    output->flushAndRemoveImage();
    EXPECT_TRUE(output->currentPicture().isNull());
}

TEST(PlayerVideoOutputTest, PicturesTakeTheDisplayShapeAndFitTheBoxWithoutGrowing) {
    auto log = std::make_shared<PlaybackLog>();
    platform::PlayerVideoOutput output(std::make_shared<ManualClock>(log));
    const struct {
        double aspect;
        QSize box;
        QSize picture;
    } cases[] = {
        {0, {}, {64, 48}},                   // stored shape, full size
        {12.0 / 11 * 64 / 48, {}, {70, 48}}, // anamorphic 12:11 pixels
        {0, {32, 32}, {32, 24}},             // fitted into a smaller view
        {0, {640, 480}, {64, 48}},           // never enlarged
    };
    double time = 0;
    for (const auto& c : cases) {
        output.setDisplayAspectRatio(c.aspect);
        output.setDisplayBox(c.box);
        auto sample = std::make_shared<SampleBuffer>(*videoSample(time += 1, 0.04, 64, 48));
        sample->displayImmediately = true;
        output.enqueue(sample);
        ASSERT_TRUE(waitFor([&] { return output.currentPictureTime() == time; }));
        EXPECT_EQ(output.currentPicture().size(), c.picture) << c.aspect;
    }
}

TEST(PlayerVideoOutputTest, FramesShowWhenTheClockReachesThemAndLateOnesAreSkipped) {
    auto log = std::make_shared<PlaybackLog>();
    auto clock = std::make_shared<ManualClock>(log);
    platform::PlayerVideoOutput output(clock);
    clock->setRate(1, micros(0));
    for (double t : {0.0, 0.04, 0.08, 0.12}) {
        output.enqueue(videoSample(t, 0.04));
    }
    ASSERT_TRUE(waitFor([&] { return output.currentPictureTime() == 0.0; }));
    // Every frame is ready before the clock moves (on a slow machine the
    // frame at 0.08 could still be converting, and 0.04 would show late).
    ASSERT_TRUE(waitFor([&] { return output.statistics().converted == 4; }));
    EXPECT_EQ(output.currentPictureTime(), 0.0) << "the next frame's time has not come";
    clock->advance(0.09);
    ASSERT_TRUE(waitFor([&] { return output.currentPictureTime() == 0.08; }));
    EXPECT_EQ(output.statistics().skipped, 1);
    output.flush();
    EXPECT_EQ(output.currentPictureTime(), 0.08) << "a flush keeps the picture";
    clock->advance(1);
    spin(std::chrono::milliseconds(30));
    EXPECT_EQ(output.currentPictureTime(), 0.08) << "flushed frames never show";
}

} // namespace
} // namespace corvane
