// Plays a 1080p H.264 file with sound through the FFmpeg playback controller
// in real time, with renderers that only record, and reports how many video
// frames reached the renderer after their presentation time (a real renderer
// would drop them) and what decoding cost per sample.
//
// By default play is pressed while the first picture loads, so the clock
// starts with that picture and nothing decoded ahead (the hardest start);
// with "shown", play is pressed once the first picture is on screen and the
// paused look-ahead is queued, as when the user presses play in the player.
//
// Usage: playback_1080p_realtime FILE [SECONDS] [shown]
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
#include <ctime>
#include <memory>
#include <optional>
#include <string_view>

namespace {

using corvane::platform::MediaTime;
using corvane::platform::SampleBuffer;

class WallClock final : public corvane::RenderClock {
public:
    WallClock() { host_.start(); }
    void setRate(double rate, const MediaTime& time) override {
        anchor_ = time.seconds();
        rate_ = rate;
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
        if (sample->displayImmediately) {
            return;
        }
        const double time = sample->presentationTime().seconds();
        if (frames++ == 0) {
            firstTime_ = time;
        }
        const double late = clock_->currentTime().seconds() - time;
        if (late > 0) {
            ++lateFrames;
            // The clock starts with nothing decoded ahead; what comes late
            // then is start-up, the rest is steady playback.
            if (time < firstTime_ + 1) {
                ++lateInFirstSecond;
            }
            totalLateness += late;
            maximumLateness = std::max(maximumLateness, late);
        }
    }
    void flush() override {}
    void flushAndRemoveImage() override {}
    bool isReadyForMoreMediaData() const override { return true; }
    bool hasFailed() const override { return false; }
    std::string failureMessage() const override { return {}; }

    long frames = 0;
    long lateFrames = 0;
    long lateInFirstSecond = 0;
    double totalLateness = 0;
    double maximumLateness = 0;

private:
    std::shared_ptr<corvane::RenderClock> clock_;
    double firstTime_ = 0;
};

class CountingAudio final : public corvane::AudioRenderer {
public:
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
    std::shared_ptr<const SampleBuffer> nextSample(std::stop_token token) override {
        const auto start = std::chrono::steady_clock::now();
        if (lastEnd_) {
            idleNanoseconds += nanoseconds(start - *lastEnd_);
        }
        auto sample = inner_->nextSample(token);
        const auto end = std::chrono::steady_clock::now();
        lastEnd_ = end;
        auto& total = sample && sample->imageBuffer ? videoNanoseconds : audioNanoseconds;
        total += nanoseconds(end - start);
        ++(sample && sample->imageBuffer ? videoSamples : audioSamples);
        return sample;
    }

    std::atomic<long long> videoNanoseconds{0};
    std::atomic<long long> audioNanoseconds{0};
    std::atomic<long> videoSamples{0};
    std::atomic<long> audioSamples{0};
    // Time the reader sat between two reads: while playback is behind, the
    // decoder could have worked then.
    std::atomic<long long> idleNanoseconds{0};

private:
    static long long nanoseconds(std::chrono::steady_clock::duration spent) {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(spent).count();
    }

    std::shared_ptr<corvane::VideoSampleReading> inner_;
    // Only the thread reading at the moment touches it: reads run one at a time.
    std::optional<std::chrono::steady_clock::time_point> lastEnd_;
};

double processCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE [SECONDS] [shown]\n", argv[0]);
        return 2;
    }
    const double seconds = argc > 2 ? std::atof(argv[2]) : 10;
    const bool playWhenShown = argc > 3 && std::string_view(argv[3]) == "shown";
    auto clock = std::make_shared<WallClock>();
    auto video = std::make_shared<CountingVideo>(clock);
    auto audio = std::make_shared<CountingAudio>();
    std::shared_ptr<TimedReader> timed;
    auto open = corvane::ffmpegPlaybackReaderOpener();
    corvane::PlaybackReaderOpener opener = [&](const std::filesystem::path& url,
                                               std::stop_token token) {
        timed = std::make_shared<TimedReader>(open(url, std::move(token)));
        return std::shared_ptr<corvane::VideoSampleReading>(timed);
    };
    corvane::FFmpegPlaybackController playback(argv[1], seconds, {0, seconds},
                                               {video, audio, clock}, opener);
    QElapsedTimer wall;
    wall.start();
    const double cpuAtStart = processCpuSeconds();
    playback.activate();
    if (playWhenShown) {
        // Once the picture is up, give the paused pass a moment to queue its look-ahead.
        QObject::connect(&playback, &corvane::FFmpegPlaybackController::isLoadingChanged, &app,
                         [&] {
                             if (!playback.isLoading() && !playback.isPlaying()) {
                                 QTimer::singleShot(500, &app, [&] { playback.togglePlayPause(); });
                             }
                         });
    } else {
        playback.togglePlayPause();
    }
    QObject::connect(&playback, &corvane::FFmpegPlaybackController::isPlayingChanged, &app, [&] {
        if (!playback.isPlaying()) {
            app.quit();
        }
    });
    app.exec();
    const double elapsed = static_cast<double>(wall.elapsed()) / 1000;
    const double cpu = processCpuSeconds() - cpuAtStart;
    playback.stop();
    if (playback.errorMessage()) {
        std::fprintf(stderr, "failed: %s\n", playback.errorMessage()->c_str());
        return 1;
    }
    std::printf("played %.2f s of media in %.2f s of wall time, %.2f s of CPU time\n",
                playback.position(), elapsed, cpu);
    std::printf("video frames enqueued %ld, dropped (after their time) %ld", video->frames,
                video->lateFrames);
    if (video->lateFrames > 0) {
        std::printf(" (%ld in the first second), mean lateness %.1f ms, at most %.1f ms",
                    video->lateInFirstSecond,
                    video->totalLateness * 1000 / static_cast<double>(video->lateFrames),
                    video->maximumLateness * 1000);
    }
    std::printf("\naudio samples enqueued %ld\n", audio->samples);
    if (timed && timed->videoSamples > 0) {
        const auto perVideo = static_cast<double>(timed->videoSamples);
        std::printf("decode per video frame %.2f ms (%ld frames), per audio block %.3f ms\n",
                    static_cast<double>(timed->videoNanoseconds) / 1e6 / perVideo,
                    timed->videoSamples.load(),
                    timed->audioSamples > 0 ? static_cast<double>(timed->audioNanoseconds) / 1e6 /
                                                  static_cast<double>(timed->audioSamples)
                                            : 0.0);
        std::printf("CPU per video frame %.2f ms; reader idle between reads %.2f s in all\n",
                    cpu * 1000 / perVideo, static_cast<double>(timed->idleNanoseconds) / 1e9);
    }
    return 0;
}
