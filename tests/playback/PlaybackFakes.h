#pragma once

// Scripted stand-ins for what the playback controller drives: a reader that
// plays back a list of (type, time, duration) samples, renderers and a clock
// that record what they are told into one shared log, and the event-loop
// helpers the tests wait with.
#include "CorvaneKit/platform/foundation/Cancellation.h"
#include "CorvaneKit/platform/media/SampleBuffer.h"
#include "CorvaneKit/video/FFmpegMediaError.h"
#include "CorvaneKit/video/VideoSampleReading.h"
#include "CorvaneKit/video/playback/AudioRenderer.h"
#include "CorvaneKit/video/playback/FFmpegPlaybackController.h"
#include "CorvaneKit/video/playback/RenderClock.h"
#include "CorvaneKit/video/playback/VideoRenderer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThreadPool>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace corvane::playbacktest {

using platform::MediaTime;
using platform::SampleBuffer;

inline MediaTime micros(double seconds) {
    return MediaTime::fromSeconds(seconds, 1'000'000);
}

inline std::shared_ptr<const SampleBuffer> videoSample(double start, double duration,
                                                       int width = 16, int height = 16) {
    auto pixels =
        platform::PixelBuffer::create(platform::PixelFormat::nv12VideoRange, width, height);
    // Mid grey, padding included: renderers read these pixels, and a new
    // buffer's bytes are unspecified.
    for (int plane = 0; plane < platform::PixelBuffer::planeCount(); ++plane) {
        std::fill_n(pixels->planeData(plane),
                    pixels->bytesPerRow(plane) * pixels->planeHeight(plane), 128);
    }
    platform::SampleTimingInfo timing;
    timing.presentationTimeStamp = std::isfinite(start) ? micros(start) : MediaTime::invalid();
    timing.duration = std::isfinite(duration) ? micros(duration) : MediaTime::invalid();
    return std::make_shared<SampleBuffer>(SampleBuffer::video(std::move(pixels), timing));
}

inline std::shared_ptr<const SampleBuffer> audioSample(double start, double duration) {
    constexpr int rate = 48'000;
    const auto frames = static_cast<std::int64_t>(std::llround(duration * rate));
    return std::make_shared<SampleBuffer>(SampleBuffer::audio(
        platform::AudioBuffer::allocate(2, frames),
        platform::FormatDescription::forAudio(
            platform::AudioStreamBasicDescription::packedFloat(rate, 2), std::nullopt),
        micros(start)));
}

inline std::string seconds(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", value);
    return text;
}

// What the renderers and the clock were told, in order.
struct PlaybackLog {
    std::vector<std::string> events;

    bool contains(const std::string& event) const {
        return std::find(events.begin(), events.end(), event) != events.end();
    }
    std::ptrdiff_t indexOf(const std::string& event) const {
        const auto found = std::find(events.begin(), events.end(), event);
        return found == events.end() ? -1 : found - events.begin();
    }
    int count(const std::string& event) const {
        return static_cast<int>(std::count(events.begin(), events.end(), event));
    }
};

class RecordingVideoRenderer final : public VideoRenderer {
public:
    explicit RecordingVideoRenderer(std::shared_ptr<PlaybackLog> log) : log_(std::move(log)) {}

    void enqueue(std::shared_ptr<const SampleBuffer> sample) override {
        const double time = sample->presentationTime().seconds();
        log_->events.push_back((sample->displayImmediately ? "preview " : "video ") +
                               seconds(time));
        if (sample->displayImmediately) {
            previews.push_back(time);
        } else {
            frames.push_back(time);
        }
    }
    void flush() override { log_->events.push_back("video.flush"); }
    void flushAndRemoveImage() override { log_->events.push_back("video.clear"); }
    bool isReadyForMoreMediaData() const override { return ready; }
    bool hasFailed() const override { return failed; }
    std::string failureMessage() const override { return message; }

    std::vector<double> previews;
    std::vector<double> frames;
    bool ready = true;
    bool failed = false;
    std::string message;

private:
    std::shared_ptr<PlaybackLog> log_;
};

class RecordingAudioRenderer final : public AudioRenderer {
public:
    explicit RecordingAudioRenderer(std::shared_ptr<PlaybackLog> log) : log_(std::move(log)) {}

    void enqueue(std::shared_ptr<const SampleBuffer> sample) override {
        log_->events.push_back("audio " + seconds(sample->presentationTime().seconds()));
        samples.push_back(sample->presentationTime().seconds());
    }
    void flush() override { log_->events.push_back("audio.flush"); }
    bool isReadyForMoreMediaData() const override { return ready; }
    bool hasFailed() const override { return failed; }
    std::string failureMessage() const override { return message; }

    std::vector<double> samples;
    bool ready = true;
    bool failed = false;
    std::string message;

private:
    std::shared_ptr<PlaybackLog> log_;
};

// A clock whose host time moves only when the test advances it.
class ManualClock final : public RenderClock {
public:
    explicit ManualClock(std::shared_ptr<PlaybackLog> log) : log_(std::move(log)) {}

