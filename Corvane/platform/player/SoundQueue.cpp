/*
 * Buffers decoded float PCM samples and hands them to an output as whole frames, in float32 or
 * int16, filling any shortfall with silence so every pull is met in full. enqueue() appends
 * samples that match the queue's rate and channel count. pullLocked() consumes the front sample
 * through frontOffset_, skips sound earlier than runningFrom_, converts the rest with write(), and
 * records each stretch through note() in runs_, which maps stream frame numbers to media times.
 * mediaTimeAt() and handedOutSoundAfter() read runs_ back. Every public call takes mutex_;
 * pullLocked() and note() rely on a caller that already holds it.
 */
#include "Corvane/platform/player/SoundQueue.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace corvane::platform {
namespace {

// Media times of frames handed out are kept this long (at 48 kHz, about 4 s):
// longer than any output buffers them.
constexpr std::int64_t rememberedFrames = 1 << 18;

std::int64_t framesOf(const SampleBuffer& sample) {
    return sample.audioData.frameCount();
}

} // namespace

SoundQueue::SoundQueue(std::int32_t sampleRate, std::int32_t channels, SampleFormat format)
    : sampleRate_(sampleRate), channels_(channels), format_(format) {}

std::int32_t SoundQueue::bytesPerFrame() const {
    // Two float32 channels make 8 bytes per frame; two int16 channels make 4.
    return channels_ * (format_ == SampleFormat::float32 ? 4 : 2);
}

void SoundQueue::enqueue(const std::shared_ptr<const SampleBuffer>& sample) {
    // Null samples, samples with another channel count and empty samples are dropped without
    // notice.
    if (!sample || sample->audioData.channels() != channels_ || framesOf(*sample) == 0) {
        return;
    }
    const auto& description = sample->formatDescription;
    // The rate is rounded before it is compared, so 47999.6 counts as 48000.
    if (!description || !description->audioStreamDescription ||
        std::lround(description->audioStreamDescription->sampleRate) != sampleRate_) {
        return;
    }
    const std::lock_guard lock(mutex_);
    // queuedFrames_ counts frames not yet taken or skipped; pullLocked() subtracts both.
    queuedFrames_ += framesOf(*sample);
    queue_.push_back(sample);
}

void SoundQueue::flush() {
    const std::lock_guard lock(mutex_);
    queue_.clear();
    frontOffset_ = 0;
    queuedFrames_ = 0;
    // Runs keep their frame counts so stream frame numbering stays continuous, but frames already
    // handed out now report no media time.
    for (Run& run : runs_) {
        run.mediaTime.reset();
    }
}

void SoundQueue::setRunning(bool running, double fromSeconds) {
    const std::lock_guard lock(mutex_);
    running_ = running;
    runningFrom_ = fromSeconds;
}

double SoundQueue::queuedSeconds() const {
    const std::lock_guard lock(mutex_);
    return static_cast<double>(queuedFrames_) / sampleRate_;
}

void SoundQueue::write(const float* samples, std::int64_t frames, char* out) {
    const std::int64_t count = frames * channels_;
    if (format_ == SampleFormat::float32) {
        std::memcpy(out, samples, static_cast<std::size_t>(count) * sizeof(float));
        return;
    }
    // An int16 sample is clamped, then scaled and rounded: 0.5 gives lround(16383.5) = 16384, and
    // -1 gives -32767.
    for (std::int64_t i = 0; i < count; ++i) {
        const float clamped = std::clamp(samples[i], -1.0F, 1.0F);
        const auto value = static_cast<std::int16_t>(std::lround(clamped * 32767.0F));
        std::memcpy(out + i * 2, &value, 2);
    }
}

// Runs only while mutex_ is held. A stretch joins the last run when both are silent, or when its
// time lies within half a frame of that run's end: at 48000, a run from 10.0 s holding 480 frames
// ends at 10.01 s, so a stretch at 10.01 s extends it.
void SoundQueue::note(std::int64_t frames, std::optional<double> mediaTime) {
    if (frames <= 0) {
        return;
    }
    bool extended = false;
    if (!runs_.empty()) {
        Run& last = runs_.back();
        const bool bothSilent = !mediaTime && !last.mediaTime;
        const bool continues =
            mediaTime && last.mediaTime &&
            std::abs(*last.mediaTime + static_cast<double>(last.frames) / sampleRate_ -
                     *mediaTime) < 0.5 / sampleRate_;
        if (bothSilent || continues) {
            last.frames += frames;
            extended = true;
        }
    }
    if (!extended) {
        runs_.push_back(Run{framesPulled_, frames, mediaTime});
    }
    framesPulled_ += frames;
    // Runs that ended more than rememberedFrames ago are dropped, but the newest run is always
    // kept.
    while (runs_.size() > 1 &&
           runs_.front().streamFrame + runs_.front().frames < framesPulled_ - rememberedFrames) {
        runs_.pop_front();
    }
}

