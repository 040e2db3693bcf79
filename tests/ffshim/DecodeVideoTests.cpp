/*
 * Tests how ffshim opens and decodes media. It covers the stream description from
 * ffshim_media_info, the refusal of files that have no moving video, the pixel format and colour
 * tags of decoded buffers, and the pure mapping helpers colorTagsFor, pixelFormatFor and
 * isFullRange. It also covers frame order and timing up to the end and after a seek, decoding only
 * audio or only video, cancellation, and handles opened without decoding. Each test opens a
 * fixture through openMedia, pulls samples with ffshim_media_next_sample or decodeAll, and
 * compares presentation times against the 0.04 s grid of the 25 frames per second fixtures.
 */
#include "CorvaneKit/ffshim/ffshim_convert.h"
#include "CorvaneKit/ffshim/ffshim_media.h"
#include "CorvaneKit/video/FFmpegMediaError.h"
#include "DecodeFixtures.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <optional>
#include <string>

using namespace corvane;
using namespace corvane::testing;
using platform::ColorPrimaries;
using platform::ColorTags;
using platform::PixelFormat;
using platform::TransferFunction;
using platform::YCbCrMatrix;

namespace {

// index·step for each index; count 50 with step 0.04 gives 0, 0.04, …, 1.96.
std::vector<double> expectedFrameTimes(int count, double step) {
    std::vector<double> times;
    for (int index = 0; index < count; ++index) {
        times.push_back(index * step);
    }
    return times;
}

// A size mismatch returns from this helper only, not from the calling test; times may differ by up
// to 0.5 ms.
void expectTimesNear(const std::vector<double>& actual, const std::vector<double>& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t index = 0; index < actual.size(); ++index) {
        EXPECT_NEAR(actual[index], expected[index], 0.0005) << "frame " << index;
    }
}

} // namespace

