#include "CorvaneKit/platform/foundation/Cancellation.h"
#include "CorvaneKit/platform/media/AssetImageGenerator.h"
#include "tests/ffshim/MediaFixtures.h"
#include "tests/support/OpenFiles.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <memory>
#include <optional>
#include <stop_token>

namespace corvane::platform {
namespace {

using namespace corvane::testing;

// Every frame is flat grey with luma 16 + 2 x its number, so a picture tells
// which frame it is. Key frames every 25 frames, two B-frames between
// references, quality high enough that no frame borrows its neighbour's grey.
std::vector<std::string> numberedFrames(const std::string& duration,
                                        const std::string& extraFilter = "") {
    return {"-f",           "lavfi",
            "-i",           "color=c=black:s=64x48:r=25:d=" + duration,
            "-vf",          "geq=lum='16+2*N':cb=128:cr=128" + extraFilter,
            "-pix_fmt",     "yuv420p",
            "-c:v",         "libx264",
            "-crf",         "1",
            "-bf",          "2",
            "-x264-params", "keyint=25:min-keyint=25:scenecut=0:bframes=2:b-adapt=0"};
}

std::vector<std::string> plus(std::vector<std::string> arguments,
                              const std::vector<std::string>& extra) {
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return arguments;
}

// The frame number a picture shows: its grey decoded back from video range.
int frameNumber(const RGBAImage& picture) {
    const std::uint8_t grey = picture.pixel(picture.width / 2, picture.height / 2)[1];
    return static_cast<int>(std::lround(grey * 219.0 / 255.0 / 2.0));
}

constexpr double unlimited = std::numeric_limits<double>::infinity();

struct Tolerance {
    double before;
    double after;
};

MediaTime toleranceTime(double seconds) {
    return std::isinf(seconds) ? MediaTime::positiveInfinity()
                               : MediaTime::fromSeconds(seconds, 600);
}

std::unique_ptr<AssetImageGenerator> generatorFor(const std::filesystem::path& file,
                                                  Tolerance tolerance) {
    auto generator = std::make_unique<AssetImageGenerator>(Asset::load(file, {}));
    generator->maximumSize = {32, 32};
    generator->requestedTimeToleranceBefore = toleranceTime(tolerance.before);
    generator->requestedTimeToleranceAfter = toleranceTime(tolerance.after);
    return generator;
}

struct Case {
    double time;
    Tolerance tolerance;
    int frame;                          // the frame the picture shows
    std::optional<double> keyTime = {}; // a key frame: its own time
};

// Each case asked on its own (image) and all of a tolerance in one batch
// (images, in the order given); a key frame's picture must also be the very
// picture the exact decode of that key frame gives.
void expectPictures(const std::filesystem::path& file, const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(file.filename().string() + " at " + std::to_string(c.time) + " before " +
                     std::to_string(c.tolerance.before) + " after " +
                     std::to_string(c.tolerance.after));
        const auto generator = generatorFor(file, c.tolerance);
        const MediaTime time = MediaTime::fromSeconds(c.time, 600);
        const auto single = generator->image(time, {});
        ASSERT_TRUE(single);
        EXPECT_EQ(frameNumber(*single), c.frame);
        std::vector<MediaTime> batchTimes;
        for (const Case& other : cases) {
            if (other.tolerance.before == c.tolerance.before &&
                other.tolerance.after == c.tolerance.after) {
                batchTimes.push_back(MediaTime::fromSeconds(other.time, 600));
            }
        }
        bool found = false;
        for (const GeneratedImage& result : generator->images(batchTimes, {})) {
            if (result.requestedTime == time) {
                ASSERT_TRUE(result.image);
                EXPECT_EQ(*result.image, *single);
                found = true;
            }
        }
        EXPECT_TRUE(found);
        if (c.keyTime) {
            const auto exact = generatorFor(file, {0, 0});
            EXPECT_EQ(*exact->image(MediaTime::fromSeconds(*c.keyTime, 600), {}), *single);
        }
    }
}

// Key frames at 0, 1, 2 and 3 s of a 4-second file with B-frames.
const std::vector<Case> fourSecondCases{
    {0.3, {unlimited, unlimited}, 0, 0.0},
    {1.2, {unlimited, unlimited}, 25, 1.0},
    {1.7, {unlimited, unlimited}, 50, 2.0},  // the key frame after is nearer
    {2.5, {unlimited, unlimited}, 50, 2.0},  // as near: the earlier
    {3.9, {unlimited, unlimited}, 75, 3.0},  // no key frame after
    {10.0, {unlimited, unlimited}, 75, 3.0}, // past the end
    {1.2, {0, 0}, 30},
    {1.7, {0, 0}, 42},
    {10.0, {0, 0}, 99},
    {1.2, {0.3, 0}, 25, 1.0},
    {1.7, {0, 0.5}, 50, 2.0},
    {1.2, {0, 0.1}, 30}, // no key frame within: the exact frame
    {1.5, {0.2, 0.2}, 37},
};

TEST(AssetImageGeneratorTolerance, KeyFramesWithinTheTolerancesExactFramesWithout) {
    const std::filesystem::path mp4 = cachedFFmpegOutput("keys.mp4", numberedFrames("4"));
    const std::filesystem::path mov = cachedFFmpegOutput("keys.mov", numberedFrames("4"));
    expectPictures(mp4, fourSecondCases);
    expectPictures(mov, fourSecondCases);
}

TEST(AssetImageGeneratorTolerance, AwkwardFiles) {
    // One key frame in four seconds.
    const auto oneKey = cachedFFmpegOutput(
        "one-key.mp4", plus(numberedFrames("4"), {"-g", "1000", "-x264-params",
                                                  "keyint=1000:scenecut=0:bframes=2:b-adapt=0"}));
    expectPictures(oneKey, {{3.5, {unlimited, unlimited}, 0, 0.0}, {3.5, {0, 0}, 87}});
    // 25 frames a second for 2 s, then 8⅓: key frames at 0, 1, 2 and 5 s.
    const auto variable = cachedFFmpegOutput(
        "variable.mp4", plus(numberedFrames("4", ",setpts='if(lt(N,50),N*0.04,2+(N-50)*0.12)/TB'"),
                             {"-fps_mode", "vfr"}));
    expectPictures(variable, {{3.4, {unlimited, unlimited}, 50, 2.0},
                              {3.6, {unlimited, unlimited}, 75, 5.0},
                              {3.6, {0, 0}, 63}});
    // HEVC with open GOPs: key frames are CRA pictures, which pictures before
    // them refer across.
    const auto openGops = cachedFFmpegOutput(
        "open-gops.mp4",
        {"-f", "lavfi", "-i", "color=c=black:s=64x64:r=25:d=4", "-vf",
         "geq=lum='16+2*N':cb=128:cr=128", "-pix_fmt", "yuv420p", "-c:v", "libx265", "-crf", "1",
         "-x265-params", "keyint=25:min-keyint=25:scenecut=0:bframes=2:open-gop=1:log-level=error",
         "-tag:v", "hvc1"});
    expectPictures(openGops, {{1.2, {unlimited, unlimited}, 25, 1.0},
                              {1.7, {unlimited, unlimited}, 50, 2.0},
                              {1.7, {0, 0}, 42}});
    // A single frame.
    const auto single =
        cachedFFmpegOutput("single.mp4", plus(numberedFrames("1"), {"-frames:v", "1"}));
    expectPictures(
        single,
        {{0, {unlimited, unlimited}, 0, 0.0}, {5, {unlimited, unlimited}, 0, 0.0}, {5, {0, 0}, 0}});
}

TEST(AssetImageGeneratorTolerance, AFirstPictureThatStartsLate) {
    // Sound from 0 s, pictures from 0.543 s, one every 0.04 s (Matroska
    // stages it: the MP4 muxer alone would start the pictures at 0).
    const std::vector<std::string> late{
        "-itsoffset",   "0.5",
        "-f",           "lavfi",
        "-i",           "color=c=black:s=64x48:r=25:d=2",
        "-f",           "lavfi",
        "-i",           "sine=d=2.5",
        "-vf",          "geq=lum='16+2*N':cb=128:cr=128",
        "-pix_fmt",     "yuv420p",
        "-c:v",         "libx264",
        "-crf",         "1",
        "-bf",          "2",
        "-x264-params", "keyint=25:min-keyint=25:scenecut=0:bframes=2:b-adapt=0",
        "-c:a",         "aac",
        "-f",           "matroska"};
    const auto staged = cachedFFmpegOutput("late-staged.mkv", late);
    const auto file =
        cachedFFmpegOutput("late.mp4", {"-i", staged.string(), "-c", "copy", "-f", "mp4"});
    // Unlimited: the first key frame, after the time.
    const auto cheap = generatorFor(file, {unlimited, unlimited});
    const auto cheapResults = cheap->images({MediaTime::fromSeconds(0.1, 600)}, {});
    ASSERT_TRUE(cheapResults.at(0).image);
    EXPECT_EQ(frameNumber(*cheapResults.at(0).image), 0);
    // Exact: nothing is shown yet at 0.1 s.
    const auto exact = generatorFor(file, {0, 0});
    EXPECT_FALSE(exact->images({MediaTime::fromSeconds(0.1, 600)}, {}).at(0).image);
    EXPECT_EQ(frameNumber(*exact->image(MediaTime::fromSeconds(1.0, 600), {})), 11);
}

TEST(AssetImageGeneratorTolerance, AStoppedBatchClosesTheFileItKept) {
    const std::filesystem::path file = cachedFFmpegOutput("keys.mp4", numberedFrames("4"));
    for (const Tolerance tolerance : {Tolerance{unlimited, unlimited}, Tolerance{0, 0}}) {
        const auto generator = generatorFor(file, tolerance);
        ASSERT_TRUE(generator->images({MediaTime::fromSeconds(1, 600)}, {}).at(0).image);
        EXPECT_EQ(testsupport::openDescriptorsOn(file), 1);
        std::stop_source stop;
        stop.request_stop();
        EXPECT_THROW(generator->images({MediaTime::fromSeconds(2, 600)}, stop.get_token()),
                     CancellationError);
        EXPECT_EQ(testsupport::openDescriptorsOn(file), 0);
        // The next call opens the file afresh and draws.
        const auto results = generator->images({MediaTime::fromSeconds(2, 600)}, {});
        ASSERT_TRUE(results.at(0).image);
        EXPECT_EQ(frameNumber(*results.at(0).image), 50);
    }
}

} // namespace
} // namespace corvane::platform
