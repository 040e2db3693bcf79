#include "CorvaneKit/core/CorvaneError.h"
#include "CorvaneKit/platform/foundation/Cancellation.h"
#include "CorvaneKit/platform/foundation/PlatformError.h"
#include "CorvaneKit/platform/media/AssetImageGenerator.h"
#include "CorvaneKit/video/FFmpegMediaError.h"
#include "CorvaneKit/video/VideoImportDiscovery.h"
#include "CorvaneKit/video/VideoInspector.h"
#include "VideoReaderFixtures.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <thread>

namespace corvane {
namespace {

using namespace corvane::testing;
using platform::fourCharCode;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();

DiscoveredInput looseFile(const std::filesystem::path& path) {
    return {path, path, ImportKind::looseFile, path.filename().string()};
}

std::vector<DiscoveredInput> looseFiles(const std::vector<std::filesystem::path>& paths) {
    std::vector<DiscoveredInput> inputs;
    for (const auto& path : paths) {
        inputs.push_back(looseFile(path));
    }
    return inputs;
}

std::string importFailure(const std::vector<DiscoveredInput>& inputs) {
    try {
        VideoImportDiscovery::importVideos(inputs, {});
    } catch (const std::exception& error) {
        return error.what();
    }
    return "(nothing thrown)";
}

// Width and height from a PNG's header.
std::pair<int, int> pngSize(const platform::Data& png) {
    EXPECT_GE(png.size(), 24U);
    EXPECT_EQ(png[1], 'P');
    const auto read = [&png](std::size_t at) {
        return (png[at] << 24) | (png[at + 1] << 16) | (png[at + 2] << 8) | png[at + 3];
    };
    return {read(16), read(20)};
}

std::filesystem::path taggedMP4(const char* tag) {
    return cachedFFmpegOutput(std::string("hevc-") + tag + ".mp4",
                              {"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=10:duration=1",
                               "-c:v", "libx265", "-x265-params", "log-level=none", "-tag:v", tag});
}

std::filesystem::path rotatedCornerMOV() {
    const std::filesystem::path source = cachedFFmpegOutput("corner.mp4", cornerPicture());
    return cachedFFmpegOutput("rotated-corner.mov", {"-i", source.string(), "-c", "copy",
                                                     "-metadata:s:v:0", "rotate=270"});
}

TEST(VideoInspector, CodecNames) {
    struct Case {
        std::uint32_t code;
        const char* name;
    };
    const Case cases[] = {
        {fourCharCode("avc1"), "H.264"},
        {fourCharCode("hvc1"), "HEVC"},
        {fourCharCode("ap4h"), "ProRes 4444"},
        {fourCharCode("apcn"), "ProRes 422"},
        {fourCharCode("hev1"), "hev1"},
        {fourCharCode("apch"), "apch"},
        {fourCharCode("mp4 "), "mp4"},
        {fourCharCode("\tav1"), "av1"},
        {0x61766380, "Unknown"},
        {0xFF766331, "Unknown"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(VideoInspector::codecName(c.code), c.name) << std::hex << c.code;
    }
}

TEST(VideoInspector, InspectsRealFiles) {
    struct Case {
        std::filesystem::path file;
        std::int64_t width, height;
        double duration;
        const char* codec;
        bool audio;
    };
    const Case cases[] = {
        // The code is read from the file, first byte most significant.
        {decodeFixture("h264.mp4"), 160, 120, 2.0, "H.264", true},
        {taggedMP4("hvc1"), 64, 48, 1.0, "HEVC", false},
        {taggedMP4("hev1"), 64, 48, 1.0, "hev1", false},
        // Matroska goes through the FFmpeg reader, whatever the case of its name.
        {decodeFixture("hevc.mkv"), 160, 120, 2.0, "HEVC", false},
        // Turned a quarter turn by the track's matrix: portrait.
        {rotatedCornerMOV(), 120, 160, 1.0, "H.264", false},
        {anamorphicMP4(), 384, 288, 1.0, "H.264", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.filename().string());
        const VideoDescriptor descriptor = VideoInspector::inspect(c.file, {});
        EXPECT_EQ(descriptor.pixelSize(), PixelSize(c.width, c.height));
        EXPECT_NEAR(descriptor.durationSeconds(), c.duration, 0.001);
        EXPECT_EQ(descriptor.codecName(), c.codec);
        EXPECT_EQ(descriptor.hasAudio(), c.audio);
        EXPECT_EQ(descriptor.fileSize(),
                  static_cast<std::int64_t>(std::filesystem::file_size(c.file)));
    }
    TemporaryFolder folder;
    std::filesystem::copy_file(decodeFixture("hevc.mkv"), folder / "movie.MKV");
    EXPECT_EQ(VideoInspector::inspect(folder / "movie.MKV", {}).codecName(), "HEVC");
    // An MP4 is never handed to FFmpeg's Matroska path, and a QuickTime file
    // with sound alone is no video.
    std::filesystem::copy_file(decodeFixture("hevc.mkv"), folder / "movie.mp4");
    EXPECT_THROW(VideoInspector::inspect(folder / "movie.mp4", {}), platform::PlatformError);
    const std::filesystem::path sound =
        cachedFFmpegOutput("sound.m4a", {"-f", "lavfi", "-i", "sine=duration=1", "-c:a", "aac"});
    std::filesystem::copy_file(sound, folder / "sound.mov");
    try {
        VideoInspector::inspect(folder / "sound.mov", {});
        ADD_FAILURE() << "sound opened as video";
    } catch (const CorvaneError& error) {
        EXPECT_EQ(error.errorCase(), CorvaneError::Case::unsupportedVideo);
    }
}

TEST(VideoInspector, PosterTimes) {
    struct Case {
        double duration, matroska, engine;
    };
    const Case cases[] = {
        {600, 1, 1}, {1.2, 0.6, 0.6}, {2, 1, 1},        {0, 0, 0},
        {-3, 0, 0},  {nan, 1, 0},     {infinity, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.duration);
        EXPECT_DOUBLE_EQ(VideoInspector::matroskaPosterSeconds(c.duration), c.matroska);
        EXPECT_DOUBLE_EQ(VideoInspector::mediaEnginePosterSeconds(c.duration), c.engine);
    }
}

TEST(VideoInspector, PostersAreUprightPNGs) {
    for (const std::filesystem::path& file : {rotatedCornerMOV(), rotatedCornerMatroska()}) {
        SCOPED_TRACE(file.filename().string());
        // Never enlarged; scaled into the box.
        EXPECT_EQ(pngSize(VideoInspector::thumbnail(file, 480, {})), std::make_pair(120, 160));
        EXPECT_EQ(pngSize(VideoInspector::thumbnail(file, 80, {})), std::make_pair(60, 80));
    }
    platform::AssetImageGenerator generator(platform::Asset::load(rotatedCornerMOV(), {}));
    generator.appliesPreferredTrackTransform = true;
    const auto picture = generator.image(platform::MediaTime::fromSeconds(0.5, 600), {});
    ASSERT_EQ(picture->width, 120);
    EXPECT_TRUE(isRed(*picture, 110, 10));
    EXPECT_TRUE(isDark(*picture, 10, 10));
}

TEST(VideoImportDiscovery, ImportScenarios) {
    TemporaryFolder folder;
    writeText(folder / "a.txt", "text");
    std::filesystem::copy_file(decodeFixture("h264.mp4"), folder / "b.mp4");
    writeText(folder / "c.mkv", "not a video");
    writeText(folder / "d.mov", "not a video");
    writeText(folder / "e.mkv", "not a video either");

    const auto assets = VideoImportDiscovery::importVideos(
        looseFiles({folder / "a.txt", folder / "b.mp4", folder / "c.mkv", folder / "d.mov"}), {});
    ASSERT_EQ(assets.size(), 1U);
    EXPECT_EQ(assets[0].sourceURL, folder / "b.mp4");
    EXPECT_EQ(assets[0].relativePath, "b.mp4");
    EXPECT_EQ(assets[0].descriptor.codecName(), "H.264");
    ASSERT_TRUE(assets[0].thumbnailData);
    EXPECT_EQ(pngSize(assets[0].thumbnailData->bytes()), std::make_pair(160, 120));

    EXPECT_EQ(importFailure(looseFiles({folder / "d.mov", folder / "c.mkv", folder / "e.mkv"})),
              "Could not open c.mkv: Invalid data found when processing input.");
    EXPECT_TRUE(VideoImportDiscovery::importVideos(looseFiles({folder / "d.mov"}), {}).empty());
    EXPECT_TRUE(VideoImportDiscovery::importVideos({}, {}).empty());
}

// Broken files give the Part's outcome and nothing else: skipped, or the
// Matroska error when nothing imports.
TEST(VideoImportDiscovery, BrokenFilesAreSkipped) {
    TemporaryFolder folder;
    // An MP4 whose index comes last, cut in half.
    const std::vector<char> whole = readBytes(decodeFixture("h264.mp4"));
    writeBytes(
        folder / "truncated.mp4",
        std::vector<char>(whole.begin(), whole.begin() + static_cast<long>(whole.size() / 2)));
    // A Matroska file cut inside a cluster still shows what it holds.
    const std::vector<char> matroska = readBytes(decodeFixture("hevc.mkv"));
    writeBytes(folder / "cut.mkv",
               std::vector<char>(matroska.begin(),
                                 matroska.begin() + static_cast<long>(matroska.size() / 2)));
    writeText(folder / "empty.mov", "");
    writeText(folder / "text.mp4", "hello");
    makeTinyVideos({{folder / "avi.mkv", "avi"}});

    const auto assets = VideoImportDiscovery::importVideos(
        looseFiles({folder / "truncated.mp4", folder / "empty.mov", folder / "text.mp4",
                    folder / "cut.mkv", folder / "avi.mkv"}),
        {});
    for (const auto& asset : assets) {
        EXPECT_EQ(asset.sourceURL, folder / "cut.mkv");
    }
    EXPECT_EQ(importFailure(looseFiles({folder / "empty.mov", folder / "avi.mkv"}))
                  .rfind("Could not open avi.mkv: ", 0),
              0U);
}

TEST(VideoImportDiscovery, ProbesInParallelAndKeepsTheOrder) {
    std::atomic<int> running{0};
    std::atomic<int> mostAtOnce{0};
    VideoImportDiscovery::VideoProbe probe;
    probe.inspect = [&](const std::filesystem::path& path, std::stop_token) {
        const int now = ++running;
        int seen = mostAtOnce.load();
        while (now > seen && !mostAtOnce.compare_exchange_weak(seen, now)) {
        }
        // Later files finish first.
        const int number = std::stoi(path.stem().string().substr(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(80 - number * 8));
        --running;
        if (path.extension() == ".mkv") {
            throw FFmpegMediaError("failed " + path.filename().string());
        }
        return VideoDescriptor(PixelSize(2, 2), 1, 1, 1, path.filename().string(), false);
    };
    probe.thumbnail = [](const std::filesystem::path&, int size, std::stop_token) {
        EXPECT_EQ(size, 480);
        return platform::Data{1};
    };
    std::vector<std::filesystem::path> paths;
    for (int number = 0; number < 8; ++number) {
        paths.push_back("/v/f" + std::to_string(number) + ".mp4");
    }
    const auto assets = VideoImportDiscovery::importVideos(looseFiles(paths), probe, {});
    ASSERT_EQ(assets.size(), paths.size());
    for (std::size_t index = 0; index < paths.size(); ++index) {
        EXPECT_EQ(assets[index].sourceURL, paths[index]);
    }
    if (std::thread::hardware_concurrency() >= 4) {
        EXPECT_GT(mostAtOnce.load(), 1);
    }
    // The first failing Matroska file in input order, though it ends last.
    EXPECT_THROW(
        {
            try {
                VideoImportDiscovery::importVideos(looseFiles({"/v/f1.mkv", "/v/f7.mkv"}), probe,
                                                   {});
            } catch (const FFmpegMediaError& error) {
                EXPECT_STREQ(error.what(), "failed f1.mkv");
                throw;
            }
        },
        FFmpegMediaError);
}

TEST(VideoImportDiscovery, CancellingDuringAMatroskaOpenEndsTheImport) {
    TemporaryFolder folder;
    SlowFile slow(folder.path(), decodeFixture("hevc.mkv"), "slow.mkv");
    std::stop_source stop;
    std::jthread stopper([&stop] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        stop.request_stop();
    });
    const auto started = std::chrono::steady_clock::now();
    EXPECT_THROW(VideoImportDiscovery::importVideos(
                     looseFiles({decodeFixture("h264.mp4"), slow.path()}), stop.get_token()),
                 platform::CancellationError);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
}

} // namespace
} // namespace corvane
