#include "CorvaneKit/ffshim/ffshim_channel_layout.h"

#include <gtest/gtest.h>
#include <optional>
#include <vector>

namespace corvane::platform {
namespace {

using Label = AudioChannelLabel;
using Tag = AudioChannelLayoutTag;

FormatDescription audioFormat(std::uint32_t channels, std::optional<ChannelLayout> layout) {
    return FormatDescription::forAudio(AudioStreamBasicDescription::packedFloat(48000, channels),
                                       std::move(layout));
}

TEST(AacChannelLayout, PicksTheTagWithTheSourcesChannels) {
    struct Case {
        const char* label;
        std::uint32_t channels;
        std::optional<ChannelLayout> layout;
        std::optional<Tag> expected;
    };
    const Label L = Label::left, R = Label::right, C = Label::center, LFE = Label::lfeScreen,
                Ls = Label::leftSurround, Rs = Label::rightSurround, Rls = Label::rearSurroundLeft,
                Rrs = Label::rearSurroundRight, Cs = Label::centerSurround, Lc = Label::leftCenter,
                Rc = Label::rightCenter;
    const auto labels = [](std::vector<Label> list) {
        return ChannelLayout::withLabels(std::move(list));
    };
    const Case cases[] = {
        {"mono without layout", 1, std::nullopt, Tag::mono},
        {"stereo without layout", 2, std::nullopt, Tag::stereo},
        {"stereo whatever its labels", 2, labels({C, LFE}), Tag::stereo},
        {"3.0", 3, labels({L, R, C}), Tag::aac3_0},
        {"quad", 4, labels({L, R, Ls, Rs}), Tag::aacQuadraphonic},
        {"4.0", 4, labels({L, R, C, Cs}), Tag::aac4_0},
        {"5.0", 5, labels({L, R, C, Ls, Rs}), Tag::aac5_0},
        {"5.1 in decoder order", 6, labels({L, R, C, LFE, Ls, Rs}), Tag::aac5_1},
        {"5.1 given by its tag", 6, ChannelLayout::withTag(Tag::aac5_1), Tag::aac5_1},
        {"6.0", 6, labels({L, R, C, Cs, Ls, Rs}), Tag::aac6_0},
        {"6.1", 7, labels({L, R, C, LFE, Cs, Ls, Rs}), Tag::aac6_1},
        {"7.0", 7, labels({L, R, C, Rls, Rrs, Ls, Rs}), Tag::aac7_0},
        {"7.1 with rear pair", 8, labels({L, R, C, LFE, Rls, Rrs, Ls, Rs}), Tag::aac7_1B},
        {"7.1 wide", 8, labels({L, R, C, LFE, Ls, Rs, Lc, Rc}), Tag::aac7_1},
        {"octagonal", 8, labels({L, R, C, Rls, Cs, Rrs, Ls, Rs}), Tag::aacOctagonal},
        {"6 channels without layout", 6, std::nullopt, std::nullopt},
        {"2.1 has no AAC tag", 3, labels({L, R, LFE}), std::nullopt},
        {"a label twice", 6, labels({L, R, C, LFE, Ls, Ls}), std::nullopt},
        {"an unidentified channel", 6, labels({L, R, C, LFE, Ls, Label::unknown}), std::nullopt},
        {"layout of another channel count", 6, labels({L, R, C, Ls, Rs}), std::nullopt},
        {"a tag this table does not know", 6, ChannelLayout::withTag(Tag{(200U << 16) | 6}),
         std::nullopt},
        {"65 channels", 65, labels(std::vector<Label>(65, Label::unknown)), std::nullopt},
        {"no channels", 0, std::nullopt, std::nullopt},
    };
    for (const Case& item : cases) {
        SCOPED_TRACE(item.label);
        const FormatDescription format = audioFormat(item.channels, item.layout);
        const std::optional<ChannelLayout> result = ffshim_aac_channel_layout(&format);
        if (!item.expected) {
            EXPECT_FALSE(result.has_value());
            continue;
        }
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(result->tag, *item.expected);
        EXPECT_TRUE(result->channelDescriptions.empty());
    }
}

TEST(AacChannelLayout, NeedsAnAudioDescription) {
    EXPECT_FALSE(ffshim_aac_channel_layout(nullptr).has_value());
    const FormatDescription video = FormatDescription::forVideo(fourCharCode("avc1"), 64, 48);
    EXPECT_FALSE(ffshim_aac_channel_layout(&video).has_value());
}

TEST(AacChannelLayout, TagValuesAreTheFixedNumbers) {
    EXPECT_EQ(static_cast<std::uint32_t>(Tag::mono), 6553601U);
    EXPECT_EQ(static_cast<std::uint32_t>(Tag::stereo), 6619138U);
}

} // namespace
} // namespace corvane::platform
