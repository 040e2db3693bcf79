#include "CorvaneKit/ffshim/ffshim_channel_layout.h"

#include <algorithm>
#include <array>
#include <vector>

namespace {

using corvane::platform::AudioChannelLabel;
using corvane::platform::AudioChannelLayoutTag;
using corvane::platform::ChannelLayout;

constexpr std::uint32_t maximumChannels = 64;

// The layouts the AAC encoder takes beyond mono and stereo, in the order they
// are tried. Each holds a different set of channels, so at most one matches.
constexpr std::array<AudioChannelLayoutTag, 11> encodableTags{
    AudioChannelLayoutTag::aac3_0,       AudioChannelLayoutTag::aacQuadraphonic,
    AudioChannelLayoutTag::aac4_0,       AudioChannelLayoutTag::aac5_0,
    AudioChannelLayoutTag::aac5_1,       AudioChannelLayoutTag::aac6_0,
    AudioChannelLayoutTag::aac6_1,       AudioChannelLayoutTag::aac7_0,
    AudioChannelLayoutTag::aac7_1,       AudioChannelLayoutTag::aac7_1B,
    AudioChannelLayoutTag::aacOctagonal,
};

std::vector<AudioChannelLabel> sorted(std::vector<AudioChannelLabel> labels) {
    std::sort(labels.begin(), labels.end());
    return labels;
}

// The source's channels can be reordered onto the tag's: the same labels.
// Every tag names each channel once, so a source that repeats a label (or has
// unidentified channels) never matches.
bool isPermutation(const std::vector<AudioChannelLabel>& sortedSource, AudioChannelLayoutTag tag) {
    const auto tagLabels = ChannelLayout::withTag(tag).labels();
    return tagLabels && sorted(*tagLabels) == sortedSource;
}

std::optional<ChannelLayout> aacLayout(const corvane::platform::FormatDescription& format) {
    if (!format.audioStreamDescription) {
        return std::nullopt;
    }
    const std::uint32_t channels = format.audioStreamDescription->channelsPerFrame;
    if (channels == 0) {
        return std::nullopt;
    }
    if (channels == 1) {
        return ChannelLayout::withTag(AudioChannelLayoutTag::mono);
    }
    if (channels == 2) {
        return ChannelLayout::withTag(AudioChannelLayoutTag::stereo);
    }
    if (!format.channelLayout || channels > maximumChannels) {
        return std::nullopt;
    }
    const auto sourceLabels = format.channelLayout->labels();
    if (!sourceLabels || sourceLabels->size() != channels) {
        return std::nullopt;
    }
    const std::vector<AudioChannelLabel> source = sorted(*sourceLabels);
    for (const AudioChannelLayoutTag tag : encodableTags) {
        if (corvane::platform::channelCount(tag) == channels && isPermutation(source, tag)) {
            return ChannelLayout::withTag(tag);
        }
    }
    return std::nullopt;
}

} // namespace

std::optional<ChannelLayout>
ffshim_aac_channel_layout(const corvane::platform::FormatDescription* format) noexcept {
    if (format == nullptr) {
        return std::nullopt;
    }
    try {
        return aacLayout(*format);
    } catch (...) {
        return std::nullopt;
    }
}
