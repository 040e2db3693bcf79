#include "CorvaneKit/video/playback/PreviewFrameCache.h"

#include <cmath>
#include <utility>

namespace corvane {
namespace {

constexpr double sameStartTolerance = 1e-6;

} // namespace

std::int64_t pixelBufferByteCount(const platform::PixelBuffer& buffer) {
    std::int64_t bytes = 0;
    for (int plane = 0; plane < platform::PixelBuffer::planeCount(); ++plane) {
        bytes += std::int64_t{buffer.bytesPerRow(plane)} * buffer.planeHeight(plane);
    }
    return bytes;
}

PreviewFrameCache::PreviewFrameCache(std::int64_t byteLimit, std::int64_t frameLimit)
    : byteLimit_(byteLimit), frameLimit_(frameLimit) {}

std::shared_ptr<const platform::SampleBuffer> PreviewFrameCache::frame(double seconds) {
    for (auto entry = entries_.rbegin(); entry != entries_.rend(); ++entry) {
        if (entry->start <= seconds && seconds < entry->end) {
            Entry hit = std::move(*entry);
            entries_.erase(std::next(entry).base());
            entries_.push_back(std::move(hit));
            return entries_.back().sample;
        }
    }
    return nullptr;
}

void PreviewFrameCache::insert(std::shared_ptr<const platform::SampleBuffer> sample,
                               double fallbackDurationSeconds) {
    if (!sample || !sample->imageBuffer) {
        return;
    }
    const std::int64_t bytes = pixelBufferByteCount(*sample->imageBuffer);
    if (bytes > byteLimit_ || frameLimit_ <= 0) {
        return;
    }
    const double start = sample->presentationTime().seconds();
    if (!std::isfinite(start)) {
        return;
    }
    const double duration = sample->duration().seconds();

    for (auto entry = entries_.begin(); entry != entries_.end(); ++entry) {
        if (std::abs(entry->start - start) < sameStartTolerance) {
            removeEntry(entry);
            break;
        }
    }
    while (!entries_.empty() && (byteCount_ + bytes > byteLimit_ || count() >= frameLimit_)) {
        removeEntry(entries_.begin());
    }
    const double end =
        start + (duration > 0 && std::isfinite(duration) ? duration : fallbackDurationSeconds);
    entries_.push_back(Entry{std::move(sample), start, end, bytes});
    byteCount_ += bytes;
}

void PreviewFrameCache::removeAll() {
    entries_.clear();
    byteCount_ = 0;
}

void PreviewFrameCache::removeEntry(std::vector<Entry>::iterator entry) {
    byteCount_ -= entry->bytes;
    entries_.erase(entry);
}

} // namespace corvane
