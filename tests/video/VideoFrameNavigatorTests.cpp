#include "CorvaneKit/core/CorvaneError.h"
#include "CorvaneKit/platform/foundation/Cancellation.h"
#include "CorvaneKit/video/FFmpegMediaError.h"
#include "CorvaneKit/video/VideoFrameNavigator.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <optional>

namespace corvane {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();

std::vector<double> startsOf(const VideoFrameWindow& window) {
    std::vector<double> starts;
    for (const VideoFrame& frame : window.frames) {
        starts.push_back(frame.seconds);
    }
    return starts;
}

void expectStarts(const VideoFrameWindow& window, const std::vector<double>& expected) {
    const auto actual = startsOf(window);
    ASSERT_EQ(actual.size(), expected.size()) << ::testing::PrintToString(actual);
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_NEAR(actual[i], expected[i], 1e-9) << "frame " << i;
    }
}

// A scripted frame list that counts how often it is asked.
class ListedFrames final : public VideoFrameSource {
public:
    explicit ListedFrames(std::vector<VideoFrame> frames) : frames_(std::move(frames)) {}

    std::vector<VideoFrame> frames(double lower, double upper, std::stop_token) override {
        ++listings;
        if (failure) {
            throw FFmpegMediaError(*failure);
        }
        std::vector<VideoFrame> meeting;
        for (const VideoFrame& frame : frames_) {
            if (frame.seconds < upper && frame.seconds + frame.duration > lower) {
                meeting.push_back(frame);
            }
        }
        return meeting;
    }

    int listings = 0;
    std::optional<std::string> failure;

private:
    std::vector<VideoFrame> frames_;
};

// Frames every `step` from `from` until `to`, a key frame every `keyEvery`.
std::vector<VideoFrame> regularFrames(double from, double to, double step, int keyEvery = 12) {
    std::vector<VideoFrame> frames;
    for (int i = 0; from + i * step < to - 1e-9; ++i) {
        frames.push_back(VideoFrame{from + i * step, step, i % keyEvery == 0});
    }
    return frames;
}

std::unique_ptr<VideoFrameNavigator> gridNavigator(double duration, double rate) {
    return VideoFrameNavigator::create("/videos/clip.mov", duration, rate, nullptr, {});
}

