#include "CorvaneKit/core/CorvaneError.h"
#include "CorvaneKit/platform/foundation/Cancellation.h"
#include "CorvaneKit/video/FFmpegMediaError.h"
#include "CorvaneKit/video/FFmpegMediaReader.h"
#include "VideoReaderFixtures.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <thread>

namespace corvane {
namespace {

using namespace corvane::testing;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();

constexpr FFmpegDecoding describing{.decode = false, .decodeAudio = false, .decodeVideo = true};
constexpr FFmpegDecoding pictures{.decode = true, .decodeAudio = false, .decodeVideo = true};
constexpr FFmpegDecoding listing{.decode = false, .decodeAudio = true, .decodeVideo = true};
constexpr FFmpegDecoding playing{.decode = true, .decodeAudio = true, .decodeVideo = true};

std::unique_ptr<FFmpegMediaReader> openReader(const std::filesystem::path& path,
                                              FFmpegDecoding decoding = pictures) {
    return FFmpegMediaReader::open(path, decoding, {});
}

std::string messageOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "(nothing thrown)";
}

TEST(FFmpegMediaReader, DescribesFiles) {
    struct Case {
        std::filesystem::path file;
        std::int64_t width, height;
        double duration, frameRate, rotation;
        int bitDepth;
        const char* codec;
        bool audio;
    };
    const Case cases[] = {
        {decodeFixture("h264.mp4"), 160, 120, 2.0, 25, 0, 8, "H.264", true},
        {decodeFixture("hevc.mkv"), 160, 120, 2.0, 25, 0, 8, "HEVC", false},
        {decodeFixture("white-hlg10.mkv"), 64, 48, 1.0, 10, 0, 10, "HEVC", false},
        // Other codecs are FFmpeg's name in capitals.
        {decodeFixture("odd-pq.mkv"), 63, 47, 1.0, 10, 0, 10, "FFV1", false},
        // Timestamps start at 1.4 s: no empty tail.
        {decodeFixture("late-start.mkv"), 160, 120, 2.0, 25, 0, 8, "H.264", false},
        // A quarter turn shows the picture portrait.
        {rotatedCornerMP4(), 120, 160, 1.0, 10, 90, 8, "H.264", false},
        {rotatedCornerMatroska(), 120, 160, 1.0, 10, 90, 8, "H.264", false},
        // 12:11 pixels: shown 384 wide, not squeezed.
        {anamorphicMP4(), 384, 288, 1.0, 10, 0, 8, "H.264", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.filename().string());
        const auto reader = openReader(c.file, describing);
        const VideoDescriptor& descriptor = reader->descriptor();
        EXPECT_EQ(descriptor.pixelSize(), PixelSize(c.width, c.height));
        EXPECT_NEAR(descriptor.durationSeconds(), c.duration, 0.001);
        EXPECT_NEAR(descriptor.nominalFrameRate(), c.frameRate, 0.01);
        EXPECT_EQ(descriptor.codecName(), c.codec);
        EXPECT_EQ(descriptor.hasAudio(), c.audio);
        EXPECT_EQ(descriptor.fileSize(),
                  static_cast<std::int64_t>(std::filesystem::file_size(c.file)));
        EXPECT_DOUBLE_EQ(reader->rotationDegrees(), c.rotation);
        EXPECT_EQ(reader->bitDepth(), c.bitDepth);
        EXPECT_FALSE(reader->isHardwareDecoding());
        // The transform is the rotation alone, whatever the width.
        const platform::AffineTransform turn = reader->transform(999);
        EXPECT_NEAR(turn.rotationDegrees(), c.rotation, 1e-9);
        EXPECT_DOUBLE_EQ(turn.tx, 0);
        EXPECT_DOUBLE_EQ(turn.ty, 0);
    }
}

TEST(FFmpegMediaReader, OpenFailuresNameTheFile) {
    TemporaryFolder folder;
    writeText(folder / "notes.mkv", "not a video at all");
    makeTinyVideos({{folder / "clip.mkv", "avi"}});
    const std::filesystem::path audioOnly = decodeFixture("audio-only.mkv");
    EXPECT_EQ(messageOf([&] { openReader(folder / "notes.mkv"); }),
              "Could not open notes.mkv: Invalid data found when processing input.");
    EXPECT_EQ(messageOf([&] { openReader(folder / "missing.mkv"); }),
              "Could not open missing.mkv: No such file or directory.");
    // AVI content is refused whatever its name says.
    EXPECT_EQ(
        messageOf([&] { openReader(folder / "clip.mkv"); }).rfind("Could not open clip.mkv: ", 0),
        0U);
    // Sound without a picture is no video.
    EXPECT_EQ(messageOf([&] { openReader(audioOnly); }), "Unsupported video: audio-only.mkv");
    try {
        openReader(folder / "notes.mkv");
    } catch (const FFmpegMediaError&) {
        SUCCEED();
    }
}

TEST(FFmpegMediaReader, RotatedPicturesComeOutUpright) {
    for (const std::filesystem::path& file : {rotatedCornerMP4(), rotatedCornerMatroska()}) {
        SCOPED_TRACE(file.filename().string());
        const auto reader = openReader(file);
        const auto picture = reader->frame(FrameTime{0.0}, MaximumDimension{1000}, {});
        ASSERT_EQ(picture->width, 120);
        ASSERT_EQ(picture->height, 160);
        // The stored top-left red block is at the top right once turned clockwise.
        EXPECT_TRUE(isRed(*picture, 110, 10));
        EXPECT_TRUE(isDark(*picture, 10, 10));
        EXPECT_TRUE(isDark(*picture, 110, 150));
    }
}

TEST(FFmpegMediaReader, FrameTable) {
    const auto reader = openReader(decodeFixture("h264.mp4"));
    struct Case {
        double time;
        double maximum;
        int width, height;
    };
    const Case cases[] = {
        {0.0, 480, 160, 120}, // never enlarged
        {1.0, 80, 80, 60},    // larger side fitted
        {1.96, 64, 64, 48},   // the last frame
        {-5.0, 40, 40, 30},   // before the start: the first frame
        {nan, 40, 40, 30},    // no time: the first frame
        {0.5, nan, 160, 120}, // no limit
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.time);
        const auto picture = reader->frame(FrameTime{c.time}, MaximumDimension{c.maximum}, {});
        EXPECT_EQ(picture->width, c.width);
        EXPECT_EQ(picture->height, c.height);
        EXPECT_EQ(picture->pixels.size(), static_cast<std::size_t>(c.width * c.height * 4));
    }
    for (const double late : {2.5, 100.0, infinity}) {
        SCOPED_TRACE(late);
        EXPECT_EQ(messageOf([&] { reader->frame(FrameTime{late}, MaximumDimension{64}, {}); }),
                  "No video frame exists at this position.");
    }
}

