#include "CorvaneKit/ffshim/ffshim_convert.h"
#include "CorvaneKit/ffshim/ffshim_media.h"
#include "DecodeFixtures.h"

#include <cmath>
#include <gtest/gtest.h>

using namespace corvane;
using namespace corvane::testing;
using platform::AudioChannelLabel;
using platform::MediaTime;

namespace {

// Each buffer starts exactly where the one before it ends.
void expectGapless(const std::vector<SamplePtr>& buffers) {
    for (std::size_t index = 1; index < buffers.size(); ++index) {
        const SamplePtr& previous = buffers[index - 1];
        ASSERT_EQ(buffers[index]->presentationTime(),
                  previous->presentationTime() + previous->duration())
            << "buffer " << index << " starts at " << buffers[index]->presentationTime().seconds()
            << ", the one before ends at "
            << (previous->presentationTime() + previous->duration()).seconds();
    }
}

std::int64_t totalSamples(const std::vector<SamplePtr>& buffers) {
    std::int64_t total = 0;
    for (const SamplePtr& buffer : buffers) {
        total += buffer->numSamples;
    }
    return total;
}

} // namespace

// Matroska stores milliseconds, so 1024-sample AAC frames at 48 kHz carry
// timestamps that wander around the true clock by up to a tick; the buffers
// must still join without gaps or overlaps.
TEST(DecodeAudio, BuffersArePackedFloatAndFollowEachOtherWithoutGaps) {
    for (const char* file : {"h264.mp4", "h264.mkv", "extras.mkv"}) {
        SCOPED_TRACE(file);
        OpenedMedia opened = openMedia(decodeFixture(file), true, true, false);
        ASSERT_TRUE(opened.media) << opened.error;
        const DecodedMedia decoded = decodeAll(opened.media.get());
        EXPECT_EQ(decoded.error, 0);
        ASSERT_GT(decoded.audio.size(), 3U);
        expectGapless(decoded.audio);
        EXPECT_NEAR(static_cast<double>(totalSamples(decoded.audio)), 96000, 2048);
        EXPECT_NEAR(decoded.audio.front()->presentationTime().seconds(), 0, 0.03);

        const SamplePtr& first = decoded.audio.front();
        ASSERT_TRUE(first->formatDescription);
        const platform::FormatDescription& format = *first->formatDescription;
        EXPECT_EQ(format.mediaType, platform::MediaType::audio);
        EXPECT_EQ(format.audioStreamDescription,
                  platform::AudioStreamBasicDescription::packedFloat(48000, 2));
        EXPECT_EQ(format.channelLayout, platform::ChannelLayout::withLabels(
                                            {AudioChannelLabel::left, AudioChannelLabel::right}));
        EXPECT_EQ(first->sampleSize, 8);
        EXPECT_EQ(first->timing.duration, MediaTime::make(1, 48000));
        EXPECT_EQ(first->audioData.frameCount(), first->numSamples);
        // A 440 Hz tone: real samples, within full scale.
        const SamplePtr& middle = decoded.audio[decoded.audio.size() / 2];
        float peak = 0;
        for (std::int64_t sample = 0; sample < middle->numSamples * 2; ++sample) {
            peak = std::max(peak, std::fabs(middle->audioData.data()[sample]));
        }
        EXPECT_GT(peak, 0.01F);
        EXPECT_LE(peak, 1.0F);
    }
}

// A seek starts a new clock: the first buffer after it has its own time, and
// the ones after it follow it without gaps.
TEST(DecodeAudio, TheClockStartsAfreshAfterASeek) {
    OpenedMedia opened = openMedia(decodeFixture("h264.mkv"), true, true, false);
    ASSERT_TRUE(opened.media) << opened.error;
    const DecodedMedia whole = decodeAll(opened.media.get());
    ASSERT_EQ(ffshim_media_seek(opened.media.get(), 1.0), 0);
    const DecodedMedia after = decodeAll(opened.media.get());
    ASSERT_FALSE(after.audio.empty());
    const double start = after.audio.front()->presentationTime().seconds();
    EXPECT_GT(start, 0.9);
    EXPECT_LE(start, 1.0);
    expectGapless(after.audio);
    // Each clock starts from a millisecond timestamp, so the two may differ by
    // less than a tick of the container.
    EXPECT_NEAR(after.audio.back()->presentationTime().seconds(),
                whole.audio.back()->presentationTime().seconds(), 0.001);
}

TEST(DecodeAudio, SurroundChannelsAreLabelledInLayoutOrder) {
    using L = AudioChannelLabel;
    struct Case {
        const char* file;
        std::vector<AudioChannelLabel> labels;
    };
    const Case cases[] = {
        // 5.1 with a back pair and no side pair: the back pair is the surround pair.
        {"surround51.mp4",
         {L::left, L::right, L::center, L::lfeScreen, L::leftSurround, L::rightSurround}},
        // 7.1 has both: the back pair becomes the rear surround pair.
        {"surround71.mp4",
         {L::left, L::right, L::center, L::lfeScreen, L::rearSurroundLeft, L::rearSurroundRight,
          L::leftSurround, L::rightSurround}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        OpenedMedia opened = openMedia(decodeFixture(c.file), true, true, false);
        ASSERT_TRUE(opened.media) << opened.error;
        std::int32_t error = 0;
        const SamplePtr sample = ffshim_media_next_sample(opened.media.get(), &error);
        ASSERT_TRUE(sample) << error;
        const auto channels = static_cast<std::uint32_t>(c.labels.size());
        EXPECT_EQ(sample->formatDescription->audioStreamDescription,
                  platform::AudioStreamBasicDescription::packedFloat(48000, channels));
        EXPECT_EQ(sample->formatDescription->channelLayout,
                  platform::ChannelLayout::withLabels(c.labels));
        EXPECT_EQ(sample->sampleSize, 4 * channels);
        EXPECT_EQ(sample->audioData.channels(), static_cast<std::int32_t>(channels));
    }
}

TEST(DecodeAudio, ChannelLabelTable) {
    using L = AudioChannelLabel;
    struct Case {
        std::uint64_t mask; // 0: three channels in no known order
        std::vector<AudioChannelLabel> labels;
    };
    const Case cases[] = {
        {AV_CH_LAYOUT_MONO, {L::center}},
        {AV_CH_LAYOUT_5POINT1, // side pair
         {L::left, L::right, L::center, L::lfeScreen, L::leftSurround, L::rightSurround}},
        {AV_CH_LAYOUT_6POINT1_BACK, // back centre
         {L::left, L::right, L::center, L::lfeScreen, L::leftSurround, L::rightSurround,
          L::centerSurround}},
        // Wide 7.1: the front-of-centre pair has no label of its own.
        {AV_CH_LAYOUT_7POINT1_WIDE_BACK,
         {L::left, L::right, L::center, L::lfeScreen, L::leftSurround, L::rightSurround, L::unknown,
          L::unknown}},
        {0, {L::unknown, L::unknown, L::unknown}},
    };
    for (const Case& c : cases) {
        AVChannelLayout layout{};
        if (c.mask == 0) {
            layout.order = AV_CHANNEL_ORDER_UNSPEC;
            layout.nb_channels = 3;
        } else {
            ASSERT_EQ(av_channel_layout_from_mask(&layout, c.mask), 0);
        }
        EXPECT_EQ(ffshim::channelLabelsFor(layout), c.labels);
    }
}
