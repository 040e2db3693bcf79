#pragma once

#include "CorvaneKit/platform/media/Asset.h"
#include "CorvaneKit/platform/media/PixelBuffer.h"
#include "CorvaneKit/platform/media/SampleBuffer.h"

#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>

struct ffshim_media;
struct ffshim_cancel_flag;

namespace corvane::platform {

// What a reader output delivers: video as bi-planar 4:2:0 pixel buffers of
// one format (converted whatever the source's depth), audio as interleaved
// 32-bit float PCM.
struct AssetReaderOutputSettings {
    // Set for video: nv12VideoRange or p010VideoRange.
    std::optional<PixelFormat> pixelFormat;

    static AssetReaderOutputSettings video(PixelFormat format) { return {format}; }
    static AssetReaderOutputSettings linearPCMFloat() { return {}; }
};

// Decodes one track of an asset over a time range, sample by sample.
//
// Use: addOutput once, optionally setTimeRange, startReading, then
// copyNextSampleBuffer until it returns null. One thread at a time calls these;
// cancelReading may be called from any thread at any moment and makes a
// running copyNextSampleBuffer return promptly.
class AssetReader {
public:
    enum class Status { unknown, reading, completed, failed, cancelled };

    explicit AssetReader(std::shared_ptr<const Asset> asset);
    ~AssetReader();
    AssetReader(const AssetReader&) = delete;
    AssetReader& operator=(const AssetReader&) = delete;

    // False when the track is not one of the asset's, its kind does not match
    // the settings (pixel format for video, none for audio), an output was
    // added already or reading has started.
    bool canAdd(const AssetTrack& track, const AssetReaderOutputSettings& settings) const;
    // Adds the output when canAdd allows it; returns whether it did.
    bool addOutput(const AssetTrack& track, const AssetReaderOutputSettings& settings);

    // Samples whose span meets [start, start + duration) are delivered; the
    // whole asset by default. A non-positive duration delivers nothing.
    void setTimeRange(MediaTime start, MediaTime duration);
    // Also delivers the samples decoded on the way to the range start, from
    // the key frame reading starts at: a picture near the start comes
    // without decoding up to it. Off by default.
    void setDeliversLeadingSamples(bool delivers) { deliversLeadingSamples_ = delivers; }

    // Opens the track's decoder and moves to the range's start. False when it
    // cannot (no output, already started, the file fails to open or seek);
    // error() then tells why and the status is failed.
    bool startReading();

    // The next sample in presentation order, or null at the end of the range
    // (status completed), after a failure (status failed, see error()) or
    // after cancelReading (status cancelled). Times are on the asset's clock.
    std::shared_ptr<const SampleBuffer> copyNextSampleBuffer();

    // Stops reading; safe from any thread.
    void cancelReading() noexcept;

    Status status() const;
    // The failure (PlatformError), or null.
    std::exception_ptr error() const;

private:
    std::shared_ptr<const SampleBuffer> nextInRange();
    void fail(std::exception_ptr error);

    std::shared_ptr<const Asset> asset_;
    std::optional<AssetTrack> track_;
    AssetReaderOutputSettings settings_;
    MediaTime start_ = MediaTime::zero();
    MediaTime duration_ = MediaTime::positiveInfinity();
    bool deliversLeadingSamples_ = false;

    ffshim_cancel_flag* cancelFlag_ = nullptr;
    std::unique_ptr<ffshim_media, void (*)(ffshim_media*)> media_;

    mutable std::mutex stateLock_; // guards status_ and error_
    Status status_ = Status::unknown;
    std::exception_ptr error_;
    std::atomic<bool> cancelled_{false};
};

} // namespace corvane::platform