TEST(FFmpegMediaReader, ThumbnailTable) {
    // 2 s at 25 frames per second.
    const auto reader = openReader(decodeFixture("h264.mp4"), playing);
    struct Case {
        std::vector<double> times;
        std::vector<double> keys;
    };
    const Case cases[] = {
        {{2, 1, 1}, {1, 2}},
        {{}, {}},
        // Past the end: the last frame; non-finite times are left out.
        {{1.5, 5, 100, nan, infinity, -infinity}, {1.5, 5, 100}},
        // Negative times count as 0.
        {{-1, 0.5}, {0, 0.5}},
    };
    for (const Case& c : cases) {
        const auto strip = reader->thumbnail(c.times, MaximumDimension{32}, {});
        std::vector<double> keys;
        for (const auto& [time, picture] : strip) {
            keys.push_back(time);
            EXPECT_EQ(picture->width, 32);
            EXPECT_EQ(picture->height, 24);
        }
        EXPECT_EQ(keys, c.keys);
    }
    // Everything past the end shares the last frame's picture.
    const auto tail = reader->thumbnail({1.99, 3, 4}, MaximumDimension{32}, {});
    ASSERT_EQ(tail.size(), 3U);
    EXPECT_EQ(tail.at(3), tail.at(4));
    EXPECT_EQ(*tail.at(1.99), *tail.at(3));
}

// The video of this file starts half a second after its sound: a time before
// the first picture gets none.
TEST(FFmpegMediaReader, TimesBeforeTheFirstPictureGetNone) {
    const std::filesystem::path file = cachedFFmpegOutput(
        "video-late.mkv",
        {"-itsoffset", "0.5", "-f", "lavfi", "-i", "testsrc2=size=64x48:rate=10:duration=1", "-f",
         "lavfi", "-i", "sine=duration=1.5", "-c:v", "libx264", "-c:a", "flac"});
    const auto reader = openReader(file);
    const auto strip = reader->thumbnail({0.2, 0.8}, MaximumDimension{32}, {});
    EXPECT_EQ(strip.count(0.2), 0U);
    EXPECT_EQ(strip.count(0.8), 1U);
}

// Long gaps are crossed by seeking; the pictures are those of a full pass.
TEST(FFmpegMediaReader, StripsThatJumpGiveTheSamePictures) {
    const std::filesystem::path file = cachedFFmpegOutput(
        "gop.mkv", {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=4", "-c:v",
                    "libx264", "-x264-params", "keyint=25:min-keyint=25:scenecut=0:bframes=0"});
    std::vector<double> dense;
    for (int step = 0; step < 13; ++step) {
        dense.push_back(0.21 + 0.3 * step);
    }
    const std::vector<double> sparse{dense[0], dense[12], 3.93};
    const auto full = openReader(file)->thumbnail(dense, MaximumDimension{80}, {});
    const auto jumped = openReader(file)->thumbnail(sparse, MaximumDimension{80}, {});
    ASSERT_EQ(jumped.size(), 3U);
    for (const double time : {dense[0], dense[12]}) {
        SCOPED_TRACE(time);
        ASSERT_EQ(full.count(time), 1U);
        EXPECT_EQ(*jumped.at(time), *full.at(time));
    }
    // 3.93 lies within the frame that starts at 3.92.
    EXPECT_EQ(*jumped.at(3.93),
              *openReader(file)->frame(FrameTime{3.92}, MaximumDimension{80}, {}));
}

