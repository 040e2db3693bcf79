#include "CorvaneKit/video/playback/FFmpegPlaybackController.h"

#include "CorvaneKit/qtcore/ReleaseOnWorker.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

namespace corvane {
namespace {

// Media times handed to the clock use microseconds.
constexpr std::int32_t clockTimescale = 1'000'000;
// A requested position lands at least this far before the range end.
constexpr double endMargin = 0.001;
// Play within this distance of the range end starts again from the start.
constexpr double restartMargin = 0.02;
constexpr std::chrono::milliseconds clockInterval{100};

platform::MediaTime clockTime(double seconds) {
    return platform::MediaTime::fromSeconds(seconds, clockTimescale);
}

} // namespace

FFmpegPlaybackController::FFmpegPlaybackController(std::filesystem::path url, double duration,
                                                   VideoTrimRange range, Outputs outputs,
                                                   PlaybackReaderOpener openReader, QObject* parent)
    : QObject(parent), video_(std::move(outputs.video)), audio_(std::move(outputs.audio)),
      clock_(std::move(outputs.clock)), url_(std::move(url)), duration_(duration),
      openReader_(std::move(openReader)), range_(range), position_(range.startSeconds) {
    generation_ = ++nextIdentity_;
    session_ = ++nextIdentity_;
    clockTick_.setInterval(clockInterval);
    clockTick_.setTimerType(Qt::PreciseTimer);
    connect(&clockTick_, &QTimer::timeout, this, &FFmpegPlaybackController::runClock);
}

FFmpegPlaybackController::~FFmpegPlaybackController() {
    // Suspended decode steps see the stop and this object gone, and end.
    if (decoding_) {
        decoding_->stop.request_stop();
    }
    if (reader_) {
        reader_->cancel();
    }
    releaseOnWorker(std::move(reader_));
}

void FFmpegPlaybackController::activate() {
    if (!decoding_) {
        load(range_, position_);
    }
    if (!clockTick_.isActive()) {
        clockTick_.start();
    }
}

void FFmpegPlaybackController::load(VideoTrimRange range, double position) {
    pause();
    setRange(range);
    setPosition(std::min(std::max(position, range.startSeconds),
                         std::max(range.endSeconds - endMargin, range.startSeconds)));
    generation_ = ++nextIdentity_;
    ++request_;
    scrubRequest_ = false;
    setIsLoading(true);
    setErrorMessage(std::nullopt);
    clock_->setRate(0, clockTime(position_));
    video_->flush();
    audio_->flush();
    if (auto cached = frameCache_.frame(position_)) {
        setCacheHitCount(cacheHitCount_ + 1);
        showPreviewFrame(cached);
        shownRequest_ = request_;
    }
    startDecoding();
}

void FFmpegPlaybackController::scrub(double position) {
    load(range_, position);
    // Read by the decode task on a later turn of the event loop.
    scrubRequest_ = true;
}

void FFmpegPlaybackController::restrictRange(VideoTrimRange range) {
    const double last = std::max(range.endSeconds - endMargin, range.startSeconds);
    if (position_ < range.startSeconds || position_ > last) {
        load(range, position_);
        return;
    }
    setRange(range);
}

void FFmpegPlaybackController::pause() {
    setIsPlaying(false);
    const platform::MediaTime now = clock_->currentTime();
    clock_->setRate(0, now);
    const double seconds = now.seconds();
    if (std::isfinite(seconds)) {
        setPosition(std::min(std::max(seconds, range_.startSeconds), range_.endSeconds));
    }
}

void FFmpegPlaybackController::togglePlayPause() {
    if (isPlaying_) {
        pause();
        return;
    }
    if (position_ >= range_.endSeconds - restartMargin) {
        load(range_, range_.startSeconds);
    } else if (needsResync_ || (!decoding_ && !reader_)) {
        // Also after a failure or a stop: nothing decodes any more, so
        // playing would only move the playhead over a stale picture.
        load(range_, position_);
    }
    setIsPlaying(true);
    if (!isLoading_) {
        clock_->setRate(1.0, clockTime(position_));
    }
}

void FFmpegPlaybackController::stop() {
    pause();
    generation_ = ++nextIdentity_;
    session_ = ++nextIdentity_;
    if (decoding_) {
        decoding_->stop.request_stop();
        decoding_.reset();
    }
    if (reader_) {
        reader_->cancel();
        releaseOnWorker(std::move(reader_));
    }
    frameCache_.removeAll();
    setIsLoading(false);
    clockTick_.stop();
    video_->flushAndRemoveImage();
    audio_->flush();
}

void FFmpegPlaybackController::showPreviewFrame(
    const std::shared_ptr<const platform::SampleBuffer>& sample) {
    // A copy, so that the cached sample keeps its own flags.
    auto copy = std::make_shared<platform::SampleBuffer>(*sample);
    copy->displayImmediately = true;
    video_->enqueue(std::move(copy));
    setDisplayedPreviewSeconds(sample->presentationTime().seconds());
}

void FFmpegPlaybackController::startDecoding() {
    if (decoding_) {
        return;
    }
    decoding_ = std::make_shared<DecodeTask>();
    // The task begins on a later turn of the event loop, never inside the
    // operation that starts it, so that operation finishes first. The start
    // is posted to this object, so it is dropped with it: a controller gone
    // before the loop turns leaves no task waiting for a turn that may never
    // come. Once begun, the task runs until its first suspension; nobody
    // awaits it, it ends by itself.
    QMetaObject::invokeMethod(
        this, [this, session = session_, task = decoding_] { runDecoding(session, task); },
        Qt::QueuedConnection);
}

void FFmpegPlaybackController::runClock() {
    if (!isPlaying_) {
        return;
    }
    const double seconds = clock_->currentTime().seconds();
    setPosition(std::isnan(seconds)
                    ? range_.startSeconds
                    : std::min(std::max(seconds, range_.startSeconds), range_.endSeconds));
    if (seconds >= range_.endSeconds) {
        pause();
    }
}

void FFmpegPlaybackController::setRange(VideoTrimRange range) {
    if (range == range_) {
        return;
    }
    range_ = range;
    Q_EMIT rangeChanged();
}

void FFmpegPlaybackController::setPosition(double position) {
    if (position == position_) {
        return;
    }
    position_ = position;
    Q_EMIT positionChanged();
}

void FFmpegPlaybackController::setIsPlaying(bool playing) {
    if (playing == isPlaying_) {
        return;
    }
    isPlaying_ = playing;
    Q_EMIT isPlayingChanged();
}

void FFmpegPlaybackController::setIsLoading(bool loading) {
    if (loading == isLoading_) {
        return;
    }
    isLoading_ = loading;
    Q_EMIT isLoadingChanged();
}

void FFmpegPlaybackController::setErrorMessage(std::optional<std::string> message) {
    if (message == errorMessage_) {
        return;
    }
    errorMessage_ = std::move(message);
    Q_EMIT errorMessageChanged();
}

void FFmpegPlaybackController::setRotationDegrees(double degrees) {
    if (degrees == rotationDegrees_) {
        return;
    }
    rotationDegrees_ = degrees;
    Q_EMIT rotationDegreesChanged();
}

void FFmpegPlaybackController::setDisplayAspectRatio(double ratio) {
    if (ratio == displayAspectRatio_) {
        return;
    }
    displayAspectRatio_ = ratio;
    Q_EMIT displayAspectRatioChanged();
}

void FFmpegPlaybackController::setReaderOpenCount(std::int64_t count) {
    if (count == readerOpenCount_) {
        return;
    }
    readerOpenCount_ = count;
    Q_EMIT readerOpenCountChanged();
}

void FFmpegPlaybackController::setCacheHitCount(std::int64_t count) {
    if (count == cacheHitCount_) {
        return;
    }
    cacheHitCount_ = count;
    Q_EMIT cacheHitCountChanged();
}

void FFmpegPlaybackController::setDisplayedPreviewSeconds(std::optional<double> seconds) {
    if (seconds == displayedPreviewSeconds_) {
        return;
    }
    displayedPreviewSeconds_ = seconds;
    Q_EMIT displayedPreviewSecondsChanged();
}

} // namespace corvane
