/*
 * Unit tests for the media value types the writer consumes: pixel format codes, the geometry and
 * alignment of two-plane pixel buffers, pooling, format descriptions, slicing of interleaved float
 * audio, SampleBuffer timing and sub-ranges, and channel layouts. Each test builds values directly
 * and checks their arithmetic, including the refusals of sizes, ranges and rates that are out of
 * range.
 */
#include "CorvaneKit/platform/media/SampleBuffer.h"

#include <cmath>
#include <cstring>
#include <gtest/gtest.h>

namespace corvane::platform {
namespace {

// Each format's enum value must equal its FourCharCode exactly; the range flag and bit depth are
// checked alongside.
TEST(PixelFormat, CodesAndProperties) {
    struct Case {
        PixelFormat format;
        FourCharCode code;
        bool fullRange;
        int bits;
    };
    const Case cases[] = {
        {PixelFormat::nv12VideoRange, 875704438, false, 8},
        {PixelFormat::nv12FullRange, 875704422, true, 8},
        {PixelFormat::p010VideoRange, 2016686640, false, 10},
        {PixelFormat::p010FullRange, 2019963440, true, 10},
    };
    for (const Case& item : cases) {
        EXPECT_EQ(static_cast<FourCharCode>(item.format), item.code);
        EXPECT_EQ(isFullRange(item.format), item.fullRange);
        EXPECT_EQ(bitsPerComponent(item.format), item.bits);
    }
}

// Chroma is half size, rounded up. For nv12 at 5x3 the chroma plane is 3x2 and uses 3 pairs × 2
// bytes = 6 bytes per row. For p010 each sample takes 2 bytes, so 65 wide needs 130 luma bytes and
// 33 chroma pairs need 132.
TEST(PixelBuffer, PlanesCoverOddSizesWithAlignedRows) {
    struct Case {
        PixelFormat format;
        std::int32_t width, height;
        std::int32_t chromaWidth, chromaHeight;
        std::int32_t lumaRowBytes, chromaRowBytes; // bytes actually used per row
    };
    const Case cases[] = {
        {PixelFormat::nv12VideoRange, 5, 3, 3, 2, 5, 6},
        {PixelFormat::nv12FullRange, 1, 1, 1, 1, 1, 2},
        {PixelFormat::p010VideoRange, 65, 33, 33, 17, 130, 132},
        {PixelFormat::p010FullRange, 1920, 1080, 960, 540, 3840, 3840},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.width);
        const auto buffer = PixelBuffer::create(item.format, item.width, item.height);
        ASSERT_NE(buffer, nullptr);
        EXPECT_EQ(buffer->planeWidth(0), item.width);
        EXPECT_EQ(buffer->planeHeight(0), item.height);
        EXPECT_EQ(buffer->planeWidth(1), item.chromaWidth);
        EXPECT_EQ(buffer->planeHeight(1), item.chromaHeight);
        for (int plane = 0; plane < PixelBuffer::planeCount(); ++plane) {
            const std::int32_t used = plane == 0 ? item.lumaRowBytes : item.chromaRowBytes;
            EXPECT_GE(buffer->bytesPerRow(plane), used);
            // The row stride and the start of each plane are both multiples of 64 bytes.
            EXPECT_EQ(buffer->bytesPerRow(plane) % 64, 0);
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(buffer->planeData(plane)) % 64, 0U);
            // Every byte of every row is writable (the sanitizer preset checks).
            std::memset(buffer->planeData(plane), plane + 1,
                        static_cast<std::size_t>(buffer->bytesPerRow(plane)) *
                            buffer->planeHeight(plane));
        }
        // The planes do not overlap.
        EXPECT_EQ(buffer->planeData(0)[0], 1);
        // Plane 1 was filled after plane 0, so reading 1 at the start of plane 0 shows the fill
        // did not reach it.
        EXPECT_EQ(buffer->planeData(1)[0], 2);
    }
}

// Refused: a zero width, a negative height, a width just above 32768, and a format outside the
// four supported ones.
TEST(PixelBuffer, RefusesImpossibleSizes) {
    EXPECT_EQ(PixelBuffer::create(PixelFormat::nv12VideoRange, 0, 10), nullptr);
    EXPECT_EQ(PixelBuffer::create(PixelFormat::nv12VideoRange, 10, -1), nullptr);
    EXPECT_EQ(PixelBuffer::create(PixelFormat::p010VideoRange, 32769, 2), nullptr);
    EXPECT_EQ(PixelBuffer::create(PixelFormat{fourCharCode("BGRA")}, 2, 2), nullptr);
}

