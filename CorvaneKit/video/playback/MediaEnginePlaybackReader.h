#pragma once

#include "CorvaneKit/video/VideoSampleReading.h"

#include <memory>
#include <mutex>
#include <stop_token>

namespace corvane {

// The picture and the sound of one file read through the media engine (one
// engine reader per track), delivered as one stream in presentation order:
// what the system player plays. Threads and cancellation as
// VideoSampleReading says.
class MediaEnginePlaybackReader final : public VideoSampleReading {
public:
    // `video` must not be null; `audio` is null for a file without sound.
    MediaEnginePlaybackReader(std::unique_ptr<VideoSampleReading> video,
                              std::unique_ptr<VideoSampleReading> audio);

    const VideoDescriptor& descriptor() const override { return video_->descriptor(); }
    double rotationDegrees() const override { return video_->rotationDegrees(); }
    int bitDepth() const override { return video_->bitDepth(); }
    platform::AffineTransform transform(std::int32_t width) const override {
        return video_->transform(width);
    }
    void cancel() noexcept override;
    void seek(double seconds, std::stop_token token) override;
    // The picture from the key frame before, the sound from `seconds`.
    void seekToKeyFrame(double seconds, std::stop_token token) override;
    std::shared_ptr<const platform::SampleBuffer> nextSample(std::stop_token token) override;

private:
    struct Track {
        VideoSampleReading* reader = nullptr;
        std::shared_ptr<const platform::SampleBuffer> pending;
        bool ended = false;
    };

    static void fill(Track& track, const std::stop_token& token);
    void restart(double seconds, const std::stop_token& token, bool fromKeyFrame);

    std::unique_ptr<VideoSampleReading> video_;
    std::unique_ptr<VideoSampleReading> audio_;
    Track tracks_[2];
    std::mutex lock_;
};

} // namespace corvane