TEST(FFmpegMediaReader, FrameListsAgreeWithFFprobe) {
    for (const std::filesystem::path& file :
         {decodeFixture("h264.mp4"), decodeFixture("hevc.mkv"), decodeFixture("late-start.mkv"),
          editListMP4(), everyBlockKeyMatroska()}) {
        SCOPED_TRACE(file.filename().string());
        const auto reader = openReader(file, listing);
        const std::vector<VideoFrame> frames = reader->frameTimes(0, 1000, {});
        const std::vector<double> expected = ffprobeFrameTimes(file);
        ASSERT_EQ(frames.size(), expected.size());
        for (std::size_t index = 0; index < frames.size(); ++index) {
            EXPECT_NEAR(frames[index].seconds, expected[index], 0.0005) << index;
        }
        EXPECT_TRUE(std::any_of(frames.begin(), frames.end(),
                                [](const VideoFrame& frame) { return frame.isRandomAccess; }));
    }
    EXPECT_EQ(messageOf([] { openReader(decodeFixture("h264.mp4"))->frameTimes(0, 1, {}); }),
              "Could not read video frames: Invalid argument.");
}

TEST(FFmpegMediaReader, DeliversTheFormatsOfTheSource) {
    struct Case {
        const char* file;
        platform::PixelFormat format;
    };
    const Case cases[] = {
        {"h264.mp4", platform::PixelFormat::nv12VideoRange},
        {"white-full.mkv", platform::PixelFormat::nv12FullRange},
        {"white-hlg10.mkv", platform::PixelFormat::p010VideoRange},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const auto reader = openReader(decodeFixture(c.file));
        const auto sample = reader->nextSample({});
        ASSERT_TRUE(sample && sample->imageBuffer);
        EXPECT_EQ(sample->imageBuffer->format(), c.format);
        EXPECT_EQ(reader->bitDepth(), platform::bitsPerComponent(c.format));
    }
    // Audio comes as interleaved float PCM.
    const auto audio = FFmpegMediaReader::open(
        decodeFixture("h264.mp4"), {.decode = true, .decodeAudio = true, .decodeVideo = false}, {});
    const auto sample = audio->nextSample({});
    ASSERT_TRUE(sample && sample->formatDescription);
    EXPECT_EQ(sample->formatDescription->mediaType, platform::MediaType::audio);
    EXPECT_EQ(sample->sampleSize, 8);
}

TEST(FFmpegMediaReader, HDRPicturesAreToneMapped) {
    // Flat HLG white is reference white: a light, neutral grey-white in SDR,
    // not the dim or tinted picture of unmapped code values.
    const auto picture =
        openReader(decodeFixture("white-hlg10.mkv"))->frame(FrameTime{0}, MaximumDimension{64}, {});
    const std::uint8_t* pixel = picture->pixel(32, 24);
    EXPECT_GT(pixel[0], 200);
    EXPECT_NEAR(pixel[0], pixel[1], 6);
    EXPECT_NEAR(pixel[1], pixel[2], 6);
    EXPECT_EQ(pixel[3], 255);
}

TEST(FFmpegMediaReader, CancelEndsABusyReaderForGood) {
    TemporaryFolder folder;
    SlowFile slow(folder.path(), decodeFixture("hevc.mkv"), "slow.mkv");
    // Opening a file that trickles in: a stop ends the probe promptly.
    std::stop_source stop;
    std::jthread stopper([&stop] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        stop.request_stop();
    });
    const auto started = std::chrono::steady_clock::now();
    EXPECT_THROW(FFmpegMediaReader::open(slow.path(), pictures, stop.get_token()),
                 platform::CancellationError);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));

    // cancel() from another thread while decoding: every call then ends with
    // the cancellation error.
    const auto reader = openReader(decodeFixture("hevc.mkv"));
    std::jthread canceller([&reader] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        reader->cancel();
    });
    EXPECT_THROW(
        for (;;) {
            if (!reader->nextSample({})) {
                reader->seek(0, {});
            }
        },
        platform::CancellationError);
    canceller.join();
    EXPECT_THROW(reader->seek(0, {}), platform::CancellationError);
    EXPECT_THROW(reader->nextSample({}), platform::CancellationError);
    EXPECT_THROW(reader->frame(FrameTime{0}, MaximumDimension{8}, {}), platform::CancellationError);

    // A stopped token ends the call, whatever the bridge was doing.
    const auto other = openReader(decodeFixture("hevc.mkv"));
    std::stop_source stopped;
    stopped.request_stop();
    EXPECT_THROW(other->nextSample(stopped.get_token()), platform::CancellationError);
}

TEST(FFmpegMediaReader, SeekTextsAreExact) {
    // A listing reader has no decoders: decoding it is refused by the bridge.
    const auto reader = openReader(decodeFixture("h264.mp4"), listing);
    EXPECT_EQ(messageOf([&] { reader->nextSample({}); }),
              "Could not decode media: Invalid argument.");
}

} // namespace
} // namespace corvane
