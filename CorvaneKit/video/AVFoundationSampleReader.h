#pragma once

#include "CorvaneKit/platform/media/Asset.h"
#include "CorvaneKit/platform/media/AssetReader.h"
#include "CorvaneKit/video/VideoSampleReading.h"

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stop_token>

namespace corvane {

// Reads one track (the first video or the first audio track) of a file the
// media engine can open, as a VideoSampleReading: video as '420v' NV12 or
// 'x420' P010 buffers by bitDepth, audio as interleaved float PCM.
//
// Threads and cancellation as VideoSampleReading says. cancel() also stops
// the engine's reader that is decoding at that moment.
class AVFoundationSampleReader final : public VideoSampleReading {
public:
    // A reader of the first track of that kind (MediaType::video or
    // MediaType::audio), reporting `descriptor`; null when the file has no
    // such track. Reading starts with the first nextSample or seek. Blocks;
    // throws what platform::Asset::load throws.
    static std::unique_ptr<AVFoundationSampleReader> open(const std::filesystem::path& url,
                                                          platform::MediaType mediaType,
                                                          const VideoDescriptor& descriptor,
                                                          std::stop_token token);

    // 10 when the track is PQ or HLG, HEVC ('hvc1', 'hev1', 'dvh1') or ProRes,
    // else 8.
    static int bitDepthFor(const platform::AssetTrack& track, const VideoDescriptor& descriptor);

    const VideoDescriptor& descriptor() const override { return descriptor_; }
    double rotationDegrees() const override { return rotationDegrees_; }
    int bitDepth() const override { return bitDepth_; }
    // The track's preferred transform with its translation scaled by
    // width / the natural width (a natural width below 1 counts as 1).
    platform::AffineTransform transform(std::int32_t width) const override;
    void cancel() noexcept override;
    // Replaces the engine's reader by one that delivers from `seconds` to the
    // end; at or past the duration nothing is delivered. Throws
    // platform::CancellationError, or the engine's error (PlatformError); a
    // failed start keeps the previous reader.
    void seek(double seconds, std::stop_token token) override;
    // As seek, but the video delivered starts at the key frame before.
    void seekToKeyFrame(double seconds, std::stop_token token) override;
    std::shared_ptr<const platform::SampleBuffer> nextSample(std::stop_token token) override;

    struct Key; // restricts construction to open()
    AVFoundationSampleReader(const Key& key, std::shared_ptr<const platform::Asset> asset,
                             platform::AssetTrack track, const VideoDescriptor& descriptor);

private:
    void restart(double seconds, const std::stop_token& token, bool fromKeyFrame = false);
    void checkCancelled(const std::stop_token& token) const;

    // --- fixed once open() returns
    VideoDescriptor descriptor_;
    double rotationDegrees_ = 0;
    int bitDepth_ = 8;
    platform::AffineTransform transform_;
    platform::Size naturalSize_;
    std::shared_ptr<const platform::Asset> asset_;
    platform::AssetTrack track_;
    bool video_ = true;

    std::atomic<bool> cancelled_{false};

    // --- under lock_ (held for a whole seek or nextSample)
    std::mutex lock_;
    // --- under readerLock_ (held only to swap or reach the pointer)
    mutable std::mutex readerLock_;
    std::shared_ptr<platform::AssetReader> reader_;
};

} // namespace corvane
