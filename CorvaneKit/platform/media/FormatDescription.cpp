/*
 * Factories that fill in FormatDescription and AudioStreamBasicDescription for decoded pictures
 * and audio. Fields a factory does not set keep their declared defaults.
 */
#include "CorvaneKit/platform/media/FormatDescription.h"

#include "CorvaneKit/platform/media/PixelBuffer.h"

#include <utility>

namespace corvane::platform {

AudioStreamBasicDescription AudioStreamBasicDescription::packedFloat(double sampleRate,
                                                                     std::uint32_t channels) {
    AudioStreamBasicDescription description;
    description.sampleRate = sampleRate;
    description.formatID = linearPCM;
    description.formatFlags = flagIsFloat | flagIsPacked;
    // Each frame holds one 32-bit float per channel, and each packet holds one frame. So stereo
    // gives 8 bytes per packet and per frame.
    description.bytesPerPacket = channels * 4;
    description.framesPerPacket = 1;
    description.bytesPerFrame = channels * 4;
    description.channelsPerFrame = channels;
    description.bitsPerChannel = 32;
    return description;
}

FormatDescription FormatDescription::forVideo(FourCharCode subType, std::int32_t width,
                                              std::int32_t height, const ColorTags& colorTags) {
    FormatDescription description;
    description.mediaType = MediaType::video;
    description.mediaSubType = subType;
    description.width = width;
    description.height = height;
    description.colorTags = colorTags;
    return description;
}

FormatDescription FormatDescription::forPixelBuffer(const PixelBuffer& buffer) {
    // The pixel format's code is used as the subtype, so a decoded buffer's description names its
    // pixel layout, not a codec.
    return forVideo(static_cast<FourCharCode>(buffer.format()), buffer.width(), buffer.height(),
                    buffer.colorTags());
}

FormatDescription FormatDescription::forAudio(const AudioStreamBasicDescription& description,
                                              std::optional<ChannelLayout> layout) {
    FormatDescription format;
    format.mediaType = MediaType::audio;
    // The audio subtype mirrors the stream's format ID, as for linear PCM from packedFloat.
    format.mediaSubType = description.formatID;
    format.audioStreamDescription = description;
    format.channelLayout = std::move(layout);
    return format;
}

} // namespace corvane::platform