// Fields of a missing stream read as 0: files without audio give 0 channels and 0 sample rate.
TEST(DecodeOpen, DescribesTheMainStreams) {
    struct Case {
        const char* file;
        int width, height, channels, sampleRate, bits;
        double duration, frameRate, rotation;
        const char* codec;
    };
    // rotated.mp4 carries the tag rotate=270 and must read as 90 degrees.
    const Case cases[] = {
        {"h264.mp4", 160, 120, 2, 48000, 8, 2.0, 25, 0, "h264"},
        {"hevc.mkv", 160, 120, 0, 0, 8, 2.0, 25, 0, "hevc"},
        {"white-hlg10.mkv", 64, 48, 0, 0, 10, 1.0, 10, 0, "hevc"},
        {"rotated.mp4", 160, 120, 0, 0, 8, 1.0, 25, 90, "h264"},
        // The duration runs from the first frame, 1.4 s into the timeline, not
        // from timestamp 0 as the Matroska segment's does.
        {"late-start.mkv", 160, 120, 0, 0, 8, 2.0, 25, 0, "h264"},
        {"surround71.mp4", 64, 48, 8, 48000, 8, 1.0, 10, 0, "h264"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // Decoding off is enough to describe the streams, and no case expects a hardware frame.
        OpenedMedia opened = openMedia(decodeFixture(c.file), false);
        ASSERT_TRUE(opened.media) << opened.error;
        const ffshim_stream_info info = ffshim_media_info(opened.media.get());
        EXPECT_EQ(info.width, c.width);
        EXPECT_EQ(info.height, c.height);
        EXPECT_EQ(info.channels, c.channels);
        EXPECT_EQ(info.sample_rate, c.sampleRate);
        EXPECT_EQ(info.bits_per_component, c.bits);
        EXPECT_NEAR(info.duration_seconds, c.duration, 0.001);
        EXPECT_DOUBLE_EQ(info.frame_rate, c.frameRate);
        EXPECT_DOUBLE_EQ(info.rotation_degrees, c.rotation);
        EXPECT_EQ(info.hardware_frame, 0);
        EXPECT_STREQ(ffshim_video_codec_name(opened.media.get()), c.codec);
    }
}

// Cover art is a still picture, not a video: an audio file that carries one is
// refused like any other file without video.
TEST(DecodeOpen, RefusesFilesWithoutMovingVideo) {
    for (const char* file : {"audio-only.mkv", "cover-audio.mkv"}) {
        SCOPED_TRACE(file);
        // Both the listing and the decoding open refuse with the same FFmpeg error code.
        for (const bool decode : {false, true}) {
            OpenedMedia opened = openMedia(decodeFixture(file), decode);
            EXPECT_FALSE(opened.media);
            EXPECT_EQ(opened.error, AVERROR_STREAM_NOT_FOUND);
        }
        // The error text is the given prefix, a colon, and FFmpeg's description of the code.
        const OpenedMedia opened = openMedia(decodeFixture(file));
        const FFmpegMediaError error(
            ffmpegErrorMessage(opened.error, std::string("Could not open ") + file));
        EXPECT_EQ(error.message(), std::string("Could not open ") + file + ": Stream not found.");
    }
}

// extras.mkv also holds a subtitle track and a 64x48 PNG attachment; all 50 frames being 160 wide
// shows the attachment is never decoded as video.
TEST(DecodeOpen, MatroskaWithSubtitlesAndCoverArtDecodesItsRealVideo) {
    OpenedMedia opened = openMedia(decodeFixture("extras.mkv"));
    ASSERT_TRUE(opened.media) << opened.error;
    const ffshim_stream_info info = ffshim_media_info(opened.media.get());
    EXPECT_EQ(info.width, 160);
    EXPECT_EQ(info.channels, 2);
    EXPECT_STREQ(ffshim_video_codec_name(opened.media.get()), "h264");

    const DecodedMedia decoded = decodeAll(opened.media.get());
    EXPECT_EQ(decoded.error, 0);
    EXPECT_EQ(decoded.video.size(), 50U);
    EXPECT_FALSE(decoded.audio.empty());
    for (const SamplePtr& frame : decoded.video) {
        EXPECT_EQ(frame->imageBuffer->width(), 160);
    }
}

TEST(DecodeVideo, BuffersCarryTheFormatAndColourTagsOfTheSource) {
    struct Case {
        const char* file;
        PixelFormat format;
        int width, height;
        ColorTags tags;
        // The first luma sample as stored, when the picture is flat.
        std::optional<int> luma;
    };
    const ColorTags bt709{ColorPrimaries::itu709_2, TransferFunction::itu709_2,
                          YCbCrMatrix::itu709_2};
    const Case cases[] = {
        {"h264.mp4", PixelFormat::nv12VideoRange, 160, 120, bt709, std::nullopt},
        // Untagged: every tag reads as BT.709.
        {"hevc.mkv", PixelFormat::nv12VideoRange, 160, 120, bt709, std::nullopt},
        // Full range stays full range: white is 255, not squeezed to 235.
        {"white-full.mkv",
         PixelFormat::nv12FullRange,
         64,
         48,
         {ColorPrimaries::smpteC, TransferFunction::itu709_2, YCbCrMatrix::itu601_4},
         255},
        // 10 bits in the high bits of 16: video-range white 940 is 940 << 6.
        {"white-hlg10.mkv",
         PixelFormat::p010VideoRange,
         64,
         48,
         {ColorPrimaries::itu2020, TransferFunction::itu2100HLG, YCbCrMatrix::itu2020},
         940 << 6},
        {"odd-pq.mkv",
         PixelFormat::p010VideoRange,
         63,
         47,
         {ColorPrimaries::p3D65, TransferFunction::smpteST2084PQ, YCbCrMatrix::itu2020},
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // Audio decoding is off, so the first sample must be a video frame.
        OpenedMedia opened = openMedia(decodeFixture(c.file), true, false, true);
        ASSERT_TRUE(opened.media) << opened.error;
        std::int32_t error = 0;
        const SamplePtr sample = ffshim_media_next_sample(opened.media.get(), &error);
        ASSERT_TRUE(sample) << error;
        ASSERT_TRUE(sample->imageBuffer);
        const platform::PixelBuffer& pixels = *sample->imageBuffer;
        EXPECT_EQ(pixels.format(), c.format);
        EXPECT_EQ(pixels.width(), c.width);
        EXPECT_EQ(pixels.height(), c.height);
        EXPECT_EQ(pixels.colorTags(), c.tags);
        ASSERT_TRUE(sample->formatDescription);
        // The format description's subtype is the numeric value of the pixel format.
        EXPECT_EQ(sample->formatDescription->mediaSubType, static_cast<std::uint32_t>(c.format));
        EXPECT_EQ(sample->formatDescription->colorTags, c.tags);
        EXPECT_EQ(sample->numSamples, 1);
        if (c.luma) {
            // Reads the luma sample at the middle row and middle column of plane 0.
            const std::uint8_t* row = pixels.planeData(0) + pixels.bytesPerRow(0) * (c.height / 2);
            const int middle = c.width / 2;
            // Above 8 bits each sample takes two little-endian bytes; e.g. 940 << 6 is 60160.
            const int stored = platform::bitsPerComponent(c.format) > 8
                                   ? row[2 * middle] | (row[2 * middle + 1] << 8)
                                   : row[middle];
            // The tolerance is 2 steps of the stored depth: 2 in 8 bits, 2 << 6 = 128 when 10 bits
            // sit in the high bits of 16.
            EXPECT_NEAR(stored, *c.luma, platform::bitsPerComponent(c.format) > 8 ? 2 << 6 : 2);
        }
    }
}

TEST(DecodeVideo, ColourTagTable) {
    struct Case {
        AVColorPrimaries primaries;
        AVColorTransferCharacteristic transfer;
        AVColorSpace matrix;
        ColorTags tags;
    };
    const Case cases[] = {
        {AVCOL_PRI_BT2020,
         AVCOL_TRC_SMPTE2084,
         AVCOL_SPC_BT2020_NCL,
         {ColorPrimaries::itu2020, TransferFunction::smpteST2084PQ, YCbCrMatrix::itu2020}},
        {AVCOL_PRI_SMPTE432,
         AVCOL_TRC_ARIB_STD_B67,
         AVCOL_SPC_BT470BG,
         {ColorPrimaries::p3D65, TransferFunction::itu2100HLG, YCbCrMatrix::itu601_4}},
        // BT.601 625-line primaries and the sRGB curve keep their own names.
        {AVCOL_PRI_BT470BG,
         AVCOL_TRC_IEC61966_2_1,
         AVCOL_SPC_SMPTE170M,
         {ColorPrimaries::ebu3213, TransferFunction::sRGB, YCbCrMatrix::itu601_4}},
        {AVCOL_PRI_SMPTE431,
         AVCOL_TRC_LINEAR,
         AVCOL_SPC_SMPTE240M,
         {ColorPrimaries::dciP3, TransferFunction::linear, YCbCrMatrix::smpte240M}},
        // BT.601's and BT.2020's curves are BT.709's.
        {AVCOL_PRI_SMPTE170M,
         AVCOL_TRC_BT2020_10,
         AVCOL_SPC_BT709,
         {ColorPrimaries::smpteC, TransferFunction::itu709_2, YCbCrMatrix::itu709_2}},
        // Values no tag names are left out rather than called BT.709.
        {AVCOL_PRI_BT470M, AVCOL_TRC_GAMMA22, AVCOL_SPC_BT2020_CL, {}},
        {AVCOL_PRI_UNSPECIFIED,
         AVCOL_TRC_UNSPECIFIED,
         AVCOL_SPC_UNSPECIFIED,
         {ColorPrimaries::itu709_2, TransferFunction::itu709_2, YCbCrMatrix::itu709_2}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ffshim::colorTagsFor(c.primaries, c.transfer, c.matrix), c.tags);
    }
    // Depths above 8 give P010, 12 bits included; the flag picks the full-range or video-range
    // variant.
    EXPECT_EQ(ffshim::pixelFormatFor(8, false), PixelFormat::nv12VideoRange);
    EXPECT_EQ(ffshim::pixelFormatFor(8, true), PixelFormat::nv12FullRange);
    EXPECT_EQ(ffshim::pixelFormatFor(10, false), PixelFormat::p010VideoRange);
    EXPECT_EQ(ffshim::pixelFormatFor(12, true), PixelFormat::p010FullRange);

    // A "J" format is full range even when its range field says otherwise or
    // nothing; decoders of real files set both, so only this shows the rule.
    struct Range {
        AVPixelFormat format;
        AVColorRange range;
        bool full;
    };
    // Per the table, a format is full range when it is a J format or its range field is JPEG; a
    // plain format with an unspecified or MPEG range stays video range.
    const Range ranges[] = {
        {AV_PIX_FMT_YUVJ420P, AVCOL_RANGE_UNSPECIFIED, true},
        {AV_PIX_FMT_YUVJ422P, AVCOL_RANGE_MPEG, true},
        {AV_PIX_FMT_YUVJ444P, AVCOL_RANGE_JPEG, true},
        {AV_PIX_FMT_YUV420P, AVCOL_RANGE_JPEG, true},
        {AV_PIX_FMT_YUV420P, AVCOL_RANGE_UNSPECIFIED, false},
        {AV_PIX_FMT_YUV420P10LE, AVCOL_RANGE_MPEG, false},
    };
    for (const Range& r : ranges) {
        SCOPED_TRACE(::testing::Message() << "format " << r.format << " range " << r.range);
        EXPECT_EQ(ffshim::isFullRange(r.format, r.range), r.full);
    }
}

// B-frames and HEVC's leading pictures come out in presentation order, the
// decoders' delayed frames included; after the end the handle keeps saying so,
// and a seek to 0 plays it all again.
TEST(DecodeVideo, DecodesEveryFrameThenStaysAtTheEndUntilASeek) {
    // late-start.mkv must also begin at 0 although it starts 1.4 s into its timeline.
    for (const char* file : {"h264.mp4", "hevc.mkv", "late-start.mkv"}) {
        SCOPED_TRACE(file);
        OpenedMedia opened = openMedia(decodeFixture(file), true, false, true);
        ASSERT_TRUE(opened.media) << opened.error;
        const DecodedMedia first = decodeAll(opened.media.get());
        EXPECT_EQ(first.error, 0);
        expectTimesNear(presentationSeconds(first.video), expectedFrameTimes(50, 0.04));
        for (const SamplePtr& frame : first.video) {
            // 40000/1000000 s is the 0.04 s of one frame at 25 per second; decoded frames carry no
            // decode timestamp.
            EXPECT_EQ(frame->timing.duration, platform::MediaTime::make(40000, 1000000));
            EXPECT_FALSE(frame->timing.decodeTimeStamp.isValid());
        }
        for (int again = 0; again < 2; ++again) {
            // Starts at -1 so the check shows the end really writes 0 into it.
            std::int32_t error = -1;
            EXPECT_FALSE(ffshim_media_next_sample(opened.media.get(), &error));
            EXPECT_EQ(error, 0);
        }
        ASSERT_EQ(ffshim_media_seek(opened.media.get(), 0), 0);
        const DecodedMedia replay = decodeAll(opened.media.get());
        EXPECT_EQ(presentationSeconds(replay.video), presentationSeconds(first.video));
    }
}

// After a seek, decoding starts at a random-access point at or before the time
// and gives every frame from there once, in order, none missing.
TEST(DecodeVideo, SeekThenReplayYieldsEveryFrameOnce) {
    struct Case {
        const char* file;
        double seconds;
        std::size_t expectedFirstFrame; // a key frame every 10 frames of 0.04 s
    };
    // Each expected frame is the random-access point at or before the seek time. h264.mp4 at 1.0
    // is frame 25, whose key frame is 20; h264.mkv at 1.97 is frame 49, key 40; hevc.mkv at 1.0 is
    // frame 25, CRA 20, and one further back is 10; at 0.3 it is frame 7, with nothing before CRA
    // 0.
    const Case cases[] = {
        {"h264.mp4", 1.0, 20},
        {"h264.mp4", 0.8, 20},
        {"h264.mkv", 1.97, 40},
        // HEVC goes one random-access point further back for the leading pictures.
        {"hevc.mkv", 1.0, 10},
        {"hevc.mkv", 0.3, 0},
        {"late-start.mkv", 1.0, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " at " + std::to_string(c.seconds));
        OpenedMedia opened = openMedia(decodeFixture(c.file), true, false, true);
        ASSERT_TRUE(opened.media) << opened.error;
        const std::vector<double> all = presentationSeconds(decodeAll(opened.media.get()).video);
        ASSERT_EQ(all.size(), 50U);
        ASSERT_EQ(ffshim_media_seek(opened.media.get(), c.seconds), 0);
        const std::vector<double> after = presentationSeconds(decodeAll(opened.media.get()).video);
        const auto from = all.begin() + static_cast<std::ptrdiff_t>(c.expectedFirstFrame);
        // Exact equality: after the seek, the frames match the tail of the first pass from that
        // frame, with none repeated or missing.
        EXPECT_EQ(after, std::vector<double>(from, all.end()));
    }
}

TEST(DecodeVideo, ReadersOfOneKindOfMediaGetOnlyThatKind) {
    OpenedMedia audioOnly = openMedia(decodeFixture("h264.mp4"), true, true, false);
    ASSERT_TRUE(audioOnly.media) << audioOnly.error;
    const DecodedMedia audio = decodeAll(audioOnly.media.get());
    EXPECT_EQ(audio.error, 0);
    EXPECT_TRUE(audio.video.empty());
    EXPECT_FALSE(audio.audio.empty());

    OpenedMedia videoOnly = openMedia(decodeFixture("h264.mp4"), true, false, true);
    ASSERT_TRUE(videoOnly.media) << videoOnly.error;
    const DecodedMedia video = decodeAll(videoOnly.media.get());
    EXPECT_EQ(video.error, 0);
    EXPECT_EQ(video.video.size(), 50U);
    EXPECT_TRUE(video.audio.empty());
}

// One flag is shared by a decoding handle and a listing handle, and setting it stops both.
TEST(DecodeVideo, ASetCancelFlagStopsSeekingDecodingAndListing) {
    ffshim_cancel_flag* flag = ffshim_cancel_flag_create();
    ASSERT_NE(flag, nullptr);
    {
        OpenedMedia decoding = openMedia(decodeFixture("h264.mp4"), true, true, true, flag);
        OpenedMedia listing = openMedia(decodeFixture("h264.mp4"), false, true, true, flag);
        ASSERT_TRUE(decoding.media && listing.media);
        std::int32_t error = 0;
        // Decoding works before the flag is set, so the FFSHIM_EXIT results below come from the
        // flag alone.
        ASSERT_TRUE(ffshim_media_next_sample(decoding.media.get(), &error));

        ffshim_cancel_flag_set(flag);
        EXPECT_FALSE(ffshim_media_next_sample(decoding.media.get(), &error));
        EXPECT_EQ(error, FFSHIM_EXIT);
        EXPECT_EQ(ffshim_media_seek(decoding.media.get(), 0), FFSHIM_EXIT);
        std::int32_t count = 0;
        EXPECT_EQ(ffshim_list_video_frames(listing.media.get(), &count, &error, 0, 10), nullptr);
        EXPECT_EQ(error, FFSHIM_EXIT);
        EXPECT_EQ(count, 0);
    }
    ffshim_free(flag);
}

// The counterpart of OnlyAHandleWithoutDecodersLists: a listing handle cannot decode and gets
// FFSHIM_EINVAL.
TEST(DecodeVideo, AHandleOpenedWithoutDecodingCannotDecode) {
    OpenedMedia opened = openMedia(decodeFixture("h264.mp4"), false);
    ASSERT_TRUE(opened.media);
    std::int32_t error = 0;
    EXPECT_FALSE(ffshim_media_next_sample(opened.media.get(), &error));
    EXPECT_EQ(error, FFSHIM_EINVAL);
}
