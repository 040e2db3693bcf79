/*
 * Allocates bi-planar 4:2:0 pixel storage and recycles it through a pool. Each buffer owns one
 * aligned allocation holding plane 0 followed by plane 1, with each stride rounded up to 64 bytes.
 * PixelBufferPool hands buffers out in shared_ptrs whose deleter returns them to a mutex-guarded
 * free list. The deleter reaches that list through a weak pointer, so buffers can outlive the
 * pool.
 */
#include "CorvaneKit/platform/media/PixelBuffer.h"

#include <algorithm>
#include <cstdlib>
#include <new>

namespace corvane::platform {
namespace {

constexpr std::int32_t maximumSide = 32768;
constexpr std::int32_t rowAlignment = 64;

std::int32_t alignedRow(std::int32_t bytes) {
    // E.g. 1000 bytes rounds up to 1024, while 1920 stays 1920.
    return (bytes + rowAlignment - 1) / rowAlignment * rowAlignment;
}

std::int32_t bytesPerSample(PixelFormat format) {
    return bitsPerComponent(format) > 8 ? 2 : 1;
}

bool isKnown(PixelFormat format) {
    // Rejects any value cast to PixelFormat from a code that is not listed.
    switch (format) {
    case PixelFormat::nv12VideoRange:
    case PixelFormat::nv12FullRange:
    case PixelFormat::p010VideoRange:
    case PixelFormat::p010FullRange:
        return true;
    }
    return false;
}

} // namespace

struct PixelBuffer::Key {};

bool isFullRange(PixelFormat format) {
    return format == PixelFormat::nv12FullRange || format == PixelFormat::p010FullRange;
}

int bitsPerComponent(PixelFormat format) {
    return format == PixelFormat::p010VideoRange || format == PixelFormat::p010FullRange ? 10 : 8;
}

void PixelBuffer::FreeStorage::operator()(std::uint8_t* bytes) const {
    std::free(bytes);
}

std::shared_ptr<PixelBuffer> PixelBuffer::create(PixelFormat format, std::int32_t width,
                                                 std::int32_t height) {
    if (!isKnown(format) || width <= 0 || height <= 0 || width > maximumSide ||
        height > maximumSide) {
        return nullptr;
    }
    return std::make_shared<PixelBuffer>(Key{}, format, width, height);
}

PixelBuffer::PixelBuffer(const Key& /*key*/, PixelFormat format, std::int32_t width,
                         std::int32_t height)
    : format_(format), width_(width), height_(height), strides_{0, 0} {
    const std::int32_t sample = bytesPerSample(format);
    strides_[0] = alignedRow(width * sample);
    // Chroma rows hold Cb/Cr pairs, hence two samples per plane-1 column. E.g. 1920x1080 NV12:
    // both strides are 1920, and the total is 1920*1080 + 1920*540 = 3110400 bytes.
    strides_[1] = alignedRow(planeWidth(1) * 2 * sample);
    const std::size_t total = static_cast<std::size_t>(strides_[0]) * planeHeight(0) +
                              static_cast<std::size_t>(strides_[1]) * planeHeight(1);
    // std::aligned_alloc wants a size that is a multiple of the alignment, which holds because
    // both strides are. Sides capped at 32768 keep every stride within int32.
    void* bytes = std::aligned_alloc(rowAlignment, total);
    if (bytes == nullptr) {
        throw std::bad_alloc();
    }
    storage_.reset(static_cast<std::uint8_t*>(bytes));
}

std::int32_t PixelBuffer::planeWidth(int plane) const {
    return plane == 0 ? width_ : (width_ + 1) / 2;
}

std::int32_t PixelBuffer::planeHeight(int plane) const {
    return plane == 0 ? height_ : (height_ + 1) / 2;
}

std::int32_t PixelBuffer::bytesPerRow(int plane) const {
    return strides_[plane == 0 ? 0 : 1];
}

std::uint8_t* PixelBuffer::planeData(int plane) {
    if (plane == 0) {
        return storage_.get();
    }
    // Plane 1 starts right after plane 0 and stays 64-byte aligned, because plane 0 spans whole
    // strides.
    return storage_.get() + static_cast<std::size_t>(strides_[0]) * planeHeight(0);
}

const std::uint8_t* PixelBuffer::planeData(int plane) const {
    // Reuses the non-const lookup, which only computes an address.
    return const_cast<PixelBuffer*>(this)->planeData(plane);
}

} // namespace corvane::platform

namespace corvane::platform {

struct PixelBufferPool::Key {};

struct PixelBufferPool::State {
    std::mutex lock;
    std::vector<std::unique_ptr<PixelBuffer>> free;
    std::size_t limit = 0;
};

std::shared_ptr<PixelBufferPool> PixelBufferPool::make(std::size_t limit) {
    return std::make_shared<PixelBufferPool>(Key{}, limit);
}

PixelBufferPool::PixelBufferPool(const Key& /*key*/, std::size_t limit)
    : state_(std::make_shared<State>()) {
    state_->limit = limit;
}

std::shared_ptr<PixelBuffer> PixelBufferPool::create(PixelFormat format, std::int32_t width,
                                                     std::int32_t height) {
    std::unique_ptr<PixelBuffer> buffer;
    {
        const std::lock_guard lock(state_->lock);
        auto& free = state_->free;
        // Only an exact match of format, width and height is reused, since strides and allocation
        // size follow from them.
        const auto fits = std::find_if(free.begin(), free.end(), [&](const auto& candidate) {
            return candidate->format() == format && candidate->width() == width &&
                   candidate->height() == height;
        });
        if (fits != free.end()) {
            buffer = std::move(*fits);
            free.erase(fits);
        }
    }
    if (buffer) {
        // A reused buffer keeps its old pixel bytes; only the tags are reset, outside the lock
        // because the buffer is now owned here alone.
        buffer->setColorTags({});
    } else {
        // Checked here too, because the constructor itself accepts any size.
        if (!isKnown(format) || width <= 0 || height <= 0 || width > maximumSide ||
            height > maximumSide) {
            return nullptr;
        }
        buffer = std::make_unique<PixelBuffer>(PixelBuffer::Key{}, format, width, height);
    }
    const std::weak_ptr<State> home = state_;
    return std::shared_ptr<PixelBuffer>(buffer.release(), [home](PixelBuffer* released) {
        // The buffer is freed when owned goes out of scope without having been moved into the
        // list: with limit 0, a full list, or a destroyed pool. owned is declared before the lock,
        // so that freeing happens after the lock is released.
        std::unique_ptr<PixelBuffer> owned(released);
        if (const auto state = home.lock()) {
            const std::lock_guard lock(state->lock);
            if (state->free.size() < state->limit) {
                state->free.push_back(std::move(owned));
            }
        }
    });
}

} // namespace corvane::platform
