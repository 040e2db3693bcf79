// Plays a 1080p H.264 file with sound through the FFmpeg playback controller
// in real time, with renderers that only record, and reports how many video
// frames reached the renderer after their presentation time (a real renderer
// would drop them) and what decoding cost per sample.
//
// Usage: playback_1080p_realtime FILE [SECONDS]
// Make a file:  ffmpeg -f lavfi -i testsrc2=size=1920x1080:rate=30:duration=20
//   -f lavfi -i sine=frequency=440:duration=20 -c:v libx264 -preset medium
//   -c:a aac clip1080.mkv
// Two cores:    taskset -c 0,1 playback_1080p_realtime clip1080.mkv 15
#include "CorvaneKit/video/FFmpegMediaReader.h"
#include "CorvaneKit/video/playback/FFmpegPlaybackController.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

using corvane::platform::MediaTime;
using corvane::platform::SampleBuffer;

// Media time is the anchor plus the rate times the host time since the last setRate. For example,
// setRate(1, 5 s) followed by 2.5 s of waiting reads 7.5 s. A rate of 0 holds the time at the
// anchor.
class WallClock final : public corvane::RenderClock {
public:
    // The timer starts when the clock is built, so currentTime is defined before any setRate. The
    // anchor and rate both start at 0.
    WallClock() { host_.start(); }
    void setRate(double rate, const MediaTime& time) override {
        anchor_ = time.seconds();
        rate_ = rate;
        // The timer restarts together with the new anchor, so time that passed earlier is not
        // counted again at the new rate.
        host_.restart();
    }
    double rate() const override { return rate_; }
    MediaTime currentTime() const override {
        return MediaTime::fromSeconds(
            anchor_ + rate_ * static_cast<double>(host_.nsecsElapsed()) / 1e9, 1'000'000);
    }

private:
    QElapsedTimer host_;
    double anchor_ = 0;
    double rate_ = 0;
};

class CountingVideo final : public corvane::VideoRenderer {
public:
    explicit CountingVideo(std::shared_ptr<corvane::RenderClock> clock)
        : clock_(std::move(clock)) {}
    void enqueue(std::shared_ptr<const SampleBuffer> sample) override {
        // Samples marked displayImmediately are left out of both the frame count and the lateness
        // check.
        if (sample->displayImmediately) {
            return;
        }
        ++frames;
        // Lateness is the clock's time minus the sample's presentation time, so a positive value
        // means the frame is past due. For example, a clock at 2.040 s and a frame due at 2.000 s
        // give 40 ms.
        const double late = clock_->currentTime().seconds() - sample->presentationTime().seconds();
        if (late > 0) {
            ++lateFrames;
            maximumLateness = std::max(maximumLateness, late);
        }
    }
    void flush() override {}
    void flushAndRemoveImage() override {}
    // The renderer always reports ready and never fails, so the controller is never held back by
    // it.
    bool isReadyForMoreMediaData() const override { return true; }
    bool hasFailed() const override { return false; }
    std::string failureMessage() const override { return {}; }

    long frames = 0;
    long lateFrames = 0;
    double maximumLateness = 0;

private:
    std::shared_ptr<corvane::RenderClock> clock_;
};

class CountingAudio final : public corvane::AudioRenderer {
public:
    // Every audio sample the controller sends is counted, whatever its size.
    void enqueue(std::shared_ptr<const SampleBuffer>) override { ++samples; }
    void flush() override {}
    bool isReadyForMoreMediaData() const override { return true; }
    bool hasFailed() const override { return false; }
    std::string failureMessage() const override { return {}; }
    long samples = 0;
};

