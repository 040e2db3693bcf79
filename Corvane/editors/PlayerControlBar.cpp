#include "Corvane/editors/PlayerControlBar.h"

#include "Corvane/editors/PlayerTime.h"
#include "Corvane/ui/DesignTokens.h"
#include "Corvane/ui/Symbols.h"
#include "Corvane/ui/TokenTint.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QProxyStyle>
#include <QSlider>
#include <QToolButton>
#include <algorithm>
#include <cmath>

namespace corvane {
namespace {

// The slider counts milliseconds from the range start.
constexpr double ticksPerSecond = 1000.0;
constexpr int barHeight = 40;

// A click on the position slider goes straight to the time under the
// pointer, as in any player, instead of paging toward it.
class ClickToPositionStyle final : public QProxyStyle {
public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override {
        if (hint == QStyle::SH_Slider_AbsoluteSetButtons) {
            return Qt::LeftButton;
        }
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

} // namespace

PlayerControlBar::PlayerControlBar(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("playerControlBar"));
    setFixedHeight(barHeight);
    setAutoFillBackground(true);
    tint(this, QPalette::Window, tokens::colorMediaLabelBackground);

    playPause_ = new QToolButton(this);
    playPause_->setAutoRaise(true);
    // Borderless: the symbol alone, never hidden behind a light hover plate.
    // With the keyboard (reached by Tab; a click never gives it) it is
    // ringed, as every button with the keyboard is marked.
    playPause_->setStyleSheet(QStringLiteral(
        "QToolButton { border: 1px solid transparent; border-radius: 4px; background: "
        "transparent; } QToolButton:focus { border-color: palette(highlight); }"));
    playPause_->setIconSize(QSize(16, 16));
    connect(playPause_, &QToolButton::clicked, this, &PlayerControlBar::playPauseClicked);

    slider_ = new QSlider(Qt::Horizontal, this);
    slider_->setAccessibleName(tr("Video position"));
    slider_->setFocusPolicy(Qt::NoFocus);
    // Made after the slider and owned by the bar, so it outlives the slider.
    auto* style = new ClickToPositionStyle;
    style->setParent(this);
    slider_->setStyle(style);
    // Only what the user does moves playback: a drag, a click, a key.
    connect(slider_, &QSlider::actionTriggered, this,
            [this] { Q_EMIT positionRequested(secondsForValue(slider_->sliderPosition())); });
    // The press moves the handle before the slider reports it down, so the
    // scrub starts from the press itself.
    slider_->installEventFilter(this);
    connect(slider_, &QSlider::sliderReleased, this,
            [this] { Q_EMIT scrubEnded(secondsForValue(slider_->sliderPosition())); });

    const QFont readoutFont = systemFont(11, QFont::DemiBold, true);
    position_ = new QLabel(this);
    end_ = new QLabel(this);
    for (QLabel* label : {position_, end_}) {
        label->setTextFormat(Qt::PlainText);
        label->setFont(readoutFont);
    }
    tintText(position_, tokens::colorMediaText);
    tintText(end_, tokens::colorMediaSecondaryText);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(14, 0, 14, 0);
    row->addWidget(playPause_);
    row->addWidget(slider_, 1);
    auto* readout = new QHBoxLayout;
    readout->setSpacing(0);
    readout->addWidget(position_);
    readout->addWidget(end_);
    row->addLayout(readout);

    setPlaying(false);
    setRange(0, 0);
}

void PlayerControlBar::setPlaying(bool playing) {
    playing_ = playing;
    const QString symbol = playing ? QStringLiteral("pause.fill") : QStringLiteral("play.fill");
    playPause_->setIcon(symbols::tintedIcon(symbol, tokens::colorMediaText.resolved()));
    playPause_->setObjectName(symbol);
    playPause_->setAccessibleName(playing ? tr("Pause") : tr("Play"));
    playPause_->setToolTip(playPause_->accessibleName());
}

void PlayerControlBar::setPlayEnabled(bool enabled) {
    playPause_->setEnabled(enabled);
}

void PlayerControlBar::setRange(double start, double end) {
    lower_ = std::isfinite(start) ? start : 0;
    upper_ = std::max(lower_ + 0.001, std::isfinite(end) ? end : lower_);
    rangeEnd_ = end;
    const auto span = static_cast<int>(std::lround((upper_ - lower_) * ticksPerSecond));
    slider_->setRange(0, std::max(span, 1));
    slider_->setPageStep(std::max(span / 10, 1));
    setPosition(seconds_);
}

void PlayerControlBar::setPosition(double seconds) {
    seconds_ = seconds;
    if (!slider_->isSliderDown()) {
        slider_->setValue(valueForSeconds(seconds));
    }
    refreshReadout();
}

double PlayerControlBar::secondsForValue(int value) const {
    return std::min(lower_ + value / ticksPerSecond, upper_);
}

int PlayerControlBar::valueForSeconds(double seconds) const {
    if (!std::isfinite(seconds)) {
        return 0;
    }
    const double clamped = std::clamp(seconds, lower_, upper_);
    return static_cast<int>(std::lround((clamped - lower_) * ticksPerSecond));
}

bool PlayerControlBar::eventFilter(QObject* watched, QEvent* event) {
    if (watched == slider_ && event->type() == QEvent::MouseButtonPress && slider_->isEnabled() &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        Q_EMIT scrubStarted();
    }
    return QWidget::eventFilter(watched, event);
}

QString PlayerControlBar::readoutText() const {
    return position_->text() + end_->text();
}

void PlayerControlBar::refreshReadout() {
    position_->setText(formatPlayerTime(seconds_));
    end_->setText(QStringLiteral(" / ") + formatPlayerTime(rangeEnd_));
}

} // namespace corvane
