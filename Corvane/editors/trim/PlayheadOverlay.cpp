#include "Corvane/editors/trim/PlayheadOverlay.h"

#include "Corvane/editors/trim/TrimTimelineGeometry.h"
#include "Corvane/ui/AccessibleElements.h"
#include "Corvane/ui/DesignTokens.h"

#include <QFontMetricsF>
#include <QPainter>

namespace corvane {
namespace {

using namespace TrimTimelineMetrics;

constexpr double flagBoxHeight = flagHeight - 4;
constexpr double lineHeight = stripHeight + 12;

} // namespace

PlayheadOverlay::PlayheadOverlay(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    // The player's time is read from the handles and the player, not here.
    hideFromAccessibility(*this);
}

void PlayheadOverlay::set(std::optional<Flag> flag, std::optional<double> lineX) {
    const bool same = lineX == lineX_ && flag.has_value() == flag_.has_value() &&
                      (!flag || (flag->centreX == flag_->centreX && flag->text == flag_->text));
    if (same) {
        return;
    }
    flag_ = std::move(flag);
    lineX_ = lineX;
    update();
}

void PlayheadOverlay::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (flag_) {
        const QFont font = systemFont(11, QFont::DemiBold, true);
        const double width = QFontMetricsF(font).horizontalAdvance(flag_->text) + 12;
        const QRectF box(flag_->centreX - width / 2, 0, width, flagBoxHeight);
        painter.setPen(Qt::NoPen);
        painter.setBrush(tokens::colorContrastForeground.resolved());
        painter.drawRoundedRect(box, 5, 5);
        painter.setFont(font);
        painter.setPen(tokens::colorSheetBackground.resolved());
        painter.drawText(box, Qt::AlignCenter, flag_->text);
    }
    if (lineX_) {
        const QRectF bar(*lineX_ - 1, flagBoxHeight, 2, lineHeight);
        painter.setPen(QPen(tokens::colorScrim.resolved(), 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(bar.adjusted(-1, -1, 1, 1));
        painter.fillRect(bar, tokens::colorContrastForeground.resolved());
    }
}

} // namespace corvane
