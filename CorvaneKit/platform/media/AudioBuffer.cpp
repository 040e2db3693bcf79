/*
 * Allocates interleaved float sample storage and hands out views of it. Copies and slices share
 * one array and differ only in firstFrame_ and frameCount_. That is why data() and mutableData()
 * step firstFrame_ times channels_ floats into the array.
 */
#include "CorvaneKit/platform/media/AudioBuffer.h"

#include <limits>

namespace corvane::platform {
namespace {

constexpr std::int32_t maximumChannels = 64;
constexpr std::int64_t maximumBytes = std::numeric_limits<std::int32_t>::max();

} // namespace

AudioBuffer AudioBuffer::allocate(std::int32_t channels, std::int64_t frameCount) {
    // The frame cap keeps frameCount * channels * 4 bytes within INT32_MAX. For example, with 2
    // channels, 2147483647 / 8 allows at most 268435455 frames.
    if (channels < 1 || channels > maximumChannels || frameCount < 1 ||
        frameCount > maximumBytes / (channels * std::int64_t{sizeof(float)})) {
        return {};
    }
    AudioBuffer buffer;
    buffer.storage_ = std::make_shared<float[]>(static_cast<std::size_t>(frameCount * channels));
    buffer.channels_ = channels;
    buffer.frameCount_ = frameCount;
    return buffer;
}

std::size_t AudioBuffer::byteCount() const {
    return static_cast<std::size_t>(frameCount_) * static_cast<std::size_t>(channels_) *
           sizeof(float);
}

const float* AudioBuffer::data() const {
    if (!storage_) {
        return nullptr;
    }
    return storage_.get() + firstFrame_ * channels_;
}

float* AudioBuffer::mutableData() {
    if (!storage_) {
        return nullptr;
    }
    return storage_.get() + firstFrame_ * channels_;
}

AudioBuffer AudioBuffer::slice(std::int64_t first, std::int64_t end) const {
    if (first < 0 || end > frameCount_ || first >= end) {
        return {};
    }
    AudioBuffer view = *this;
    // Offsets add up: slicing [10, 20) of a view that starts at frame 100 gives a 10-frame view
    // starting at frame 110.
    view.firstFrame_ = firstFrame_ + first;
    view.frameCount_ = end - first;
    return view;
}

} // namespace corvane::platform
