#pragma once

#include "CorvaneKit/platform/media/ColorTags.h"
#include "CorvaneKit/platform/media/FourCharCode.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace corvane::platform {

// Bi-planar 4:2:0 formats: plane 0 holds luma, plane 1 interleaved Cb/Cr at
// half resolution in both directions (rounded up for odd sizes). The 10-bit
// formats store each sample in 16 little-endian bits, value in the high bits.
enum class PixelFormat : FourCharCode {
    nv12VideoRange = fourCharCode("420v"), // 875704438
    nv12FullRange = fourCharCode("420f"),  // 875704422
    p010VideoRange = fourCharCode("x420"), // 2016686640
    p010FullRange = fourCharCode("xf20"),  // 2019963440
};

bool isFullRange(PixelFormat format);
// 8 for the NV12 formats, 10 for the P010 formats.
int bitsPerComponent(PixelFormat format);

// Decoded video pixels. Shared by reference (std::shared_ptr); the creator
// fills the planes and sets the colour tags before handing the buffer on, and
// nobody changes it afterwards.
class PixelBuffer {
public:
    // A buffer whose planes are yet to be filled (their bytes are
    // unspecified); null when a side is not positive or above 32768. Throws
    // std::bad_alloc when memory is exhausted.
    static std::shared_ptr<PixelBuffer> create(PixelFormat format, std::int32_t width,
                                               std::int32_t height);

    struct Key; // restricts construction to create()
    PixelBuffer(const Key& key, PixelFormat format, std::int32_t width, std::int32_t height);
    PixelBuffer(const PixelBuffer&) = delete;
    PixelBuffer& operator=(const PixelBuffer&) = delete;

    PixelFormat format() const { return format_; }
    std::int32_t width() const { return width_; }
    std::int32_t height() const { return height_; }

    static constexpr int planeCount() { return 2; }
    // Samples per row (luma samples, or Cb/Cr pairs) and rows of a plane.
    std::int32_t planeWidth(int plane) const;
    std::int32_t planeHeight(int plane) const;
    // Row stride in bytes; rows start on 64-byte boundaries.
    std::int32_t bytesPerRow(int plane) const;
    std::uint8_t* planeData(int plane);
    const std::uint8_t* planeData(int plane) const;

    const ColorTags& colorTags() const { return colorTags_; }
    void setColorTags(const ColorTags& tags) { colorTags_ = tags; }

private:
    struct FreeStorage {
        void operator()(std::uint8_t* bytes) const;
    };

    PixelFormat format_;
    std::int32_t width_;
    std::int32_t height_;
    std::int32_t strides_[2];
    std::unique_ptr<std::uint8_t, FreeStorage> storage_;
    ColorTags colorTags_;
};

// Hands out pixel buffers whose memory comes back when their last user lets
// go, so a decoder producing frame after frame allocates only while more
// frames are alive than ever before, not once per frame. Buffers come back
// with unspecified pixels and default colour tags. Any thread.
class PixelBufferPool {
public:
    // Keeps at most `limit` free buffers.
    static std::shared_ptr<PixelBufferPool> make(std::size_t limit = 4);

    // As PixelBuffer::create, reusing a free buffer of that format and size.
    std::shared_ptr<PixelBuffer> create(PixelFormat format, std::int32_t width,
                                        std::int32_t height);

    struct Key; // restricts construction to make()
    PixelBufferPool(const Key& key, std::size_t limit);

private:
    struct State;
    std::shared_ptr<State> state_;
};

} // namespace corvane::platform
