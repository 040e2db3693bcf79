#include "Corvane/editors/Checkerboard.h"

#include "Corvane/ui/DesignTokens.h"

#include <QPainter>

namespace corvane {

namespace {

constexpr double cell = 12;

} // namespace

void drawCheckerboard(QPainter& painter, const QSizeF& size, const QColor& fill) {
    const int rows = static_cast<int>(size.height() / cell);
    const int columns = static_cast<int>(size.width() / cell);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    for (int r = 0; r <= rows; ++r) {
        for (int c = 0; c <= columns; ++c) {
            if ((r + c) % 2 == 0) {
                painter.drawRect(QRectF(c * cell, r * cell, cell, cell));
            }
        }
    }
}

void drawTransparencyBackdrop(QPainter& painter, const QRectF& area) {
    painter.save();
    painter.setClipRect(area, Qt::IntersectClip);
    painter.fillRect(area, tokens::colorSheetBackground.resolved());
    painter.translate(area.topLeft());
    drawCheckerboard(painter, area.size(), tokens::colorNeutralFill.resolved());
    painter.restore();
}

} // namespace corvane
