#include "CorvaneKit/video/VideoDescriptor.h"

#include "CorvaneKit/platform/foundation/Hashing.h"

namespace corvane {
namespace {

// NaN fails the comparison, so it becomes 0 like a negative value.
double nonNegativeOrZero(double value) {
    return value >= 0 ? value : 0;
}

} // namespace

VideoDescriptor::VideoDescriptor(PixelSize pixelSize, double durationSeconds,
                                 double nominalFrameRate, std::int64_t fileSize,
                                 std::string codecName, bool hasAudio)
    : pixelSize_(pixelSize), durationSeconds_(nonNegativeOrZero(durationSeconds)),
      nominalFrameRate_(nonNegativeOrZero(nominalFrameRate)),
      fileSize_(fileSize < 0 ? 0 : fileSize), codecName_(std::move(codecName)),
      hasAudio_(hasAudio) {}

} // namespace corvane

std::size_t std::hash<corvane::VideoDescriptor>::operator()(
    const corvane::VideoDescriptor& descriptor) const noexcept {
    using corvane::platform::hashCombine;
    using corvane::platform::hashDouble;
    std::size_t seed = std::hash<corvane::PixelSize>{}(descriptor.pixelSize());
    hashCombine(seed, hashDouble(descriptor.durationSeconds()));
    hashCombine(seed, hashDouble(descriptor.nominalFrameRate()));
    hashCombine(seed, std::hash<std::int64_t>{}(descriptor.fileSize()));
    hashCombine(seed, std::hash<std::string>{}(descriptor.codecName()));
    hashCombine(seed, std::hash<bool>{}(descriptor.hasAudio()));
    return seed;
}
