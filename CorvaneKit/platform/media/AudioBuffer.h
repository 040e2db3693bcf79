#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace corvane::platform {

// Interleaved 32-bit float PCM: frameCount frames of channels samples each.
// Copies and slices share the same storage, so cutting a range out of a
// decoded buffer copies nothing. Fill the storage before sharing it.
class AudioBuffer {
public:
    AudioBuffer() = default;

    // Zeroed storage for frameCount frames; empty (no frames) when channels is
    // not 1 to 64 or frameCount is not positive, or when the storage would not
    // fit in 2 GiB. Throws std::bad_alloc when memory is exhausted.
    static AudioBuffer allocate(std::int32_t channels, std::int64_t frameCount);

    std::int32_t channels() const { return channels_; }
    std::int64_t frameCount() const { return frameCount_; }
    std::size_t byteCount() const;
    bool empty() const { return frameCount_ == 0; }

    // The first sample of the first frame of this view.
    const float* data() const;
    float* mutableData();

    // Frames [first, end) of this view, sharing its storage; empty when the
    // range is empty or reaches outside the view.
    AudioBuffer slice(std::int64_t first, std::int64_t end) const;

private:
    std::shared_ptr<float[]> storage_;
    std::int32_t channels_ = 0;
    std::int64_t firstFrame_ = 0;
    std::int64_t frameCount_ = 0;
};

} // namespace corvane::platform