TEST(VideoFrameNavigatorTest, WithoutExactFramesTheGridAtTheNominalRateIsUsed) {
    const auto navigator = gridNavigator(10, 25);
    EXPECT_FALSE(navigator->hasExactFrameTimes());
    EXPECT_DOUBLE_EQ(navigator->nominalFrameDuration(), 0.04);
    EXPECT_EQ(navigator->firstFrame(), (VideoFrame{0, 0.04, false}));
    EXPECT_NEAR(navigator->lastFrame().seconds, 9.96, 1e-9);

    struct Row {
        const char* name;
        double time;
        std::size_t before;
        std::size_t after;
        std::vector<double> starts;
        std::size_t anchor;
    };
    const Row rows[] = {
        {"middle", 5.01, 2, 2, {4.92, 4.96, 5.0, 5.04, 5.08}, 2},
        {"before the start is clamped to 0", -3, 2, 2, {0, 0.04, 0.08}, 0},
        {"past the end is clamped to the end", 99, 2, 2, {9.88, 9.92, 9.96}, 2},
        {"lopsided", 5.01, 0, 3, {5.0, 5.04, 5.08, 5.12}, 0},
        {"not a number counts as 0", nan, 1, 1, {0, 0.04}, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto window = navigator->window(row.time, row.before, row.after, {});
        ASSERT_TRUE(window.has_value());
        expectStarts(*window, row.starts);
        EXPECT_EQ(window->anchor, row.anchor);
    }
}

TEST(VideoFrameNavigatorTest, GridFramesAreClippedToTheFileAndRatesWithoutMeaningUseThirty) {
    const auto clipped = gridNavigator(10.01, 25);
    EXPECT_NEAR(clipped->lastFrame().seconds, 10.0, 1e-9);
    EXPECT_NEAR(clipped->lastFrame().duration, 0.01, 1e-9);

    for (double rate : {0.0, -5.0, nan, std::numeric_limits<double>::infinity()}) {
        EXPECT_DOUBLE_EQ(gridNavigator(10, rate)->nominalFrameDuration(), 1.0 / 30) << rate;
    }
}

TEST(VideoFrameNavigatorTest, DurationsWithoutMeaningAreRefused) {
    for (double duration : {0.0, -1.0, nan, std::numeric_limits<double>::infinity()}) {
        try {
            gridNavigator(duration, 25);
            ADD_FAILURE() << duration;
        } catch (const CorvaneError& error) {
            EXPECT_EQ(error.errorCase(), CorvaneError::Case::unsupportedVideo);
            EXPECT_EQ(error.url(), "/videos/clip.mov");
        }
    }
}

TEST(VideoFrameNavigatorTest, TrimTimesSnapToTheFileAtTheFirstAndLastFrame) {
    // The first frame starts late; the last one ends before the file does.
    auto frames = regularFrames(0.033, 9.9, 0.04);
    auto source = std::make_shared<ListedFrames>(frames);
    const auto navigator = VideoFrameNavigator::create("/videos/late.mkv", 10, 25, source, {});
    EXPECT_TRUE(navigator->hasExactFrameTimes());
    EXPECT_DOUBLE_EQ(navigator->firstFrame().seconds, 0.033);
    EXPECT_DOUBLE_EQ(navigator->lastFrame().seconds, frames.back().seconds);

    const auto window = navigator->window(0, 0, 2, {});
    ASSERT_TRUE(window.has_value());
    EXPECT_EQ(window->anchor, 0U) << "time 0 lies before the first frame";
    EXPECT_DOUBLE_EQ(window->frames[0].seconds, 0.033);

    EXPECT_EQ(navigator->startTime(frames[0]), 0);
    EXPECT_DOUBLE_EQ(navigator->startTime(frames[1]), frames[1].seconds);
    EXPECT_EQ(navigator->endTime(frames.back()), 10);
    EXPECT_DOUBLE_EQ(navigator->endTime(frames[10]), frames[10].seconds + 0.04);
    EXPECT_EQ(navigator->endTime(VideoFrame{9.99, 1, false}), 10);
}

TEST(VideoFrameNavigatorTest, AWindowInsideTheLastListingIsCutWithoutListingAgain) {
    auto source = std::make_shared<ListedFrames>(regularFrames(0, 60, 0.04));
    const auto navigator = VideoFrameNavigator::create("/videos/a.mkv", 60, 25, source, {});
    const int afterCreation = source->listings;

    ASSERT_TRUE(navigator->window(30.01, 3, 3, {}).has_value());
    EXPECT_EQ(source->listings, afterCreation + 1);

    const auto inside = navigator->window(30.05, 1, 1, {});
    ASSERT_TRUE(inside.has_value());
    EXPECT_EQ(source->listings, afterCreation + 1) << "served from the listing";
    expectStarts(*inside, {30.0, 30.04, 30.08});
    EXPECT_EQ(inside->anchor, 1U);

    ASSERT_TRUE(navigator->window(45.01, 3, 3, {}).has_value());
    EXPECT_EQ(source->listings, afterCreation + 2);
    ASSERT_TRUE(navigator->window(30.05, 1, 1, {}).has_value());
    EXPECT_EQ(source->listings, afterCreation + 3) << "the newer listing replaced the old";
}

TEST(VideoFrameNavigatorTest, ListingsWidenUntilTheyHoldEnoughFrames) {
    // Sparse frames: one every 2 s, so the first listings around 31 s are too narrow.
    auto source = std::make_shared<ListedFrames>(regularFrames(0, 60, 2.0, 1));
    const auto navigator = VideoFrameNavigator::create("/videos/b.mkv", 60, 25, source, {});
    source->listings = 0;
    const auto window = navigator->window(31, 2, 2, {});
    ASSERT_TRUE(window.has_value());
    expectStarts(*window, {26, 28, 30, 32, 34});
    EXPECT_EQ(window->anchor, 2U);
    EXPECT_GT(source->listings, 1);
}

TEST(VideoFrameNavigatorTest, AFileWithoutFramesFailsAfterAtMostSixteenListings) {
    auto source = std::make_shared<ListedFrames>(std::vector<VideoFrame>{});
    try {
        VideoFrameNavigator::create("/videos/empty.mkv", 1e9, 25, source, {});
        ADD_FAILURE() << "created";
    } catch (const CorvaneError& error) {
        EXPECT_EQ(error.errorCase(), CorvaneError::Case::unsupportedVideo);
    }
    EXPECT_EQ(source->listings, 16);
}

TEST(VideoFrameNavigatorTest, ListingFailuresReachTheCaller) {
    auto source = std::make_shared<ListedFrames>(regularFrames(0, 10, 0.04));
    const auto navigator = VideoFrameNavigator::create("/videos/c.mkv", 10, 25, source, {});
    source->failure = "Could not read video frames: Input/output error.";
    try {
        navigator->window(5, 1, 1, {});
        ADD_FAILURE() << "listed";
    } catch (const FFmpegMediaError& error) {
        EXPECT_STREQ(error.what(), "Could not read video frames: Input/output error.");
    }

    std::stop_source stop;
    stop.request_stop();
    source->failure.reset();
    EXPECT_THROW(navigator->window(7, 1, 1, stop.get_token()), platform::CancellationError);
}

} // namespace
} // namespace corvane
