#pragma once

#include "CorvaneKit/platform/media/ChannelLayout.h"
#include "CorvaneKit/platform/media/FormatDescription.h"

#include <optional>

// The AAC channel layout to encode an audio source with, or none when none
// applies (the caller then encodes without an explicit layout). One channel
// gives the mono tag and two the stereo tag, layout or not; more channels
// need a layout in the description, fewer than 65 channels, and one of the
// AAC tags whose channels are exactly the source's, in any order.
std::optional<corvane::platform::ChannelLayout>
ffshim_aac_channel_layout(const corvane::platform::FormatDescription* format) noexcept;