TEST(PixelBufferPool, ReusesTheMemoryOfReleasedBuffersOfTheSameShape) {
    auto pool = PixelBufferPool::make(2);
    auto first = pool->create(PixelFormat::nv12VideoRange, 64, 32);
    ASSERT_NE(first, nullptr);
    ColorTags tags;
    tags.matrix = YCbCrMatrix::itu709_2;
    first->setColorTags(tags);
    const std::uint8_t* memory = first->planeData(0);
    first.reset();

    // A request of the same format and size gets the released memory back.
    auto again = pool->create(PixelFormat::nv12VideoRange, 64, 32);
    EXPECT_EQ(again->planeData(0), memory) << "the released buffer comes back";
    EXPECT_EQ(again->colorTags(), ColorTags{}) << "without the tags of its last frame";
    // Another format of the same size gets fresh memory and its own format.
    auto other = pool->create(PixelFormat::p010VideoRange, 64, 32);
    EXPECT_NE(other->planeData(0), memory);
    EXPECT_EQ(other->format(), PixelFormat::p010VideoRange);
    EXPECT_EQ(pool->create(PixelFormat::nv12VideoRange, 0, 32), nullptr);

    // A buffer may outlive its pool.
    pool.reset();
    again.reset();
}

// A p010 video-range buffer is described as subtype x420 with its size and colour tags, and with
// no audio part.
TEST(FormatDescription, DescribesAPixelBuffer) {
    const auto buffer = PixelBuffer::create(PixelFormat::p010VideoRange, 64, 48);
    const ColorTags hlg{ColorPrimaries::itu2020, TransferFunction::itu2100HLG,
                        YCbCrMatrix::itu2020};
    buffer->setColorTags(hlg);
    const FormatDescription format = FormatDescription::forPixelBuffer(*buffer);
    EXPECT_EQ(format.mediaType, MediaType::video);
    EXPECT_EQ(format.mediaSubType, fourCharCode("x420"));
    EXPECT_EQ(format.width, 64);
    EXPECT_EQ(format.height, 48);
    EXPECT_EQ(format.colorTags, hlg);
    EXPECT_FALSE(format.audioStreamDescription.has_value());
}

TEST(AudioBuffer, SlicesShareStorageAndRefuseRangesOutside) {
    AudioBuffer buffer = AudioBuffer::allocate(2, 1024);
    ASSERT_EQ(buffer.frameCount(), 1024);
    // 2 channels × 1024 frames × 4-byte floats = 8192 bytes.
    EXPECT_EQ(buffer.byteCount(), 1024U * 2 * 4);
    // A new buffer is zero-filled up to its last sample, index 2047.
    EXPECT_EQ(buffer.data()[2047], 0.0F);

    const AudioBuffer tail = buffer.slice(480, 1024);
    // Frame 480, channel 1 is float 961 of the parent and float 1 of the tail, so a write through
    // the parent shows in the slice.
    buffer.mutableData()[480 * 2 + 1] = 0.5F;
    EXPECT_EQ(tail.frameCount(), 544);
    EXPECT_EQ(tail.channels(), 2);
    EXPECT_EQ(tail.data()[1], 0.5F);
    // Slice offsets count frames: frame 1 of a stereo slice starts 2 floats in.
    EXPECT_EQ(tail.slice(1, 2).data(), tail.data() + 2);

    // An end past the frame count, a negative start or an empty range each give an empty buffer.
    EXPECT_TRUE(buffer.slice(0, 1025).empty());
    EXPECT_TRUE(buffer.slice(-1, 10).empty());
    EXPECT_TRUE(buffer.slice(10, 10).empty());
    // A channel count of 65 or of 0 is refused.
    EXPECT_TRUE(AudioBuffer::allocate(65, 16).empty());
    EXPECT_TRUE(AudioBuffer::allocate(0, 16).empty());
    EXPECT_TRUE(AudioBuffer::allocate(8, std::int64_t{1} << 28).empty()); // 8 GiB
}

// Stereo 48 kHz float with explicit left and right labels.
FormatDescription stereoAt48k() {
    return FormatDescription::forAudio(
        AudioStreamBasicDescription::packedFloat(48000, 2),
        ChannelLayout::withLabels({AudioChannelLabel::left, AudioChannelLabel::right}));
}

