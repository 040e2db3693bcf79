/*
 * Adapts the playback engine to the SystemPlayer calls: play, pause, seek and the periodic time
 * reports all go through the one engine it owns. A seek reloads the engine over a range that
 * covers the target and stores one completion. That completion is called later with true once
 * loading has stopped, or with false when another seek, a cancel or tearDown replaces it. Each
 * time observer owns a timer that samples the engine's position.
 */
#include "Corvane/platform/player/MediaEngineSystemPlayer.h"

#include <QPointer>
#include <algorithm>
#include <chrono>
#include <cmath>

namespace corvane::platform {

MediaEngineSystemPlayer::MediaEngineSystemPlayer(std::filesystem::path url, double duration,
                                                 VideoTrimRange endTimes,
                                                 FFmpegPlaybackController::Outputs outputs,
                                                 PlaybackReaderOpener openReader, QObject* parent)
    : QObject(parent), engine_(std::move(url), duration, endTimes, std::move(outputs),
                               std::move(openReader)),
      endTimes_(endTimes) {
    // Runs on either signal but settles the seek only once loading has stopped; an error reported
    // while still loading waits for isLoading to change.
    const auto settled = [this] {
        if (!engine_.isLoading()) {
            finishSeek(true);
        }
    };
    connect(&engine_, &FFmpegPlaybackController::isLoadingChanged, this, settled);
    connect(&engine_, &FFmpegPlaybackController::errorMessageChanged, this, settled);
}

MediaEngineSystemPlayer::~MediaEngineSystemPlayer() {
    engine_.stop();
}

void MediaEngineSystemPlayer::play() {
    // togglePlayPause would pause an engine that is already playing, hence the check.
    if (!engine_.isPlaying()) {
        engine_.activate();
        engine_.togglePlayPause();
    }
}

void MediaEngineSystemPlayer::pause() {
    engine_.pause();
}

double MediaEngineSystemPlayer::rate() const {
    // Only playing or not is known here, so the rate is either 1 or 0.
    return engine_.isPlaying() ? 1.0 : 0.0;
}

double MediaEngineSystemPlayer::currentSeconds() const {
    return engine_.position();
}

void MediaEngineSystemPlayer::seek(double seconds, SeekCompletion completion) {
    finishSeek(false);
    pendingSeek_ = std::move(completion);
    // Seeks are not bounded by the end times: the range widens to take the
    // target in until the end times are set again.
    const VideoTrimRange reach{std::min(endTimes_.startSeconds, seconds),
                               std::max(endTimes_.endSeconds, seconds + 0.001)};
    engine_.load(reach, seconds);
    engine_.activate();
}

void MediaEngineSystemPlayer::cancelPendingSeeks() {
    finishSeek(false);
}

void MediaEngineSystemPlayer::finishSeek(bool finished) {
    if (!pendingSeek_) {
        return;
    }
    // Called later, on the event loop, never inside the caller's call.
    QTimer::singleShot(0, this, [completion = std::exchange(pendingSeek_, nullptr), finished] {
        completion(finished);
    });
}

void MediaEngineSystemPlayer::setPlaybackEndTimes(double reverse, double forward) {
    // A forward time below reverse collapses to an empty range at reverse, so (4, 3) gives 4–4.
    endTimes_ = VideoTrimRange{reverse, std::max(reverse, forward)};
    engine_.restrictRange(endTimes_);
}

int MediaEngineSystemPlayer::addPeriodicTimeObserver(double interval, TimeObserver observer) {
    const int token = nextToken_++;
    Observer& entry = observers_[token];
    entry.callback = std::move(observer);
    entry.timer = std::make_unique<QTimer>();
    entry.timer->setTimerType(Qt::PreciseTimer);
    entry.timer->setInterval(std::chrono::milliseconds(
        std::max<long long>(1, std::llround(interval * 1000))));
    connect(entry.timer.get(), &QTimer::timeout, this, [this, token] {
        // The lookup guards a tick already queued when the observer was removed; a non-finite
        // position is not reported.
        const auto found = observers_.find(token);
        const double seconds = engine_.position();
        if (found != observers_.end() && std::isfinite(seconds)) {
            found->second.callback(seconds);
        }
    });
    entry.timer->start();
    return token;
}

void MediaEngineSystemPlayer::removeTimeObserver(int token) {
    // Erasing destroys the entry's timer, which stops its ticks.
    observers_.erase(token);
}

void MediaEngineSystemPlayer::tearDown() {
    finishSeek(false);
    engine_.stop();
}

} // namespace corvane::platform