    void setRate(double rate, const MediaTime& time) override {
        anchor_ = time.seconds();
        rate_ = rate;
        log_->events.push_back("rate " + seconds(rate) + " at " + seconds(anchor_));
    }
    double rate() const override { return rate_; }
    MediaTime currentTime() const override { return micros(anchor_); }

    void advance(double hostSeconds) { anchor_ += hostSeconds * rate_; }
    // Overrides the media time without logging, as a clock reading NaN would.
    void jumpTo(double mediaSeconds) { anchor_ = mediaSeconds; }

private:
    std::shared_ptr<PlaybackLog> log_;
    double anchor_ = 0;
    double rate_ = 0;
};

// One scripted media file: samples in decode order (video and audio
// interleaved by time), what a seek lands on, and the faults to show.
struct MediaScript {
    std::vector<std::shared_ptr<const SampleBuffer>> samples;
    double frameRate = 25;
    bool hasAudio = false;
    double rotation = 0;
    // Index of the first sample delivered after a seek to the time; by
    // default the last video sample at or before it (every frame a key frame).
    std::function<std::size_t(const MediaScript&, double)> landing;
    std::optional<std::size_t> decodeFailureAt;
    bool seekFails = false;

    // Video frames every 1/frameRate from `from` to `to`, with audio in
    // blocks of the same length when hasAudio is set.
    static MediaScript regular(double from, double to, double frameRate, bool hasAudio) {
        MediaScript script;
        script.frameRate = frameRate;
        script.hasAudio = hasAudio;
        const double step = 1.0 / frameRate;
        for (int i = 0; from + i * step < to - 1e-9; ++i) {
            const double t = from + i * step;
            script.samples.push_back(videoSample(t, step));
            if (hasAudio) {
                script.samples.push_back(audioSample(t, step));
            }
        }
        return script;
    }

    std::size_t land(double time) const {
        if (landing) {
            return landing(*this, time);
        }
        std::size_t found = 0;
        for (std::size_t i = 0; i < samples.size(); ++i) {
            const auto& sample = samples[i];
            if (sample->imageBuffer && sample->presentationTime().seconds() <= time + 1e-9) {
                found = i;
            }
        }
        return found;
    }
};

// A seek lands on the first video frame at or after the time, as a demuxer
// does when the index has no earlier key frame near it.
inline std::size_t landAfter(const MediaScript& script, double time) {
    for (std::size_t i = 0; i < script.samples.size(); ++i) {
        const auto& sample = script.samples[i];
        if (sample->imageBuffer && sample->presentationTime().seconds() >= time - 1e-9) {
            return i;
        }
    }
    return script.samples.size();
}

class ScriptedReader final : public VideoSampleReading {
public:
    explicit ScriptedReader(MediaScript script)
        : script_(std::move(script)),
          descriptor_(PixelSize(16, 16), 60, script_.frameRate, 1000, "H.264", script_.hasAudio) {}

    const VideoDescriptor& descriptor() const override { return descriptor_; }
    double rotationDegrees() const override { return script_.rotation; }
    int bitDepth() const override { return 8; }
    platform::AffineTransform transform(std::int32_t /*width*/) const override {
        return platform::AffineTransform::identity();
    }
    void cancel() noexcept override {
        const std::lock_guard lock(mutex_);
        cancelled_ = true;
        changed_.notify_all();
    }

    void seek(double seconds, std::stop_token token) override {
        const Call call(*this);
        std::unique_lock lock(mutex_);
        throwIfCancelled(token);
        seeks_.push_back(seconds);
        if (script_.seekFails) {
            throw FFmpegMediaError("Could not seek in video: Invalid data found.");
        }
        cursor_ = script_.land(seconds);
    }

    std::shared_ptr<const SampleBuffer> nextSample(std::stop_token token) override {
        const Call call(*this);
        std::unique_lock lock(mutex_);
        changed_.wait(lock, token, [&] { return cancelled_ || !gateClosed_ || cursor_ < heldAt_; });
        throwIfCancelled(token);
        if (script_.decodeFailureAt && cursor_ == *script_.decodeFailureAt) {
            throw FFmpegMediaError("Could not decode media: Invalid data found.");
        }
        if (cursor_ >= script_.samples.size()) {
            return nullptr;
        }
        ++delivered_;
        const auto& sample = script_.samples[cursor_++];
        lastDelivered_ = (sample->imageBuffer ? "video " : "audio ") +
                         seconds(sample->presentationTime().seconds());
        return sample;
    }

    // nextSample() waits once the cursor reaches the index (or at once), until
    // open() or cancel().
    void holdAt(std::size_t index = 0) {
        const std::lock_guard lock(mutex_);
        gateClosed_ = true;
        heldAt_ = index;
    }
    void open() {
        const std::lock_guard lock(mutex_);
        gateClosed_ = false;
        changed_.notify_all();
    }

