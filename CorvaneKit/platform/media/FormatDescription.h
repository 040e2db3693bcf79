#pragma once

#include "CorvaneKit/platform/media/ChannelLayout.h"
#include "CorvaneKit/platform/media/ColorTags.h"
#include "CorvaneKit/platform/media/FourCharCode.h"

#include <cstdint>
#include <optional>

namespace corvane::platform {

class PixelBuffer;

enum class MediaType : FourCharCode {
    video = fourCharCode("vide"),
    audio = fourCharCode("soun"),
    subtitle = fourCharCode("sbtl"),
    text = fourCharCode("text"),
    closedCaption = fourCharCode("clcp"),
};

// How audio samples are laid out. Decoded audio is always linear PCM of
// packed (interleaved) 32-bit floats.
struct AudioStreamBasicDescription {
    static constexpr FourCharCode linearPCM = fourCharCode("lpcm");
    static constexpr std::uint32_t flagIsFloat = 1U << 0;
    static constexpr std::uint32_t flagIsPacked = 1U << 3;

    double sampleRate = 0;
    FourCharCode formatID = 0;
    std::uint32_t formatFlags = 0;
    std::uint32_t bytesPerPacket = 0;
    std::uint32_t framesPerPacket = 0;
    std::uint32_t bytesPerFrame = 0;
    std::uint32_t channelsPerFrame = 0;
    std::uint32_t bitsPerChannel = 0;

    static AudioStreamBasicDescription packedFloat(double sampleRate, std::uint32_t channels);

    bool operator==(const AudioStreamBasicDescription&) const = default;
};

// What a stream of samples holds. Video descriptions carry the picture size
// and the colour tags that were specified; audio descriptions the stream
// description and, when known, the channel layout.
struct FormatDescription {
    MediaType mediaType = MediaType::video;
    // For video the pixel format or codec code, for audio the format ID.
    FourCharCode mediaSubType = 0;

    std::int32_t width = 0;
    std::int32_t height = 0;
    ColorTags colorTags;

    std::optional<AudioStreamBasicDescription> audioStreamDescription;
    std::optional<ChannelLayout> channelLayout;

    static FormatDescription forVideo(FourCharCode subType, std::int32_t width, std::int32_t height,
                                      const ColorTags& colorTags = {});
    // Describes the pixels of a decoded buffer: its format, size and tags.
    static FormatDescription forPixelBuffer(const PixelBuffer& buffer);
    static FormatDescription forAudio(const AudioStreamBasicDescription& description,
                                      std::optional<ChannelLayout> layout);

    bool operator==(const FormatDescription&) const = default;
};

} // namespace corvane::platform
