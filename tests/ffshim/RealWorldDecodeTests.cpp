// Faults real-world files provoked in the decoding, each pinned by a small
// file that shows it.

#include "CorvaneKit/ffshim/FFmpegPtr.h"
#include "CorvaneKit/ffshim/ffshim_media.h"
#include "RealWorldFixtures.h"

#include <gtest/gtest.h>

using namespace corvane;
using namespace corvane::testing;

namespace {

double firstVideoTimeAfterSeek(ffshim_media* media, double seconds) {
    EXPECT_EQ(ffshim_media_seek(media, seconds), 0);
    for (int count = 0; count < 500; ++count) {
        std::int32_t error = 0;
        const SamplePtr sample = ffshim_media_next_sample(media, &error);
        EXPECT_EQ(error, 0);
        if (!sample) {
            return -1;
        }
        if (sample->imageBuffer) {
            return sample->presentationTime().seconds();
        }
    }
    return -1;
}

std::int32_t listedFrameCount(const std::filesystem::path& path) {
    OpenedMedia listing = openMedia(path, false);
    EXPECT_TRUE(listing.media) << listing.error;
    std::int32_t count = 0;
    std::int32_t error = 0;
    const ffshim_frame_list_ptr list(
        ffshim_list_video_frames(listing.media.get(), &count, &error, 0, 1000));
    EXPECT_EQ(error, 0);
    return count;
}

} // namespace

// Every block claims to be a key frame, so the demuxer lands on pictures the
// decoder cannot start from and drops them: the first picture came out a
// second late (or not at all near the end). It must be the one at the target.
TEST(RealWorldDecode, SeeksInFilesWhoseEveryBlockIsKeyStartAtTheTarget) {
    OpenedMedia opened = openMedia(everyBlockKeyMatroska(), true, false, true);
    ASSERT_TRUE(opened.media) << opened.error;
    // Real key frames are at whole seconds; the picture shown at t starts at
    // or before t, never after it.
    for (const double target : {0.3, 2.5, 1.5, 3.5, 3.99, 0.0}) {
        SCOPED_TRACE(target);
        const double first = firstVideoTimeAfterSeek(opened.media.get(), target);
        EXPECT_GE(first, 0.0);
        EXPECT_LE(first, target + 0.001);
        EXPECT_GT(first, target - 1.001);
    }
    // The checked seek gives every picture from there on, once.
    ASSERT_EQ(ffshim_media_seek(opened.media.get(), 2.5), 0);
    const DecodedMedia decoded = decodeAll(opened.media.get());
    EXPECT_EQ(decoded.error, 0);
    EXPECT_EQ(decoded.video.size(), 50U);
}

// The frame list and the decoder agree on an MP4 whose edit list hides frames.
TEST(RealWorldDecode, FrameListsSkipWhatAnEditListCutsAway) {
    const std::filesystem::path path = editListMP4();
    OpenedMedia opened = openMedia(path, true, false, true);
    ASSERT_TRUE(opened.media) << opened.error;
    const DecodedMedia decoded = decodeAll(opened.media.get());
    ASSERT_EQ(decoded.error, 0);
    ASSERT_FALSE(decoded.video.empty());
    EXPECT_EQ(listedFrameCount(path), static_cast<std::int32_t>(decoded.video.size()));
}

TEST(RealWorldDecode, TheColourPictureWinsOverAnAuxiliaryGreyStream) {
    const std::filesystem::path path = auxiliaryFirstMatroska();
    // FFmpeg's own guess is the grey stream...
    AVFormatContext* raw = nullptr;
    ASSERT_GE(ffshim_open_input(path.c_str(), &raw, nullptr), 0);
    const ffshim::InputContextPtr context(raw);
    ASSERT_EQ(av_find_best_stream(context.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0), 0);
    // ...the bridge takes the picture.
    OpenedMedia opened = openMedia(path, true, false, true);
    ASSERT_TRUE(opened.media) << opened.error;
    EXPECT_EQ(ffshim_media_video_stream(opened.media.get()), 1);
    std::int32_t error = 0;
    const SamplePtr sample = ffshim_media_next_sample(opened.media.get(), &error);
    ASSERT_TRUE(sample) << error;
    EXPECT_TRUE(sample->imageBuffer);
}

TEST(RealWorldDecode, AnamorphicPixelsShowWide) {
    OpenedMedia opened = openMedia(anamorphicMP4(), false);
    ASSERT_TRUE(opened.media) << opened.error;
    EXPECT_EQ(ffshim_media_info(opened.media.get()).width, 352);
    EXPECT_EQ(ffshim_media_display_width(opened.media.get()), 384);

    OpenedMedia square = openMedia(decodeFixture("h264.mp4"), false);
    ASSERT_TRUE(square.media) << square.error;
    EXPECT_EQ(ffshim_media_display_width(square.media.get()), 160);
}

// 60 frames in about 2 s: the nominal rate is about 30, not the 60 of the
// shortest frame spacing.
TEST(RealWorldDecode, AVariableRateIsItsAverage) {
    OpenedMedia opened = openMedia(variableRateMP4(), false);
    ASSERT_TRUE(opened.media) << opened.error;
    const ffshim_stream_info info = ffshim_media_info(opened.media.get());
    EXPECT_NEAR(info.frame_rate, 60 / info.duration_seconds, 0.01);
    EXPECT_LT(info.frame_rate, 34);
}
