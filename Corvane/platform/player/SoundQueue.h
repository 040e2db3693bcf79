#pragma once

#include "CorvaneKit/platform/media/SampleBuffer.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

namespace corvane::platform {

// The bounded queue between playback and a sound output. The output pulls
// frames continuously: queued sound while the clock runs, silence while it
// stands or the queue is empty, so the stream never stalls. Every frame
// handed out is remembered with the media time it carries, which tells the
// media time of whatever the output reports as being heard.
// The player fills and steers it from the GUI thread while the output
// pulls from a thread of its own: every call holds one mutex.
class SoundQueue {
public:
    enum class SampleFormat { float32, int16 };

    SoundQueue(std::int32_t sampleRate, std::int32_t channels, SampleFormat format);

    SoundQueue(const SoundQueue&) = delete;
    SoundQueue& operator=(const SoundQueue&) = delete;

    std::int32_t sampleRate() const { return sampleRate_; }
    std::int32_t channels() const { return channels_; }
    std::int32_t bytesPerFrame() const;

    // Adds decoded float PCM with its media time; samples of another rate or
    // channel count are dropped (the output was opened for this one).
    void enqueue(const std::shared_ptr<const SampleBuffer>& sample);
    // Drops everything queued and forgets the media times of frames handed
    // out but not yet heard.
    void flush();
    // While running, queued sound from `fromSeconds` on goes out (earlier
    // frames are skipped); otherwise silence.
    void setRunning(bool running, double fromSeconds);
    // Seconds of sound queued and not yet handed out.
    double queuedSeconds() const;

    // Fills `bytes` (a whole number of frames) and returns how many it wrote:
    // always all of them.
    std::int64_t pull(char* data, std::int64_t bytes);
    // Like pull() while running; writes nothing and returns 0 while not.
    std::int64_t pullWhileRunning(char* data, std::int64_t bytes);
    // The media time of the frame at `streamFrame` (counted from the first
    // frame ever pulled), or none when that frame was silence or is unknown.
    std::optional<double> mediaTimeAt(std::int64_t streamFrame) const;
    std::int64_t framesPulled() const;
    // True when a frame handed out after `streamFrame` carried sound.
    bool handedOutSoundAfter(std::int64_t streamFrame) const;

private:
    struct Run {
        std::int64_t streamFrame = 0;
        std::int64_t frames = 0;
        // Media time of the run's first frame; none for silence.
        std::optional<double> mediaTime;
    };

    std::int64_t pullLocked(char* data, std::int64_t bytes);
    void write(const float* samples, std::int64_t frames, char* out);
    void note(std::int64_t frames, std::optional<double> mediaTime);

    const std::int32_t sampleRate_;
    const std::int32_t channels_;
    const SampleFormat format_;
    // --- under mutex_
    mutable std::mutex mutex_;
    std::deque<std::shared_ptr<const SampleBuffer>> queue_;
    // Frames of the front sample already handed out.
    std::int64_t frontOffset_ = 0;
    std::int64_t queuedFrames_ = 0;
    bool running_ = false;
    double runningFrom_ = 0;
    std::int64_t framesPulled_ = 0;
    std::deque<Run> runs_;
};

} // namespace corvane::platform
