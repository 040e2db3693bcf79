#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace corvane::platform {

// What one audio channel carries. The numbers are fixed: they travel with
// format descriptions and are compared against constants elsewhere. Values
// not listed here may occur (any 32-bit number is a label).
enum class AudioChannelLabel : std::uint32_t {
    left = 1,
    right = 2,
    center = 3,
    lfeScreen = 4,
    leftSurround = 5,
    rightSurround = 6,
    leftCenter = 7,
    rightCenter = 8,
    centerSurround = 9,
    rearSurroundLeft = 33,
    rearSurroundRight = 34,
    mono = 42,
    unknown = 0xFFFFFFFF,
};

// Names a whole channel arrangement. The low 16 bits of every tag but
// useChannelDescriptions hold its channel count. Other values may occur.
enum class AudioChannelLayoutTag : std::uint32_t {
    useChannelDescriptions = 0,
    mono = (100U << 16) | 1,            // 6553601
    stereo = (101U << 16) | 2,          // 6619138
    aacQuadraphonic = (108U << 16) | 4, // L R Ls Rs
    aac3_0 = (114U << 16) | 3,          // C L R
    aac4_0 = (116U << 16) | 4,          // C L R Cs
    aac5_0 = (120U << 16) | 5,          // C L R Ls Rs
    aac5_1 = (124U << 16) | 6,          // C L R Ls Rs LFE
    aac7_1 = (127U << 16) | 8,          // C Lc Rc L R Ls Rs LFE
    aac6_0 = (141U << 16) | 6,          // C L R Ls Rs Cs
    aac6_1 = (142U << 16) | 7,          // C L R Ls Rs Cs LFE
    aac7_0 = (143U << 16) | 7,          // C L R Ls Rs Rls Rrs
    aacOctagonal = (144U << 16) | 8,    // C L R Ls Rs Rls Rrs Cs
    aac7_1B = (183U << 16) | 8,         // C L R Ls Rs Rls Rrs LFE
};

// Channel count a tag stands for (its low 16 bits; 0 for useChannelDescriptions).
std::uint32_t channelCount(AudioChannelLayoutTag tag);

// The arrangement of an audio stream's channels: either a tag alone, or
// useChannelDescriptions with one label per channel in channel order.
struct ChannelLayout {
    AudioChannelLayoutTag tag = AudioChannelLayoutTag::useChannelDescriptions;
    std::vector<AudioChannelLabel> channelDescriptions;

    static ChannelLayout withTag(AudioChannelLayoutTag tag) { return {tag, {}}; }
    static ChannelLayout withLabels(std::vector<AudioChannelLabel> labels) {
        return {AudioChannelLayoutTag::useChannelDescriptions, std::move(labels)};
    }

    std::uint32_t channelCount() const;

    // The label of every channel in channel order: the descriptions, or the
    // standard order of a tag listed above; none for any other tag.
    std::optional<std::vector<AudioChannelLabel>> labels() const;

    bool operator==(const ChannelLayout&) const = default;
};

} // namespace corvane::platform