TEST(SampleBuffer, AudioRunLastsItsSamplesAndCutsExactly) {
    // 1024 samples at 48 kHz from 0.99 s, cut at 1.0 s: samples 480 on.
    const SampleBuffer sample = SampleBuffer::audio(AudioBuffer::allocate(2, 1024), stereoAt48k(),
                                                    MediaTime::make(990000, 1000000));
    EXPECT_EQ(sample.numSamples, 1024);
    // Two float channels make 8 bytes per frame.
    EXPECT_EQ(sample.sampleSize, 8);
    // timing.duration holds one sample's length, while duration() covers the whole run of 1024
    // samples.
    EXPECT_EQ(sample.timing.duration, MediaTime::make(1, 48000));
    EXPECT_EQ(sample.duration(), MediaTime::make(1024, 48000));

    const auto cut = sample.audioRange(480, 1024);
    ASSERT_TRUE(cut.has_value());
    EXPECT_EQ(cut->numSamples, 544);
    // 0.99 s plus 480/48000 = 0.01 s gives exactly 1 s.
    EXPECT_EQ(cut->presentationTime(), MediaTime::make(1, 1));
    // The cut views the parent's samples, starting 480 stereo frames in, rather than copying them.
    EXPECT_EQ(cut->audioData.data(), sample.audioData.data() + 480 * 2);
    EXPECT_EQ(cut->formatDescription, sample.formatDescription);

    EXPECT_FALSE(sample.audioRange(0, 1025).has_value());
    EXPECT_FALSE(sample.audioRange(5, 5).has_value());
}

// A description whose rate is no whole number of samples per second gives no
// sample duration rather than a wrong one (or, beyond 32 bits, undefined
// behaviour).
TEST(SampleBuffer, AudioRunWithAnImpossibleRateHasNoDuration) {
    // Zero, negative, fractional, too large for 32 bits, and NaN.
    for (const double rate : {0.0, -48000.0, 44100.5, 1e12, std::nan("")}) {
        SCOPED_TRACE(rate);
        const SampleBuffer sample = SampleBuffer::audio(
            AudioBuffer::allocate(2, 16),
            FormatDescription::forAudio(AudioStreamBasicDescription::packedFloat(rate, 2),
                                        std::nullopt),
            MediaTime::zero());
        EXPECT_FALSE(sample.timing.duration.isValid());
        EXPECT_FALSE(sample.duration().isValid());
    }
}

TEST(SampleBuffer, VideoFrameKeepsItsPixelsAcrossRetiming) {
    const auto pixels = PixelBuffer::create(PixelFormat::nv12VideoRange, 16, 16);
    const SampleTimingInfo timing{MediaTime::make(40000, 1000000),
                                  MediaTime::make(2980000, 1000000), MediaTime::invalid()};
    const SampleBuffer frame = SampleBuffer::video(pixels, timing);
    // An nv12 video-range buffer is described as subtype 420v.
    EXPECT_EQ(frame.formatDescription->mediaSubType, fourCharCode("420v"));
    // A video frame's duration comes straight from its timing: 40000 µs.
    EXPECT_EQ(frame.duration(), MediaTime::make(40000, 1000000));
    EXPECT_FALSE(frame.audioRange(0, 1).has_value());

    const SampleTimingInfo shifted{MediaTime::make(20000, 1000000),
                                   MediaTime::make(1980000, 1000000), MediaTime::invalid()};
    // withTiming returns a copy with the new timing and the same pixel buffer, and leaves the
    // original's timing unchanged.
    const SampleBuffer moved = frame.withTiming(shifted);
    EXPECT_EQ(moved.timing, shifted);
    EXPECT_EQ(moved.imageBuffer, pixels);
    EXPECT_EQ(frame.timing, timing);
}

TEST(ChannelLayout, LabelsFromDescriptionsOrAKnownTag) {
    const ChannelLayout described = ChannelLayout::withLabels({AudioChannelLabel::center});
    EXPECT_EQ(described.channelCount(), 1U);
    EXPECT_EQ(described.labels(), std::vector<AudioChannelLabel>{AudioChannelLabel::center});

    // A known tag expands to a fixed label order, with the centre first and the LFE last.
    const ChannelLayout fiveOne = ChannelLayout::withTag(AudioChannelLayoutTag::aac5_1);
    EXPECT_EQ(fiveOne.channelCount(), 6U);
    const std::vector<AudioChannelLabel> order{
        AudioChannelLabel::center,        AudioChannelLabel::left,
        AudioChannelLabel::right,         AudioChannelLabel::leftSurround,
        AudioChannelLabel::rightSurround, AudioChannelLabel::lfeScreen};
    EXPECT_EQ(fiveOne.labels(), order);

    // A tag outside the known set still reports the 3 channels set in its low bits, but it has no
    // labels.
    const ChannelLayout unknown = ChannelLayout::withTag(AudioChannelLayoutTag{(200U << 16) | 3});
    EXPECT_EQ(unknown.channelCount(), 3U);
    EXPECT_FALSE(unknown.labels().has_value());
}

} // namespace
} // namespace corvane::platform
