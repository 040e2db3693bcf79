#include "Corvane/editors/FFmpegVideoPlayerView.h"

#include "Corvane/editors/PlayerControlBar.h"
#include "Corvane/ui/TokenTint.h"
#include "Corvane/platform/player/PlayerPictureView.h"
#include "Corvane/platform/player/PlayerVideoOutput.h"
#include "Corvane/ui/Symbols.h"
#include "Corvane/ui/TokenWidgets.h"
#include "CorvaneKit/video/playback/FFmpegPlaybackController.h"

#include <QGridLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace corvane {
namespace {

// Within this of the range end, play starts again from the range start.
constexpr double playEndMargin = 0.02;

} // namespace

FFmpegVideoPlayerView::FFmpegVideoPlayerView(FFmpegPlaybackController& controller,
                                             platform::PlayerVideoOutput* output, QWidget* parent)
    : QWidget(parent), controller_(&controller) {
    setObjectName(QStringLiteral("ffmpegVideoPlayerView"));
    setAutoFillBackground(true);
    tint(this, QPalette::Window, tokens::colorMediaCanvas);

    auto* area = new QWidget(this);
    auto* stack = new QGridLayout(area);
    stack->setContentsMargins(0, 0, 0, 0);
    if (output != nullptr) {
        picture_ = new platform::PlayerPictureView(*output, area);
        picture_->setCanvasColor(tokens::colorMediaCanvas.resolved());
        stack->addWidget(picture_, 0, 0);
    }
    spinner_ = new Spinner(32, area);
    spinner_->setColor(tokens::fixedColor(0xFFFFFF)); // white on the dark canvas
    stack->addWidget(spinner_, 0, 0, Qt::AlignCenter);

    errorPanel_ = new QWidget(area);
    auto* panel = new QVBoxLayout(errorPanel_);
    panel->setSpacing(10);
    panel->setContentsMargins(16, 16, 16, 16);
    auto* symbol = new QLabel(errorPanel_);
    symbol->setPixmap(symbols::pixmap(QStringLiteral("exclamationmark.circle"), QSize(28, 28),
                                      tokens::colorMediaSecondaryText.resolved(),
                                      devicePixelRatioF()));
    symbol->setAlignment(Qt::AlignCenter);
    errorMessage_ = new QLabel(errorPanel_);
    errorMessage_->setTextFormat(Qt::PlainText);
    errorMessage_->setTextInteractionFlags(Qt::TextSelectableByMouse |
                                           Qt::TextSelectableByKeyboard);
    errorMessage_->setAlignment(Qt::AlignCenter);
    errorMessage_->setWordWrap(true);
    errorMessage_->setFont(fontBody());
    tintText(errorMessage_, tokens::colorMediaText);
    panel->addWidget(symbol);
    panel->addWidget(errorMessage_);
    stack->addWidget(errorPanel_, 0, 0, Qt::AlignCenter);

    controls_ = new PlayerControlBar(this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(area, 1);
    column->addWidget(controls_);

    connect(controls_, &PlayerControlBar::playPauseClicked, this, [this] {
        if (FFmpegPlaybackController* playback = controller_.data()) {
            playback->togglePlayPause();
        }
    });
    connect(controls_, &PlayerControlBar::scrubStarted, this, [this] {
        if (const FFmpegPlaybackController* playback = controller_.data()) {
            playAfterScrub_ = playback->isPlaying();
        }
    });
    connect(controls_, &PlayerControlBar::positionRequested, this, [this](double seconds) {
        FFmpegPlaybackController* playback = controller_.data();
        if (playback == nullptr) {
            return;
        }
        if (playAfterScrub_) {
            playback->scrub(seconds);
            return;
        }
        seek(seconds, playback->isPlaying());
    });
    connect(controls_, &PlayerControlBar::scrubEnded, this, [this](double seconds) {
        if (const std::optional<bool> play = std::exchange(playAfterScrub_, std::nullopt)) {
            seek(seconds, *play);
            refreshState();
        }
    });
    connect(&controller, &FFmpegPlaybackController::positionChanged, this,
            [this, &controller] { controls_->setPosition(controller.position()); });
    connect(&controller, &FFmpegPlaybackController::rangeChanged, this,
            &FFmpegVideoPlayerView::refreshRange);
    connect(&controller, &FFmpegPlaybackController::isPlayingChanged, this,
            &FFmpegVideoPlayerView::refreshState);
    connect(&controller, &FFmpegPlaybackController::isLoadingChanged, this,
            &FFmpegVideoPlayerView::refreshState);
    connect(&controller, &FFmpegPlaybackController::errorMessageChanged, this,
            &FFmpegVideoPlayerView::refreshState);
    connect(&controller, &FFmpegPlaybackController::rotationDegreesChanged, this,
            [this, &controller] {
                if (picture_) {
                    picture_->setRotationDegrees(controller.rotationDegrees());
                }
            });
    if (output != nullptr) {
        connect(&controller, &FFmpegPlaybackController::displayAspectRatioChanged, output,
                [output, &controller] {
                    output->setDisplayAspectRatio(controller.displayAspectRatio());
                });
        output->setDisplayAspectRatio(controller.displayAspectRatio());
    }
    if (picture_) {
        picture_->setRotationDegrees(controller.rotationDegrees());
    }
    refreshRange();
    refreshState();
}

void FFmpegVideoPlayerView::appear() {
    if (FFmpegPlaybackController* playback = controller_.data()) {
        playback->activate();
    }
}

void FFmpegVideoPlayerView::disappear() {
    if (FFmpegPlaybackController* playback = controller_.data()) {
        playback->stop();
    }
}

void FFmpegVideoPlayerView::seek(double seconds, bool play) {
    FFmpegPlaybackController* playback = controller_.data();
    if (playback == nullptr) {
        return;
    }
    playback->load(playback->range(), seconds);
    // At the range end playing would start again from the range start: a
    // handle let go there stays there.
    if (play && playback->position() < playback->range().endSeconds - playEndMargin) {
        playback->togglePlayPause();
    }
}

bool FFmpegVideoPlayerView::isLoadingShown() const {
    return !spinner_->isHidden();
}

QString FFmpegVideoPlayerView::errorText() const {
    return errorPanel_->isHidden() ? QString() : errorMessage_->text();
}

void FFmpegVideoPlayerView::refreshRange() {
    const FFmpegPlaybackController* playback = controller_.data();
    if (playback == nullptr) {
        return;
    }
    const VideoTrimRange range = playback->range();
    controls_->setRange(range.startSeconds, range.endSeconds);
    controls_->setPosition(playback->position());
}

void FFmpegVideoPlayerView::refreshState() {
    const FFmpegPlaybackController* playback = controller_.data();
    if (playback == nullptr) {
        return;
    }
    const auto& error = playback->errorMessage();
    // While the handle is held the picture follows it: no spinner over it.
    spinner_->setVisible(playback->isLoading() && !playAfterScrub_);
    errorPanel_->setVisible(error.has_value());
    errorMessage_->setText(error ? QString::fromStdString(*error) : QString());
    controls_->setPlaying(playback->isPlaying());
    controls_->setPlayEnabled(!error.has_value());
}

} // namespace corvane
