#pragma once

#include "CorvaneKit/core/PixelSize.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace corvane {

// What inspection found out about one video file. Durations, frame rates and sizes are never
// negative: the constructor turns negative and NaN figures into 0.
class VideoDescriptor {
public:
    VideoDescriptor() = default;
    VideoDescriptor(PixelSize pixelSize, double durationSeconds, double nominalFrameRate,
                    std::int64_t fileSize, std::string codecName, bool hasAudio);

    // Display size, after the track's rotation or transform is applied.
    PixelSize pixelSize() const noexcept { return pixelSize_; }
    double durationSeconds() const noexcept { return durationSeconds_; }
    // Nominal frames per second; 0 when the source gives none.
    double nominalFrameRate() const noexcept { return nominalFrameRate_; }
    // Bytes; 0 when the size could not be read.
    std::int64_t fileSize() const noexcept { return fileSize_; }
    // Display name of the video codec.
    const std::string& codecName() const noexcept { return codecName_; }
    bool hasAudio() const noexcept { return hasAudio_; }

    friend bool operator==(const VideoDescriptor&, const VideoDescriptor&) = default;

private:
    PixelSize pixelSize_;
    double durationSeconds_ = 0;
    double nominalFrameRate_ = 0;
    std::int64_t fileSize_ = 0;
    std::string codecName_;
    bool hasAudio_ = false;
};

} // namespace corvane

template <> struct std::hash<corvane::VideoDescriptor> {
    std::size_t operator()(const corvane::VideoDescriptor& descriptor) const noexcept;
};
