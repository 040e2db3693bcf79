#pragma once

#include "CorvaneKit/platform/media/PixelBuffer.h"
#include "CorvaneKit/platform/media/SampleBuffer.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace corvane {

// The bytes a cached frame is charged: every plane's row stride times its
// rows, padding included, since a cached sample keeps its whole buffer alive.
std::int64_t pixelBufferByteCount(const platform::PixelBuffer& buffer);

// A small least-recently-used store of decoded video samples with their time
// spans, bounded by pixel bytes and by frame count, so that a seek to a time
// decoded a moment ago shows a picture before decoding catches up. It knows
// nothing of files or decoding. A value type: copies share the samples.
// Not thread-safe; the playback controller uses it on the GUI thread only.
class PreviewFrameCache {
public:
    // The budget the playback controller uses: 160 MiB and 120 frames.
    static constexpr std::int64_t playbackByteLimit = 167'772'160;
    static constexpr std::int64_t playbackFrameLimit = 120;

    explicit PreviewFrameCache(std::int64_t byteLimit = playbackByteLimit,
                               std::int64_t frameLimit = playbackFrameLimit);

    // The cached sample whose span [start, end) holds the time, the most
    // recently used one where spans overlap; a hit becomes the most recent.
    std::shared_ptr<const platform::SampleBuffer> frame(double seconds);

    // Keeps a decoded video sample (shared, not copied). Samples without
    // pixels, with a presentation time that is not finite, or larger than the
    // whole byte budget are ignored. A sample within 1e-6 s of a cached start
    // replaces that entry; then the oldest entries go until the new one fits.
    // A duration that is not positive and finite is replaced by the fallback.
    void insert(std::shared_ptr<const platform::SampleBuffer> sample,
                double fallbackDurationSeconds);

    void removeAll();

    std::int64_t byteLimit() const { return byteLimit_; }
    std::int64_t frameLimit() const { return frameLimit_; }
    std::int64_t byteCount() const { return byteCount_; }
    std::int64_t count() const { return static_cast<std::int64_t>(entries_.size()); }

private:
    struct Entry {
        std::shared_ptr<const platform::SampleBuffer> sample;
        double start = 0;
        double end = 0;
        std::int64_t bytes = 0;
    };

    void removeEntry(std::vector<Entry>::iterator entry);

    std::int64_t byteLimit_;
    std::int64_t frameLimit_;
    // Least recently used first.
    std::vector<Entry> entries_;
    std::int64_t byteCount_ = 0;
};

} // namespace corvane
