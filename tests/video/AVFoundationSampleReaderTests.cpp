#include "CorvaneKit/platform/foundation/Cancellation.h"
#include "CorvaneKit/platform/foundation/PlatformError.h"
#include "CorvaneKit/platform/media/Asset.h"
#include "CorvaneKit/video/AVFoundationSampleReader.h"
#include "VideoReaderFixtures.h"

#include <gtest/gtest.h>
#include <thread>

namespace corvane {
namespace {

using namespace corvane::testing;
using platform::MediaType;
using platform::PixelFormat;

const VideoDescriptor plainDescriptor(PixelSize(160, 120), 2.0, 25, 0, "H.264", true);

std::unique_ptr<AVFoundationSampleReader>
openVideo(const std::filesystem::path& path, const VideoDescriptor& descriptor = plainDescriptor) {
    return AVFoundationSampleReader::open(path, MediaType::video, descriptor, {});
}

std::filesystem::path eightBitHEVC() {
    return cachedFFmpegOutput("hevc8.mp4",
                              {"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=10:duration=1",
                               "-c:v", "libx265", "-x265-params", "log-level=none", "-pix_fmt",
                               "yuv420p", "-tag:v", "hvc1"});
}

std::filesystem::path hlgH264() {
    return cachedFFmpegOutput("hlg-h264.mp4",
                              {"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=10:duration=1",
                               "-c:v", "libx264", "-pix_fmt", "yuv420p", "-color_primaries",
                               "bt2020", "-color_trc", "arib-std-b67", "-colorspace", "bt2020nc"});
}

std::vector<double> videoTimes(VideoSampleReading& reader) {
    std::vector<double> times;
    while (const auto sample = reader.nextSample({})) {
        if (sample->imageBuffer) {
            times.push_back(sample->presentationTime().seconds());
        }
    }
    return times;
}

TEST(AVFoundationSampleReader, DepthAndFormatFollowTheTrack) {
    struct Case {
        std::filesystem::path file;
        const char* codecName;
        int bitDepth;
        PixelFormat format;
    };
    const Case cases[] = {
        {decodeFixture("h264.mp4"), "H.264", 8, PixelFormat::nv12VideoRange},
        // Every HEVC track counts as 10-bit, whatever its real depth.
        {eightBitHEVC(), "HEVC", 10, PixelFormat::p010VideoRange},
        // HLG makes an 8-bit H.264 track 10-bit.
        {hlgH264(), "H.264", 10, PixelFormat::p010VideoRange},
        // So does a ProRes name.
        {decodeFixture("h264.mp4"), "ProRes 422", 10, PixelFormat::p010VideoRange},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.filename().string() + " " + c.codecName);
        const VideoDescriptor descriptor(PixelSize(64, 48), 1, 10, 0, c.codecName, false);
        const auto reader = openVideo(c.file, descriptor);
        ASSERT_TRUE(reader);
        EXPECT_EQ(reader->bitDepth(), c.bitDepth);
        EXPECT_EQ(reader->descriptor(), descriptor);
        const auto sample = reader->nextSample({});
        ASSERT_TRUE(sample && sample->imageBuffer);
        EXPECT_EQ(sample->imageBuffer->format(), c.format);
    }
    // Audio is interleaved float PCM.
    const auto audio = AVFoundationSampleReader::open(decodeFixture("h264.mp4"), MediaType::audio,
                                                      plainDescriptor, {});
    ASSERT_TRUE(audio);
    EXPECT_DOUBLE_EQ(audio->rotationDegrees(), 0);
    const auto sample = audio->nextSample({});
    ASSERT_TRUE(sample && sample->formatDescription);
    EXPECT_EQ(sample->formatDescription->mediaType, MediaType::audio);
    EXPECT_EQ(sample->sampleSize, 8);
}

TEST(AVFoundationSampleReader, OpensOnlyWhatTheMediaEngineReads) {
    // No audio track: no reader, no error.
    EXPECT_FALSE(
        AVFoundationSampleReader::open(rotatedCornerMP4(), MediaType::audio, plainDescriptor, {}));
    // Matroska is the FFmpeg reader's; whatever the name, content decides.
    try {
        openVideo(decodeFixture("hevc.mkv"));
        ADD_FAILURE() << "Matroska opened";
    } catch (const platform::PlatformError& error) {
        EXPECT_EQ(error.code(), platform::PlatformError::Code::fileReadCorruptFile);
    }
    try {
        openVideo("/nonexistent/clip.mp4");
        ADD_FAILURE() << "a missing file opened";
    } catch (const platform::PlatformError& error) {
        EXPECT_EQ(error.code(), platform::PlatformError::Code::fileReadUnknown);
    }
}

TEST(AVFoundationSampleReader, RotatedTracksCarryTheirTransform) {
    const auto reader = openVideo(rotatedCornerMP4());
    ASSERT_TRUE(reader);
    EXPECT_DOUBLE_EQ(reader->rotationDegrees(), 90);
    const platform::AffineTransform whole = reader->transform(160);
    EXPECT_DOUBLE_EQ(whole.a, 0);
    EXPECT_DOUBLE_EQ(whole.b, 1);
    EXPECT_DOUBLE_EQ(whole.c, -1);
    EXPECT_DOUBLE_EQ(whole.d, 0);
    // Half the width: the translation halves, the rotation stays.
    const platform::AffineTransform half = reader->transform(80);
    EXPECT_DOUBLE_EQ(half.tx, whole.tx / 2);
    EXPECT_DOUBLE_EQ(half.ty, whole.ty / 2);
    EXPECT_DOUBLE_EQ(half.b, whole.b);
    const auto asset = platform::Asset::load(rotatedCornerMP4(), {});
    EXPECT_EQ(asset->tracks(MediaType::video).front().preferredTransform, whole);
}

TEST(AVFoundationSampleReader, SeeksDeliverFromThePosition) {
    const auto reader = openVideo(decodeFixture("h264.mp4"));
    ASSERT_TRUE(reader);
    // Before any seek: from the start.
    const auto first = reader->nextSample({});
    ASSERT_TRUE(first);
    EXPECT_DOUBLE_EQ(first->presentationTime().seconds(), 0);
    // Frame 25 is the one shown at 1.01 s; nothing earlier comes.
    reader->seek(1.01, {});
    const std::vector<double> rest = videoTimes(*reader);
    ASSERT_EQ(rest.size(), 25U);
    EXPECT_NEAR(rest.front(), 1.0, 1e-6);
    // At or past the duration: nothing.
    for (const double end : {2.0, 3.0}) {
        reader->seek(end, {});
        EXPECT_FALSE(reader->nextSample({}));
    }
}

TEST(AVFoundationSampleReader, VideoSamplesAgreeWithFFprobe) {
    const TemporaryFolder folder;
    for (const std::filesystem::path& file : {decodeFixture("h264.mp4"), editListMP4(),
                                              losslessCopy(editListMP4(), folder / "copy.mov")}) {
        SCOPED_TRACE(file.filename().string());
        const auto asset = platform::Asset::load(file, {});
        const VideoDescriptor descriptor(PixelSize(160, 120), asset->duration().seconds(), 25, 0,
                                         "H.264", false);
        const auto reader = openVideo(file, descriptor);
        const std::vector<double> times = videoTimes(*reader);
        const std::vector<double> expected = ffprobeFrameTimes(file);
        ASSERT_EQ(times.size(), expected.size());
        for (std::size_t index = 0; index < times.size(); ++index) {
            EXPECT_NEAR(times[index], expected[index], 0.0005) << index;
        }
    }
}

TEST(AVFoundationSampleReader, CancelledReadersStayCancelled) {
    const auto reader = openVideo(decodeFixture("h264.mp4"));
    ASSERT_TRUE(reader->nextSample({}));
    reader->cancel();
    EXPECT_THROW(reader->nextSample({}), platform::CancellationError);
    EXPECT_THROW(reader->seek(0, {}), platform::CancellationError);

    // From another thread while decoding, without waiting for the reader.
    const auto busy = openVideo(decodeFixture("h264.mp4"));
    std::jthread canceller([&busy] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        busy->cancel();
    });
    EXPECT_THROW(
        for (;;) {
            if (!busy->nextSample({})) {
                busy->seek(0, {});
            }
        },
        platform::CancellationError);

    // A stopped token ends the call with the cancellation error.
    const auto other = openVideo(decodeFixture("h264.mp4"));
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(other->nextSample(stop.get_token()), platform::CancellationError);
}

} // namespace
} // namespace corvane