std::int64_t SoundQueue::framesPulled() const {
    const std::lock_guard lock(mutex_);
    return framesPulled_;
}

std::int64_t SoundQueue::pull(char* data, std::int64_t bytes) {
    const std::lock_guard lock(mutex_);
    return pullLocked(data, bytes);
}

std::int64_t SoundQueue::pullWhileRunning(char* data, std::int64_t bytes) {
    const std::lock_guard lock(mutex_);
    return running_ ? pullLocked(data, bytes) : 0;
}

std::int64_t SoundQueue::pullLocked(char* data, std::int64_t bytes) {
    const std::int32_t frameBytes = bytesPerFrame();
    // A partial frame is ignored: 1001 bytes at 8 bytes per frame gives 125 frames, and the call
    // returns 1000.
    std::int64_t wanted = bytes / frameBytes;
    const std::int64_t total = wanted;
    char* out = data;
    while (running_ && wanted > 0 && !queue_.empty()) {
        const SampleBuffer& front = *queue_.front();
        const std::int64_t frames = framesOf(front);
        const double frontTime =
            front.presentationTime().seconds() + static_cast<double>(frontOffset_) / sampleRate_;
        // Sound before the point where playing started is skipped.
        if (frontTime + 0.5 / sampleRate_ < runningFrom_) {
            const auto skip = std::min<std::int64_t>(
                frames - frontOffset_,
                std::max<std::int64_t>(1, std::llround((runningFrom_ - frontTime) * sampleRate_)));
            frontOffset_ += skip;
            queuedFrames_ -= skip;
        } else {
            const std::int64_t take = std::min(wanted, frames - frontOffset_);
            // Samples are interleaved, so a frame offset is multiplied by the channel count.
            write(front.audioData.data() + frontOffset_ * channels_, take, out);
            note(take, frontTime);
            out += take * frameBytes;
            wanted -= take;
            frontOffset_ += take;
            queuedFrames_ -= take;
        }
        if (frontOffset_ >= frames) {
            queue_.pop_front();
            frontOffset_ = 0;
        }
    }
    // Zero bytes are silence in both formats; noting them keeps framesPulled_ in step with the
    // bytes returned.
    if (wanted > 0) {
        std::memset(out, 0, static_cast<std::size_t>(wanted * frameBytes));
        note(wanted, std::nullopt);
    }
    return total * frameBytes;
}

bool SoundQueue::handedOutSoundAfter(std::int64_t streamFrame) const {
    const std::lock_guard lock(mutex_);
    for (auto run = runs_.rbegin(); run != runs_.rend(); ++run) {
        // Runs are walked newest first. A run ending at or before streamFrame + 1 holds no frame
        // after streamFrame, so neither does any older run.
        if (run->streamFrame + run->frames <= streamFrame + 1) {
            return false;
        }
        if (run->mediaTime) {
            return true;
        }
    }
    return false;
}

std::optional<double> SoundQueue::mediaTimeAt(std::int64_t streamFrame) const {
    const std::lock_guard lock(mutex_);
    for (auto run = runs_.rbegin(); run != runs_.rend(); ++run) {
        // The newest run starting at or before the frame holds it. With a run starting at frame
        // 1000 at 5.0 s, frame 1240 at 48000 gives 5.005 s. Frames past the last pull, or older
        // than the oldest kept run, give none.
        if (run->streamFrame <= streamFrame) {
            if (!run->mediaTime || streamFrame >= run->streamFrame + run->frames) {
                return std::nullopt;
            }
            return *run->mediaTime +
                   static_cast<double>(streamFrame - run->streamFrame) / sampleRate_;
        }
    }
    return std::nullopt;
}

} // namespace corvane::platform