// Times every nextSample of the reader it wraps.
class TimedReader final : public corvane::VideoSampleReading {
public:
    explicit TimedReader(std::shared_ptr<corvane::VideoSampleReading> inner)
        : inner_(std::move(inner)) {}
    const corvane::VideoDescriptor& descriptor() const override { return inner_->descriptor(); }
    double rotationDegrees() const override { return inner_->rotationDegrees(); }
    int bitDepth() const override { return inner_->bitDepth(); }
    corvane::platform::AffineTransform transform(std::int32_t width) const override {
        return inner_->transform(width);
    }
    void cancel() noexcept override { inner_->cancel(); }
    void seek(double seconds, std::stop_token token) override { inner_->seek(seconds, token); }
    // Only the wrapped call is timed, so the time covers the inner reader and none of the
    // controller's work.
    std::shared_ptr<const SampleBuffer> nextSample(std::stop_token token) override {
        const auto start = std::chrono::steady_clock::now();
        auto sample = inner_->nextSample(token);
        const auto spent = std::chrono::steady_clock::now() - start;
        // A sample with an image buffer counts as video. Anything else counts as audio, and that
        // includes a null return.
        auto& total = sample && sample->imageBuffer ? videoNanoseconds : audioNanoseconds;
        total += std::chrono::duration_cast<std::chrono::nanoseconds>(spent).count();
        ++(sample && sample->imageBuffer ? videoSamples : audioSamples);
        return sample;
    }

    // These counters are atomics, and main reads them once the event loop has ended.
    std::atomic<long long> videoNanoseconds{0};
    std::atomic<long long> audioNanoseconds{0};
    std::atomic<long> videoSamples{0};
    std::atomic<long> audioSamples{0};

private:
    std::shared_ptr<corvane::VideoSampleReading> inner_;
};

} // namespace

int main(int argc, char* argv[]) {
    // The application object is created before any Qt object, because the controller's signals and
    // the timers need its event loop.
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE [SECONDS]\n", argv[0]);
        return 2;
    }
    // The default is 10 seconds, and the same value is given to the controller twice.
    const double seconds = argc > 2 ? std::atof(argv[2]) : 10;
    auto clock = std::make_shared<WallClock>();
    auto video = std::make_shared<CountingVideo>(clock);
    auto audio = std::make_shared<CountingAudio>();
    std::shared_ptr<TimedReader> timed;
    auto open = corvane::ffmpegPlaybackReaderOpener();
    // Each time the opener is called, timed is replaced by a new wrapper, so the decode figures
    // describe the reader opened last.
    corvane::PlaybackReaderOpener opener = [&](const std::filesystem::path& url,
                                               std::stop_token token) {
        // The controller's stop token is passed through to the real opener unchanged.
        timed = std::make_shared<TimedReader>(open(url, std::move(token)));
        return std::shared_ptr<corvane::VideoSampleReading>(timed);
    };
    corvane::FFmpegPlaybackController playback(argv[1], seconds, {0, seconds},
                                               {video, audio, clock}, opener);
    QElapsedTimer wall;
    wall.start();
    // The controller is activated first and then switched to playing. Playback starts only once
    // the event loop runs.
    playback.activate();
    playback.togglePlayPause();
    // The loop ends the first time playback leaves the playing state, whether it reached the end
    // or stopped for an error.
    QObject::connect(&playback, &corvane::FFmpegPlaybackController::isPlayingChanged, &app, [&] {
        if (!playback.isPlaying()) {
            app.quit();
        }
    });
    app.exec();
    // Elapsed wall time is measured in milliseconds and converted to seconds. It runs from just
    // before activation until the loop returns.
    const double elapsed = static_cast<double>(wall.elapsed()) / 1000;
    // Playback is stopped before any error or position is read, so the reported figures no longer
    // change.
    playback.stop();
    if (playback.errorMessage()) {
        std::fprintf(stderr, "failed: %s\n", playback.errorMessage()->c_str());
        return 1;
    }
    std::printf("played %.2f s of media in %.2f s of wall time\n", playback.position(), elapsed);
    std::printf("video frames enqueued %ld, after their time %ld (at most %.1f ms late)\n",
                video->frames, video->lateFrames, video->maximumLateness * 1000);
    std::printf("audio samples enqueued %ld\n", audio->samples);
    // The check skips the report when no reader was opened or no video was decoded, which also
    // keeps the division away from zero.
    if (timed && timed->videoSamples > 0) {
        std::printf("decode per video frame %.2f ms (%ld frames), per audio block %.3f ms\n",
                    static_cast<double>(timed->videoNanoseconds) / 1e6 /
                        static_cast<double>(timed->videoSamples),
                    timed->videoSamples.load(),
                    timed->audioSamples > 0 ? static_cast<double>(timed->audioNanoseconds) / 1e6 /
                                                  static_cast<double>(timed->audioSamples)
                                            : 0.0);
    }
    return 0;
}
