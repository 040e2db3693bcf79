#pragma once

#include "CorvaneKit/platform/media/ChannelLayout.h"
#include "CorvaneKit/platform/media/ColorTags.h"

#include <cstdint>
#include <optional>
#include <variant>

namespace corvane::platform {

enum class VideoCodecType { h264, hevc };
enum class HEVCProfile { main, main10 };

// How a video input encodes: libx264 (always 8-bit 4:2:0) or libx265 (Main
// 8-bit, Main10 10-bit). Pictures are scaled into width x height keeping their
// aspect ratio.
struct VideoOutputSettings {
    VideoCodecType codec = VideoCodecType::h264;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int64_t averageBitRate = 0; // bits per second
    double expectedSourceFrameRate = 30;
    // The longest span between key frames; absent lets the writer choose.
    std::optional<double> maxKeyFrameIntervalDuration;
    // False: no B-frames, so decoding order is presentation order.
    bool allowFrameReordering = true;
    // HEVC only; absent means Main.
    std::optional<HEVCProfile> profile;
    // Tags written into the stream; absent ones are BT.709.
    ColorTags colorProperties;
};

// AAC-LC through FFmpeg's encoder. Channels are reordered by label from the
// source's layout to `channelLayout`'s.
struct AudioOutputSettings {
    double sampleRate = 48000;
    std::uint32_t numberOfChannels = 2;
    std::int64_t encoderBitRate = 192000;
    ChannelLayout channelLayout;
};

using OutputSettings = std::variant<VideoOutputSettings, AudioOutputSettings>;

} // namespace corvane::platform