    std::vector<double> seeks() const {
        const std::lock_guard lock(mutex_);
        return seeks_;
    }
    std::size_t delivered() const {
        const std::lock_guard lock(mutex_);
        return delivered_;
    }
    std::string lastDelivered() const {
        const std::lock_guard lock(mutex_);
        return lastDelivered_;
    }
    bool isCancelled() const {
        const std::lock_guard lock(mutex_);
        return cancelled_;
    }
    bool callsOverlapped() const { return overlapped_; }
    int callsInFlight() const { return inFlight_; }

private:
    // Marks a call running; two at once would break the reader's contract.
    struct Call {
        explicit Call(ScriptedReader& reader) : reader_(reader) {
            if (reader_.inFlight_.fetch_add(1) > 0) {
                reader_.overlapped_ = true;
            }
        }
        ~Call() { reader_.inFlight_.fetch_sub(1); }
        ScriptedReader& reader_;
    };

    // A stopped token cancels the reader for good, as the real one does.
    void throwIfCancelled(const std::stop_token& token) {
        if (token.stop_requested()) {
            cancelled_ = true;
        }
        if (cancelled_) {
            throw platform::CancellationError();
        }
    }

    MediaScript script_;
    VideoDescriptor descriptor_;
    mutable std::mutex mutex_;
    std::condition_variable_any changed_;
    std::size_t cursor_ = 0;
    std::size_t delivered_ = 0;
    bool cancelled_ = false;
    bool gateClosed_ = false;
    std::size_t heldAt_ = 0;
    std::vector<double> seeks_;
    std::string lastDelivered_;
    std::atomic<int> inFlight_{0};
    std::atomic<bool> overlapped_{false};
};

// Opens ScriptedReaders over one script and keeps every one it opened.
struct ScriptedOpener {
    MediaScript script;
    std::vector<std::shared_ptr<ScriptedReader>> opened;
    std::optional<std::string> failure;
    // Called on the worker before the reader is made.
    std::function<void()> beforeOpen;
    // Every new reader holds its samples from this index on (see holdAt).
    std::optional<std::size_t> holdAt;
    std::vector<std::thread::id> releasedOn;
    std::mutex mutex;

    PlaybackReaderOpener opener() {
        return [this](const std::filesystem::path&, std::stop_token token) {
            platform::checkCancellation(token);
            if (beforeOpen) {
                beforeOpen(); // a slow open that finishes even when stopped meanwhile
            }
            if (failure) {
                throw FFmpegMediaError(*failure);
            }
            auto reader = std::make_shared<ScriptedReader>(script);
            const std::lock_guard lock(mutex);
            if (holdAt) {
                reader->holdAt(*holdAt);
            }
            opened.push_back(reader);
            // The player's references share one count; when the last goes,
            // note the thread it went on (the list above keeps the reader).
            return std::shared_ptr<VideoSampleReading>(reader.get(), [this, reader](auto*) {
                const std::lock_guard released(mutex);
                releasedOn.push_back(std::this_thread::get_id());
            });
        };
    }
    // Every reader opened so far.
    std::vector<std::shared_ptr<ScriptedReader>> all() {
        const std::lock_guard lock(mutex);
        return opened;
    }
    // The threads the player dropped its last reference to each reader on.
    std::vector<std::thread::id> releases() {
        const std::lock_guard lock(mutex);
        return releasedOn;
    }
    std::shared_ptr<ScriptedReader> last() {
        const std::lock_guard lock(mutex);
        return opened.empty() ? nullptr : opened.back();
    }
    std::size_t count() {
        const std::lock_guard lock(mutex);
        return opened.size();
    }
    // Whether the player dropped its last reference to every reader.
    bool allReleased() {
        const std::lock_guard lock(mutex);
        return releasedOn.size() == opened.size();
    }
};

// Runs the event loop until the condition holds; false after the timeout.
// (QTest::qWaitFor sleeps 10 ms between rounds, which would make every
// worker round trip of the decode task cost that much.)
inline bool waitFor(const std::function<bool()>& condition,
                    std::chrono::milliseconds timeout = std::chrono::milliseconds(30000)) {
    QElapsedTimer elapsed;
    elapsed.start();
    while (!condition()) {
        if (elapsed.elapsed() > timeout.count()) {
            return false;
        }
        QEventLoop loop;
        QTimer::singleShot(std::chrono::milliseconds(1), &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

inline void spin(std::chrono::milliseconds duration) {
    QElapsedTimer elapsed;
    elapsed.start();
    waitFor([&] { return elapsed.elapsed() >= duration.count(); }, duration * 2);
}

// Waits until the player has let go of every reader `files` opened and the
// pool jobs that dropped them have ended. Decode steps that sleep on a timer
// resume after their controller is gone and only then release their reader,
// whose deleter notes the release in `files`: a fixture calls this before
// `files` goes.
inline bool awaitReadersReleased(ScriptedOpener& files) {
    QThreadPool& pool = *QThreadPool::globalInstance();
    pool.waitForDone(); // opens in flight have counted their reader
    const bool released = waitFor([&] { return files.allReleased(); });
    pool.waitForDone(); // the deleters are done with `files`
    return released;
}

} // namespace corvane::playbacktest
