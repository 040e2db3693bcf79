#include "Corvane/editors/VideoPlayerSurface.h"

#include "Corvane/editors/FFmpegVideoPlayerView.h"
#include "Corvane/editors/VideoPlayerController.h"
#include "Corvane/ui/TokenTint.h"

#include <QVBoxLayout>

namespace corvane {

VideoPlayerSurface::VideoPlayerSurface(VideoPlayerController& controller, QWidget* parent)
    : QWidget(parent), ffmpeg_(controller.ffmpegPlayer() != nullptr) {
    setAutoFillBackground(true);
    tint(this, QPalette::Window, tokens::colorMediaCanvas);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    if (FFmpegPlaybackController* engine = controller.viewedEngine()) {
        view_ = new FFmpegVideoPlayerView(*engine, controller.videoOutput(), this);
        layout->addWidget(view_);
    }
}

void VideoPlayerSurface::appear() {
    // The system player starts its engine with the first seek.
    if (ffmpeg_ && view_) {
        view_->appear();
    }
}

void VideoPlayerSurface::disappear() {
    if (ffmpeg_ && view_) {
        view_->disappear();
    }
}

} // namespace corvane
