/*
 * Tests how VideoTrimTimeline loads its strip of sixteen cell pictures and its frame navigator,
 * and how it paints them. Most tests build it over FakeSources, which records each strip and
 * navigator request with its stop token and callback, so a test can answer by hand, late or out of
 * order. The rest build it without fakes on clips that ffmpeg writes through cachedFFmpegOutput
 * and wait with QTRY for the real loads. Together they check that only the newest request's
 * answers are kept, that a new video stops the old loads, and that every cell ends as a picture or
 * a failure.
 */
#include "TrimTimelineFakes.h"
#include "Corvane/editors/trim/TrimTimelineGeometry.h"
#include "Corvane/editors/trim/TrimTimelineSources.h"
#include "CorvaneKit/video/FFmpegMediaReader.h"
#include "tests/ffshim/MediaFixtures.h"
#include "tests/support/OpenFiles.h"

#include <QSignalSpy>
#include <QThreadPool>
#include <QTest>
#include <gtest/gtest.h>
#include <atomic>
#include <limits>

namespace corvane {
namespace {

using testing::FakeFrameNavigator;
using testing::FakeSources;

// Builds a 25 fps, 16:9 video description for the fake-backed tests; only the path and duration
// change between calls.
TrimTimelineVideo videoAt(const std::filesystem::path& url, double duration = 10) {
    return {.url = url, .duration = duration, .frameRate = 25, .frameAspect = 16.0 / 9};
}

// Stands in for a decoded cell; the tests count cells and never look at these pixels.
QImage picture() {
    QImage image(24, 16, QImage::Format_RGB32);
    image.fill(Qt::red);
    return image;
}

// With a 16 s video each of the sixteen cells spans 1 s, so the requested times are cell centres:
// cell 0 at 0.5 and cell 15 at 15.5.
TEST(TrimTimelineLoadingTest, CellsFillAsTheyArriveAndFailuresShowInPlace) {
    FakeSources fakes;
    VideoTrimTimeline timeline(fakes.sources());
    timeline.setVideo(videoAt("/videos/a.mp4", 16));
    ASSERT_EQ(fakes.stripRequests.size(), 1u);
    const auto& request = fakes.stripRequests.front();
    ASSERT_EQ(request.times.size(), 16u);
    EXPECT_DOUBLE_EQ(request.times[0], 0.5);
    EXPECT_DOUBLE_EQ(request.times[15], 15.5);
    // A picture fills cell 0, an empty optional marks cell 1 as failed, and index 99 lies outside
    // the sixteen cells, so it is expected to change nothing.
    request.cell(0, picture());
    request.cell(1, std::nullopt);
    request.cell(99, picture()); // not a cell
    EXPECT_EQ(timeline.stripImages().size(), 1u);
    EXPECT_EQ(timeline.failedCells(), std::set<int>{1});
    // Changing only the range or playhead keeps the strip.
    timeline.setVideo(videoAt("/videos/a.mp4", 16));
    // Setting the same path and duration again must not start a second strip load.
    EXPECT_EQ(fakes.stripRequests.size(), 1u);
}

TEST(TrimTimelineLoadingTest, ANewVideoDropsTheOldOnesPicturesAndNavigator) {
    FakeSources fakes;
    VideoTrimTimeline timeline(fakes.sources());
    timeline.setVideo(videoAt("/videos/a.mp4"));
    // The fake navigator is handed over through the request's callback, just as a finished
    // background load would do it.
    fakes.navigatorRequests[0].done(std::make_shared<FakeFrameNavigator>(10));
    ASSERT_NE(timeline.navigator(), nullptr);
    fakes.stripRequests[0].cell(0, picture());

    // Switching files must clear the pictures and the navigator and raise stop on both earlier
    // tokens, so their workers can give up early.
    timeline.setVideo(videoAt("/videos/b.mkv"));
    // The earlier video's navigator must not answer for this one.
    EXPECT_EQ(timeline.navigator(), nullptr);
    EXPECT_TRUE(timeline.stripImages().empty());
    EXPECT_TRUE(fakes.stripRequests[0].token.stop_requested());
    EXPECT_TRUE(fakes.navigatorRequests[0].token.stop_requested());
    // The a.mp4 request can still call back after the switch; its picture must be dropped and not
    // land in b.mkv's strip.
    fakes.stripRequests[0].cell(1, picture()); // late, for a.mp4
    EXPECT_TRUE(timeline.stripImages().empty());

    const auto forB = std::make_shared<FakeFrameNavigator>(10);
    timeline.setVideo(videoAt("/videos/c.mp4"));
    timeline.setVideo(videoAt("/videos/b.mkv"));
    // Four requests were made in order: a, b, c, then b again. Only index 3 belongs to the current
    // load.
    ASSERT_EQ(fakes.navigatorRequests.size(), 4u);
    fakes.navigatorRequests[3].done(forB);
    EXPECT_EQ(timeline.navigator(), forB);
    // Navigators made for earlier videos arrive late and are refused.
    fakes.navigatorRequests[1].done(std::make_shared<FakeFrameNavigator>(10));
    fakes.navigatorRequests[2].done(nullptr);
    EXPECT_EQ(timeline.navigator(), forB);
}

// Zero, negative, NaN and infinite durations give no usable cell times, so no strip is requested
// and all sixteen cells are marked failed at once.
TEST(TrimTimelineLoadingTest, ADurationThatCannotBeDrawnFailsEveryCell) {
    for (const double duration : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN(),
                                  std::numeric_limits<double>::infinity()}) {
        FakeSources fakes;
        VideoTrimTimeline timeline(fakes.sources());
        // A real width gives the geometry something to divide, so a bad duration could turn
        // positions into NaN or infinity.
        timeline.resize(724, timeline.sizeHint().height());
        timeline.setVideo(videoAt("/videos/a.mp4", duration));
        EXPECT_TRUE(fakes.stripRequests.empty()) << duration;
        EXPECT_EQ(timeline.failedCells().size(), 16u) << duration;
        // Positions stay finite.
        EXPECT_TRUE(std::isfinite(timeline.xPosition(0))) << duration;
        // grab() runs a full paint, so the fallback state is drawn as well as computed.
        timeline.grab(); // paints without a fault
    }
}

// Every cell gets a white picture, so any dark pixel in the strip can only come from the shading
// outside the range.
TEST(TrimTimelineLoadingTest, PaintsShadesOutsideTheRangeAndThePlayheadFlag) {
    FakeSources fakes;
    VideoTrimTimeline timeline(fakes.sources());
    timeline.resize(724, timeline.sizeHint().height());
    timeline.setVideo(videoAt("/videos/a.mp4", 10));
    for (int index = 0; index < 16; ++index) {
        QImage white(24, 16, QImage::Format_RGB32);
        white.fill(Qt::white);
        fakes.stripRequests[0].cell(index, white);
    }
    timeline.setRange({2, 5});
    // 12 s is past the 10 s video, yet the flag shows it unchanged; only negative times are
    // clamped, as the -3 case below shows.
    timeline.setPlayheadSeconds(12);
    // These two values fit a linear map of 70 px per second starting at x = 12: 12 + 2·70 = 152
    // and 12 + 5·70 = 362, so 10 s spans 700 of the 724 px.
    EXPECT_EQ(timeline.handleLineX(TrimHandle::start), 152);
    EXPECT_EQ(timeline.handleLineX(TrimHandle::end), 362);
    EXPECT_EQ(timeline.playheadFlagText(), "00:00:12.000");
    const QImage image = timeline.grab().toImage();
    // Samples row y = 54 in widget coordinates and scales both axes to the grabbed image, which
    // can be larger than the widget on a high-density screen.
    const auto lightness = [&](int x) {
        return image.pixelColor(x * image.width() / timeline.width(),
                                (22 + 32) * image.height() / timeline.height())
            .lightness();
    };
    // x 100 lies before the start line at 152, x 250 between the lines, and x 500 after the end
    // line at 362.
    EXPECT_LT(lightness(100), 128); // shaded before the start
    EXPECT_GT(lightness(250), 200); // kept
    EXPECT_LT(lightness(500), 128); // shaded after the end
    timeline.setPlayheadSeconds(-3);
    EXPECT_EQ(timeline.playheadFlagText(), "00:00:00.000");
    timeline.setPlayheadSeconds(std::nullopt);
    EXPECT_TRUE(timeline.playheadFlagText().isEmpty());
}

// Encodes a 2 s, 25 fps H.264 test pattern with a keyframe every 10 frames, then checks an MP4, an
// MKV and an upper-case .MKV name.
TEST(TrimTimelineLoadingTest, RealFilesFillSixteenCellsAndGetANavigator) {
    const std::vector<std::string> picture{"-f", "lavfi", "-i",
                                           "testsrc=size=192x108:rate=25:duration=2", "-pix_fmt",
                                           "yuv420p", "-c:v", "libx264", "-g", "10"};
    for (const std::string name : {"clip.mp4", "clip.mkv", "clip.MKV"}) {
        std::vector<std::string> arguments = picture;
        // The upper-case name also gets an explicit matroska output format, so the container does
        // not depend on how the extension is recognised.
        if (name.ends_with("MKV")) {
            arguments.insert(arguments.end(), {"-f", "matroska"});
        }
        const std::filesystem::path file = testing::cachedFFmpegOutput(name, arguments);
        // Built without fakes, so the strip and navigator come from real decoding on background
        // work.
        VideoTrimTimeline timeline;
        timeline.resize(724, timeline.sizeHint().height());
        timeline.setVideo({.url = file, .duration = 2, .frameRate = 25, .frameAspect = 16.0 / 9});
        QTRY_COMPARE_WITH_TIMEOUT(timeline.stripImages().size(), std::size_t{16}, 60000);
        EXPECT_TRUE(timeline.failedCells().empty()) << name;
        // Cells are scaled down for the strip, so a 192 px wide frame is expected to come back no
        // wider than 240 px.
        EXPECT_LE(timeline.stripImages().at(0).width(), 240) << name;
        QTRY_VERIFY_WITH_TIMEOUT(timeline.navigator() != nullptr, 60000);
        // The navigator's last frame must end exactly at the 2 s duration that was passed in.
        EXPECT_NEAR(timeline.navigator()->endTime(timeline.navigator()->lastFrame()), 2, 1e-9);
    }
}

// A text file with a video extension must fail all sixteen cells and deliver no pictures,
// whichever container its extension suggests.
TEST(TrimTimelineLoadingTest, AFileThatCannotBeReadFailsEveryCell) {
    testsupport::TempDir folder;
    for (const char* name : {"broken.mkv", "broken.mp4"}) {
        const std::filesystem::path file = folder.path() / name;
        testing::writeText(file, "not a video at all");
        VideoTrimTimeline timeline;
        timeline.setVideo({.url = file, .duration = 2, .frameRate = 25});
        QTRY_COMPARE_WITH_TIMEOUT(timeline.failedCells().size(), std::size_t{16}, 60000);
        EXPECT_TRUE(timeline.stripImages().empty());
    }
}

TEST(TrimTimelineLoadingTest, AwkwardFilesEndInAStateThePartsKnow) {
    struct Case {
        std::string name;
        std::vector<std::string> arguments;
        // A share below 1 means the encoded file is copied and cut to that share of its bytes
        // before it is loaded.
        double truncateTo = 1; // share of the file kept
    };
    const std::vector<std::string> source{"-f", "lavfi", "-i",
                                          "testsrc=size=160x90:rate=25:duration=4", "-pix_fmt",
                                          "yuv420p", "-c:v", "libx264", "-g", "25"};
    const auto with = [&](std::vector<std::string> extra) {
        std::vector<std::string> arguments = source;
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return arguments;
    };
    // In order: a clip of two frames at 25 fps, a single frame, variable timing (the first 50
    // frames 0.02 s apart, later ones 0.06 s apart), video shifted by 0.033 s, an MP4 shifted by
    // 0.5 s, and an MKV cut in half.
    const std::vector<Case> cases{
        {"short.mp4", with({"-t", "0.08"})},
        {"single.mp4", with({"-frames:v", "1"})},
        {"variable.mkv", with({"-vf", "setpts='if(lt(N,50),N*0.02,N*0.06)/TB'", "-fps_mode",
                               "vfr"})},
        {"late.mkv", with({"-output_ts_offset", "0.033"})},
        {"editlist.mp4", with({"-output_ts_offset", "0.5"})},
        {"truncated.mkv", with({}), 0.5},
    };
    testsupport::TempDir folder;
    for (const Case& c : cases) {
        std::filesystem::path file = testing::cachedFFmpegOutput(c.name, c.arguments);
        // The cut is made on a copy in the temp folder, so the cached encoder output stays whole
        // for other tests.
        if (c.truncateTo < 1) {
            const std::filesystem::path cut = folder.path() / c.name;
            std::filesystem::copy_file(file, cut);
            std::filesystem::resize_file(
                cut, static_cast<std::uintmax_t>(static_cast<double>(std::filesystem::file_size(cut)) *
                                                 c.truncateTo));
            file = cut;
        }
        // Takes the duration from the media reader itself, so the timeline is checked against the
        // duration the rest of the app would see.
        const auto reader = FFmpegMediaReader::open(
            file, {.decode = false, .decodeAudio = false, .decodeVideo = true}, {});
        const double duration = reader->descriptor().durationSeconds();
        VideoTrimTimeline timeline;
        timeline.resize(724, timeline.sizeHint().height());
        timeline.setVideo({.url = file, .duration = duration, .frameRate = 25});
        timeline.setRange({0, duration});
        // A cell can end as a picture or a failure, so the test waits until the two counts
        // together cover all sixteen.
        QTRY_COMPARE_WITH_TIMEOUT(timeline.stripImages().size() + timeline.failedCells().size(),
                                  std::size_t{16}, 60000);
        // Waits for the navigator load to settle; it can settle with no navigator, which the
        // branch below allows.
        QTRY_VERIFY_WITH_TIMEOUT(!timeline.isNavigatorPending(), 60000);
        // Half a file must still give pictures for its intact part and failures for the cut part.
        if (c.truncateTo < 1) {
            EXPECT_FALSE(timeline.failedCells().empty()) << c.name;
            EXPECT_FALSE(timeline.stripImages().empty()) << c.name;
        } else {
            EXPECT_TRUE(timeline.failedCells().empty()) << c.name;
        }
        if (const auto& navigator = timeline.navigator()) {
            // The file's first frame starts the trim, its last frame ends it.
            EXPECT_EQ(navigator->startTime(navigator->firstFrame()), 0) << c.name;
            EXPECT_NEAR(navigator->endTime(navigator->lastFrame()), duration, 1e-9) << c.name;
            // Snapping the end handle is asynchronous; the end must never land past the reader's
            // duration.
            timeline.snapHandleToFrame(TrimHandle::end);
            QTRY_VERIFY_WITH_TIMEOUT(!timeline.isNavigating(), 60000);
            EXPECT_LE(timeline.range().endSeconds, duration) << c.name;
        }
        timeline.grab();
    }
}

// Calls the file-backed strip loader directly and stops it from inside the cell callback, as the
// timeline does on close.
TEST(TrimTimelineLoadingTest, AStripStoppedHalfwayLetsGoOfItsFileAndWorker) {
    const std::vector<std::string> picture{
        "-f",       "lavfi",   "-i",   "testsrc=size=192x108:rate=25:duration=4",
        "-pix_fmt", "yuv420p", "-c:v", "libx264",
        "-g",       "25",      "-bf",  "2"};
    for (const std::string name : {"strip.mp4", "strip.mkv"}) {
        SCOPED_TRACE(name);
        const std::filesystem::path file = testing::cachedFFmpegOutput(name, picture);
        std::stop_source stop;
        std::atomic<int> cells = 0;
        std::atomic<int> openWhileDrawing = 0;
        TrimTimelineSources::files().loadStrip(
            {.url = file, .duration = 4, .frameRate = 25},
            trimStripCellTimes(4, TrimTimelineMetrics::frameCount), stop.get_token(),
            [&](int index, std::optional<QImage>) {
                ++cells;
                if (index == 3) {
                    // Counted while cell 3 is delivered, to show that the file is really held open
                    // during the load.
                    openWhileDrawing = testsupport::openDescriptorsOn(file);
                }
                if (index == 7) {
                    stop.request_stop(); // as the timeline does when its window closes
                }
            });
        // The strip work runs on the global thread pool, so waiting for the pool means the worker
        // has returned.
        ASSERT_TRUE(QThreadPool::globalInstance()->waitForDone(60000));
        // Stop is requested while cell 7 is delivered, so eight callbacks (cells 0 to 7) mean
        // nothing is delivered after the token stops.
        EXPECT_EQ(cells, 8);
        EXPECT_GE(openWhileDrawing, 1);
        // Once the worker is done, no descriptor may stay open on the file.
        EXPECT_EQ(testsupport::openDescriptorsOn(file), 0);
    }
}

TEST(TrimTimelineLoadingTest, ClosingMidLoadIsSafe) {
    const std::filesystem::path file = testing::cachedFFmpegOutput(
        "clip.mkv", {"-f", "lavfi", "-i", "testsrc=size=192x108:rate=25:duration=2", "-pix_fmt",
                     "yuv420p", "-c:v", "libx264", "-g", "10"});
    // Destroys the timeline after 0, 5 and 10 ms, so the loads are cut off at different stages.
    for (int attempt = 0; attempt < 3; ++attempt) {
        auto timeline = std::make_unique<VideoTrimTimeline>();
        timeline->setVideo({.url = file, .duration = 2, .frameRate = 25});
        QTest::qWait(attempt * 5);
        timeline.reset();
    }
    // Gives the background work time to answer after every timeline is gone; the test passes if
    // nothing crashes.
    QTest::qWait(50); // late answers find no timeline
}

} // namespace
} // namespace corvane
