// The trim timeline's strip, shades and bracket; the handles and the
// playhead are child widgets drawn over it.
#include "Corvane/editors/trim/VideoTrimTimeline.h"

#include "Corvane/shell/DesignTokens.h"
#include "Corvane/shell/Symbols.h"

#include <QPainter>
#include <QPainterPath>
#include <cmath>

namespace corvane {

using namespace TrimTimelineMetrics;

namespace {

constexpr double stripCornerRadius = 8;
constexpr double badgeSide = 8 + 2 * 3; // symbol, padded by 3 on every side

// The picture filling `rect` with its aspect kept; what overflows is clipped.
void drawFilling(QPainter& painter, const QRectF& rect, const QImage& image) {
    if (image.isNull() || rect.isEmpty()) {
        return;
    }
    const double scale = std::max(rect.width() / image.width(), rect.height() / image.height());
    const QSizeF size(image.width() * scale, image.height() * scale);
    const QRectF target(rect.center().x() - size.width() / 2, rect.center().y() - size.height() / 2,
                        size.width(), size.height());
    painter.save();
    painter.setClipRect(rect, Qt::IntersectClip);
    painter.drawImage(target, image);
    painter.restore();
}

// A small ring with a gap, standing for a picture still loading.
void drawLoading(QPainter& painter, const QRectF& rect) {
    const double side = std::min({16.0, rect.width() - 4, rect.height() - 4});
    if (side < 4) {
        return;
    }
    const QRectF ring(rect.center().x() - side / 2, rect.center().y() - side / 2, side, side);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(tokens::colorTextTertiary.resolved(), 2, Qt::SolidLine, Qt::RoundCap));
    painter.setBrush(Qt::NoBrush);
    painter.drawArc(ring, 90 * 16, 270 * 16);
    painter.restore();
}

void drawKeyframeBadge(QPainter& painter, QPointF corner) {
    const QRectF circle(corner.x() + 3, corner.y() + 3, badgeSide, badgeSide);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, 153));
    painter.drawEllipse(circle);
    symbols::paint(painter, circle.adjusted(3, 3, -3, -3), QStringLiteral("key.fill"), Qt::white);
    painter.restore();
}

} // namespace

void VideoTrimTimeline::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const double width = stripWidth();
    const QRectF strip(handleWidth, flagHeight, width, stripHeight);

    painter.save();
    QPainterPath rounded;
    rounded.addRoundedRect(strip, stripCornerRadius, stripCornerRadius);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setClipPath(rounded);
    if (zoom_) {
        const double c = cellWidth();
        for (std::size_t index = 0; index < zoom_->frames.size(); ++index) {
            const VideoFrame& frame = zoom_->frames[index];
            const QRectF cell(strip.left() + zoom_->originX + c * static_cast<double>(index),
                              strip.top(), std::max(c - 1, 1.0), stripHeight);
            painter.fillRect(cell, tokens::colorSurface.resolved());
            const auto image = zoomImages_.find(frame.seconds);
            if (image != zoomImages_.end()) {
                drawFilling(painter, cell, image->second);
            } else {
                drawLoading(painter, cell);
            }
            if (video_.showsKeyframes && frame.isRandomAccess) {
                drawKeyframeBadge(painter, cell.topLeft());
            }
        }
    } else {
        const double c = width / frameCount;
        for (int index = 0; index < frameCount; ++index) {
            const QRectF cell(strip.left() + c * index, strip.top(), c, stripHeight);
            painter.fillRect(cell, tokens::colorSurface.resolved());
            const auto image = stripImages_.find(index);
            if (image != stripImages_.end()) {
                drawFilling(painter, cell, image->second);
            } else if (failedCells_.contains(index)) {
                const double side = std::min({20.0, cell.width() - 2, stripHeight - 2});
                symbols::paint(painter,
                               QRectF(cell.center().x() - side / 2, cell.center().y() - side / 2,
                                      side, side),
                               QStringLiteral("film"), tokens::colorTextTertiary.resolved());
            } else {
                drawLoading(painter, cell);
            }
        }
    }
    painter.restore();

    const double startX = handleLineX(TrimHandle::start);
    const double endX = handleLineX(TrimHandle::end);
    const TrimStripShading shading = trimStripShading(startX, endX, width);
    const QColor shade = tokens::colorMediaCanvasTranslucent.resolved();
    painter.fillRect(QRectF(handleWidth, flagHeight, shading.leftShadeWidth, stripHeight), shade);
    painter.fillRect(QRectF(endX, flagHeight, shading.rightShadeWidth, stripHeight), shade);
    const QColor accent = tokens::colorAccent.resolved();
    painter.fillRect(QRectF(startX, flagHeight - 3, shading.bracketWidth, 3), accent);
    painter.fillRect(QRectF(startX, flagHeight + stripHeight, shading.bracketWidth, 3), accent);
}

} // namespace corvane
