/*
 * Two test readers implement VideoSampleReading. ScriptedReader hands out a fixed list of samples,
 * counts its reads, records its last seek, and can block or throw at a chosen index. BridgeReader
 * opens a single audio or video stream of a file through the ffshim decoder and builds its
 * descriptor from the stream info. It also passes any std::stop_token stop into its
 * FFmpegCancellation, so that blocking bridge calls return. In both readers, nextSample throws
 * platform::CancellationError once cancellation is seen.
 */
#pragma once

// Readers for re-encoder tests: a scripted one, and one over the bridge's
// decoder that reads real files.

#include "CorvaneKit/ffshim/ffshim_media.h"
#include "CorvaneKit/platform/foundation/Cancellation.h"
#include "CorvaneKit/video/FFmpegCancellation.h"
#include "CorvaneKit/video/FFmpegMediaError.h"
#include "CorvaneKit/video/VideoSampleReading.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <numbers>
#include <optional>
#include <stdexcept>
#include <vector>

namespace corvane::testing {

using platform::SampleBuffer;

// Hands out its samples in order; can block before a given sample until
// stopped, or fail there.
class ScriptedReader : public VideoSampleReading {
public:
    // The descriptor is the same for any sample list; only hasAudio changes it.
    ScriptedReader(std::vector<std::shared_ptr<const SampleBuffer>> samples, bool hasAudio = false)
        : samples_(std::move(samples)),
          descriptor_(PixelSize(64, 48), 10, 10, 1000, "H.264", hasAudio) {}

    // nextSample waits before handing out the sample at this index until cancel() is called or the
    // token stops, then throws. If neither ever happens, it waits forever.
    std::optional<std::size_t> blockAt;
    // The throw comes after any wait at the same index and before reads is counted, so the failing
    // call is not counted.
    std::optional<std::size_t> failAt;
    // This counts every call that returns, including calls past the end that return nullptr.
    std::atomic<int> reads{0};

    const VideoDescriptor& descriptor() const override { return descriptor_; }
    double rotationDegrees() const override { return 0; }
    int bitDepth() const override { return 8; }
    platform::AffineTransform transform(std::int32_t) const override { return {}; }
    // The flag is set before the notify, so the woken wait's predicate sees it. After this, check
    // throws on every call.
    void cancel() noexcept override {
        cancelled_ = true;
        woken_.notify_all();
    }
    void seek(double seconds, std::stop_token token) override {
        check(token);
        seekedTo = seconds;
    }
    std::shared_ptr<const SampleBuffer> nextSample(std::stop_token token) override {
        check(token);
        // The mutex is local and exists only because the wait needs a lock. The wait also returns
        // on a token stop, and the following check then throws.
        if (blockAt && next_ == *blockAt) {
            std::mutex lock;
            std::unique_lock held(lock);
            woken_.wait(held, token, [this] { return cancelled_.load(); });
            check(token);
        }
        if (failAt && next_ == *failAt) {
            throw std::runtime_error("the reader broke");
        }
        ++reads;
        // Past the end, next_ stays where it is, so every later call returns nullptr.
        return next_ < samples_.size() ? samples_[next_++] : nullptr;
    }

    // This only records the argument; seeking does not move next_.
    std::optional<double> seekedTo;

private:
    void check(const std::stop_token& token) const {
        if (cancelled_ || token.stop_requested()) {
            throw platform::CancellationError();
        }
    }

    std::vector<std::shared_ptr<const SampleBuffer>> samples_;
    VideoDescriptor descriptor_;
    std::size_t next_ = 0;
    std::atomic<bool> cancelled_{false};
    std::condition_variable_any woken_;
};

// Reads one kind of stream of a real file through the bridge's decoder.
class BridgeReader : public VideoSampleReading {
public:
    // audio chooses which one stream is decoded; the other stream is turned off.
    BridgeReader(const std::filesystem::path& path, bool audio) {
        ffshim_media_options options;
        options.decodeAudio = audio;
        options.decodeVideo = !audio;
        std::int32_t error = 0;
        media_.reset(
            ffshim_media_open_with(path.c_str(), options, cancellation_.pointer(), &error));
        if (!media_) {
            throw FFmpegMediaError(ffmpegErrorMessage(error, "Could not open"));
        }
        const ffshim_stream_info info = ffshim_media_info(media_.get());
        rotation_ = audio ? 0 : info.rotation_degrees;
        // Any depth above 8 is reported as 10, so a 12-bit source gives 10.
        bitDepth_ = info.bits_per_component > 8 ? 10 : 8;
        // std::remainder maps 90 to 90 and 270 to -90, both sideways, so width and height swap.
        // For 0 or 180 the result is 0, and the size is kept.
        const bool sideways = std::abs(std::remainder(rotation_, 180.0)) > 45;
        const PixelSize stored(ffshim_media_display_width(media_.get()), info.height);
        descriptor_ = VideoDescriptor(sideways ? PixelSize(stored.height, stored.width) : stored,
                                      info.duration_seconds, info.frame_rate, 0,
                                      ffshim_video_codec_name(media_.get()), info.channels > 0);
    }

    const VideoDescriptor& descriptor() const override { return descriptor_; }
    double rotationDegrees() const override { return rotation_; }
    int bitDepth() const override { return bitDepth_; }
    platform::AffineTransform transform(std::int32_t) const override {
        // The argument is ignored; the stored rotation is converted from degrees to radians.
        return platform::AffineTransform::rotation(rotation_ * std::numbers::pi / 180);
    }
    void cancel() noexcept override { cancellation_.cancel(); }
    void seek(double seconds, std::stop_token token) override {
        // If the token is already stopped, the callback runs right away, so the bridge call sees
        // the flag at once. The callback is removed when seek returns.
        const std::stop_callback onStop(token, [this] { cancel(); });
        const int result = ffshim_media_seek(media_.get(), seconds);
        checkBridgeResult(result, "Could not seek", token);
    }
    std::shared_ptr<const SampleBuffer> nextSample(std::stop_token token) override {
        const std::stop_callback onStop(token, [this] { cancel(); });
        std::int32_t error = 0;
        auto sample = ffshim_media_next_sample(media_.get(), &error);
        // The flag is checked before the error code, so a cancelled decode throws
        // CancellationError rather than a decode error.
        if (ffshim_cancel_flag_is_set(cancellation_.pointer())) {
            throw platform::CancellationError();
        }
        checkBridgeResult(error, "Could not decode", token);
        return sample;
    }

private:
    // Members are destroyed in reverse order, so media_, which holds this flag's pointer, is
    // destroyed first.
    FFmpegCancellation cancellation_;
    ffshim_media_ptr media_;
    // This is only an initial value; the constructor replaces it.
    VideoDescriptor descriptor_{PixelSize(1, 1), 0, 0, 0, "", false};
    double rotation_ = 0;
    int bitDepth_ = 8;
};

} // namespace corvane::testing
