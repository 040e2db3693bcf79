/*
 * Maps channel layout tags to channel counts and per-channel labels. A count comes from the tag's
 * low 16 bits or from the number of descriptions. Labels come from the descriptions themselves or
 * from a fixed table of each supported tag's standard order.
 */
#include "CorvaneKit/platform/media/ChannelLayout.h"

#include <array>
#include <utility>

namespace corvane::platform {
namespace {

using Label = AudioChannelLabel;
using Tag = AudioChannelLayoutTag;

constexpr Label L = Label::left;
constexpr Label R = Label::right;
constexpr Label C = Label::center;
constexpr Label LFE = Label::lfeScreen;
constexpr Label Ls = Label::leftSurround;
constexpr Label Rs = Label::rightSurround;
constexpr Label Lc = Label::leftCenter;
constexpr Label Rc = Label::rightCenter;
constexpr Label Cs = Label::centerSurround;
constexpr Label Rls = Label::rearSurroundLeft;
constexpr Label Rrs = Label::rearSurroundRight;

struct TagOrder {
    Tag tag;
    std::vector<Label> labels;
};

// Built once, on the first call; each tag appears in it once.
const std::array<TagOrder, 13>& tagOrders() {
    static const std::array<TagOrder, 13> orders{{
        {Tag::mono, {Label::mono}},
        {Tag::stereo, {L, R}},
        {Tag::aacQuadraphonic, {L, R, Ls, Rs}},
        {Tag::aac3_0, {C, L, R}},
        {Tag::aac4_0, {C, L, R, Cs}},
        {Tag::aac5_0, {C, L, R, Ls, Rs}},
        {Tag::aac5_1, {C, L, R, Ls, Rs, LFE}},
        {Tag::aac7_1, {C, Lc, Rc, L, R, Ls, Rs, LFE}},
        {Tag::aac6_0, {C, L, R, Ls, Rs, Cs}},
        {Tag::aac6_1, {C, L, R, Ls, Rs, Cs, LFE}},
        {Tag::aac7_0, {C, L, R, Ls, Rs, Rls, Rrs}},
        {Tag::aacOctagonal, {C, L, R, Ls, Rs, Rls, Rrs, Cs}},
        {Tag::aac7_1B, {C, L, R, Ls, Rs, Rls, Rrs, LFE}},
    }};
    return orders;
}

} // namespace

std::uint32_t channelCount(AudioChannelLayoutTag tag) {
    // For example, aac5_1, (124 << 16) | 6, gives 6, and useChannelDescriptions gives 0.
    return static_cast<std::uint32_t>(tag) & 0xFFFFU;
}

std::uint32_t ChannelLayout::channelCount() const {
    if (tag == AudioChannelLayoutTag::useChannelDescriptions) {
        return static_cast<std::uint32_t>(channelDescriptions.size());
    }
    return platform::channelCount(tag);
}

std::optional<std::vector<AudioChannelLabel>> ChannelLayout::labels() const {
    if (tag == AudioChannelLayoutTag::useChannelDescriptions) {
        // Returned as given, with no check against any count.
        return channelDescriptions;
    }
    // A linear search; a tag absent from the table yields no labels even when its low bits give a
    // count.
    for (const TagOrder& order : tagOrders()) {
        if (order.tag == tag) {
            return order.labels;
        }
    }
    return std::nullopt;
}

} // namespace corvane::platform
