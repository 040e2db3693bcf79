#include "Corvane/editors/VideoPlayerController.h"

#include "Corvane/platform/player/MediaEngineSystemPlayer.h"
#include "CorvaneKit/video/VideoInspector.h"

#include <QPointer>
#include <algorithm>
#include <cmath>

namespace corvane {
namespace {

// The playhead is sampled 30 times a second.
constexpr double observerInterval = 1.0 / 30.0;
// A seek lands at least this far before the range end.
constexpr double endMargin = 0.001;

} // namespace

VideoPlayerController::Backends
VideoPlayerController::Backends::real(platform::SoundDevice device) {
    return real(platform::PlayerOutputs::make(device));
}

VideoPlayerController::Backends
VideoPlayerController::Backends::real(const platform::PlayerOutputs& outputs) {
    Backends backends;
    backends.video = outputs.video;
    backends.audio = outputs.audio;
    backends.ffmpeg = [outputs](const std::filesystem::path& url, double duration,
                                VideoTrimRange range) {
        return std::make_unique<FFmpegPlaybackController>(
            url, duration, range, outputs.forPlayback(), ffmpegPlaybackReaderOpener());
    };
    backends.system = [outputs](const std::filesystem::path& url, double duration,
                                VideoTrimRange range) {
        return std::make_unique<platform::MediaEngineSystemPlayer>(
            url, duration, range, outputs.forPlayback(), mediaEnginePlaybackReaderOpener());
    };
    return backends;
}

bool VideoPlayerController::isMatroska(const std::filesystem::path& url) {
    return VideoInspector::isMatroska(url);
}

VideoPlayerController::VideoPlayerController(std::filesystem::path url, double duration,
                                             double start, double end, Backends backends,
                                             QObject* parent)
    : QObject(parent), durationSeconds_(duration), video_(std::move(backends.video)),
      audio_(std::move(backends.audio)) {
    const VideoTrimRange range{start, end};
    if (isMatroska(url)) {
        ffmpegPlayer_ = backends.ffmpeg(url, duration, range);
        return;
    }
    systemPlayer_ = backends.system(url, duration, range);
    setAvPlayerSeconds(start);
    observeTime();
}

VideoPlayerController::~VideoPlayerController() {
    // Releasing tears nothing down beyond the back ends' own destructors;
    // owners call stop() when their view closes.
    if (seeking_) {
        seeking_->cancelled = true;
    }
}

FFmpegPlaybackController* VideoPlayerController::viewedEngine() const {
    if (ffmpegPlayer_) {
        return ffmpegPlayer_.get();
    }
    return systemPlayer_ ? systemPlayer_->engine() : nullptr;
}

double VideoPlayerController::currentSeconds() const {
    return ffmpegPlayer_ ? ffmpegPlayer_->position() : avPlayerSeconds_;
}

void VideoPlayerController::setAvPlayerSeconds(double seconds) {
    if (seconds == avPlayerSeconds_) {
        return;
    }
    avPlayerSeconds_ = seconds;
    Q_EMIT avPlayerSecondsChanged();
}

void VideoPlayerController::observeTime() {
    if (!systemPlayer_ || timeObserver_) {
        return;
    }
    QPointer<VideoPlayerController> self(this);
    timeObserver_ = systemPlayer_->addPeriodicTimeObserver(observerInterval, [self](double t) {
        if (self && std::isfinite(t)) {
            self->setAvPlayerSeconds(t);
        }
    });
}

void VideoPlayerController::select(double start, double end, double seekTime) {
    if (ffmpegPlayer_) {
        ffmpegPlayer_->load(VideoTrimRange{start, end}, seekTime);
        return;
    }
    systemPlayer_->pause();
    if (!systemPlayer_->hasCurrentItem()) {
        return;
    }
    // After a stop the playhead follows the player again.
    observeTime();
    pendingEnds_ = VideoTrimRange{start, end};
    const double last = std::max(start, end - endMargin);
    pendingSeek_ = std::isnan(seekTime) ? start : std::min(std::max(seekTime, start), last);
    if (seeking_ && !seeking_->cancelled) {
        return; // the running task picks the new values up
    }
    seeking_ = std::make_shared<SeekTask>();
    performPendingSeeks(seeking_);
}

void VideoPlayerController::performPendingSeeks(std::shared_ptr<SeekTask> task) {
    if (task->cancelled) {
        endSeekTask(task);
        return;
    }
    if (pendingSeek_) {
        const double target = *std::exchange(pendingSeek_, std::nullopt);
        QPointer<VideoPlayerController> self(this);
        systemPlayer_->seek(target, [self, task](bool /*finished*/) {
            if (self) {
                self->performPendingSeeks(task);
            }
        });
        return;
    }
    if (pendingEnds_) {
        const VideoTrimRange ends = *std::exchange(pendingEnds_, std::nullopt);
        systemPlayer_->setPlaybackEndTimes(ends.startSeconds, ends.endSeconds);
    }
    endSeekTask(task);
}

void VideoPlayerController::endSeekTask(const std::shared_ptr<SeekTask>& task) {
    if (seeking_ == task) {
        seeking_.reset();
    }
}

void VideoPlayerController::stop() {
    pendingSeek_.reset();
    pendingEnds_.reset();
    if (seeking_) {
        seeking_->cancelled = true;
    }
    if (ffmpegPlayer_) {
        ffmpegPlayer_->pause();
        ffmpegPlayer_->stop();
    } else {
        systemPlayer_->cancelPendingSeeks();
        systemPlayer_->pause();
        systemPlayer_->tearDown();
    }
    if (timeObserver_) {
        systemPlayer_->removeTimeObserver(*timeObserver_);
        timeObserver_.reset();
    }
    if (audio_) {
        audio_->release();
    }
}

} // namespace corvane
