#include "Corvane/editors/VideoPlayerSurface.h"

#include "Corvane/editors/FFmpegVideoPlayerView.h"
#include "Corvane/editors/PlayerControlBar.h"
#include "Corvane/editors/VideoPlayerController.h"
#include "Corvane/ui/TokenTint.h"

#include <QKeyEvent>
#include <QToolButton>
#include <QVBoxLayout>

namespace corvane {

VideoPlayerSurface::VideoPlayerSurface(VideoPlayerController& controller, QWidget* parent)
    : QWidget(parent), ffmpeg_(controller.ffmpegPlayer() != nullptr) {
    setAutoFillBackground(true);
    tint(this, QPalette::Window, tokens::colorMediaCanvas);
    // A click on the picture takes the keyboard too, so Space goes on
    // playing and pausing after it.
    setFocusPolicy(Qt::StrongFocus);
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

void VideoPlayerSurface::keyPressEvent(QKeyEvent* event) {
    if (event->key() != Qt::Key_Space || event->modifiers() != Qt::NoModifier || !view_) {
        QWidget::keyPressEvent(event); // Escape and the rest go on to the window
        return;
    }
    // A held key toggles once; the button's own state decides (a player that
    // failed to open does not play).
    if (!event->isAutoRepeat()) {
        view_->controlBar()->playPauseButton()->click();
    }
    event->accept();
}

void VideoPlayerSurface::disappear() {
    if (ffmpeg_ && view_) {
        view_->disappear();
    }
}

} // namespace corvane
