// The trim timeline's strip, shades and bracket; the handles and the
// playhead are child widgets drawn over it.
#include "Corvane/editors/trim/VideoTrimTimeline.h"

#include "Corvane/ui/DesignTokens.h"
#include "Corvane/ui/Symbols.h"

#include <QHelpEvent>
#include <QPainter>
#include <QToolTip>
#include <QPainterPath>
#include <cmath>

namespace corvane {

using namespace TrimTimelineMetrics;

namespace {

constexpr double stripCornerRadius = 8;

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

void drawKeyframeBadge(QPainter& painter, const QRectF& circle) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, 153));
    painter.drawEllipse(circle);
    symbols::paint(painter, circle.adjusted(3, 3, -3, -3), QStringLiteral("key.fill"), Qt::white);
    painter.restore();
}

} // namespace

QRectF VideoTrimTimeline::stripRect() const {
    return {handleWidth, flagHeight, stripWidth(), stripHeight};
}

std::vector<QRectF> VideoTrimTimeline::keyframeBadgeRects() const {
    std::vector<QRectF> rects;
    if (!zoom_ || !video_.showsKeyframes) {
        return rects;
    }
    const QRectF strip = stripRect();
    const double c = cellWidth();
    for (std::size_t index = 0; index < zoom_->frames.size(); ++index) {
        const double left = strip.left() + zoom_->originX + c * static_cast<double>(index);
        if (zoom_->frames[index].isRandomAccess && left + 3 >= strip.left() &&
            left + 3 + badgeSide <= strip.right()) {
            rects.emplace_back(left + 3, strip.top() + 3, badgeSide, badgeSide);
        }
    }
    return rects;
}

void VideoTrimTimeline::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRectF strip = stripRect();
    if (stripFade_.state() == QAbstractAnimation::Running && !fadingStrip_.isNull()) {
        // The strip that was shown fades out over the one that replaces it.
        paintStrip(painter);
        painter.setOpacity(1 - stripFade_.currentValue().toDouble());
        painter.drawPixmap(strip.topLeft(), fadingStrip_);
        painter.setOpacity(1);
    } else {
        paintStrip(painter);
    }
    paintShading(painter);
}

QPixmap VideoTrimTimeline::stripSnapshot() {
    const QRectF strip = stripRect();
    QPixmap snapshot(strip.size().toSize() * devicePixelRatioF());
    snapshot.setDevicePixelRatio(devicePixelRatioF());
    snapshot.fill(Qt::transparent);
    QPainter painter(&snapshot);
    painter.translate(-strip.topLeft());
    paintStrip(painter);
    return snapshot;
}

void VideoTrimTimeline::paintStrip(QPainter& painter) const {
    const double width = stripWidth();
    const QRectF strip = stripRect();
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
        }
        for (const QRectF& badge : keyframeBadgeRects()) {
            drawKeyframeBadge(painter, badge);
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
}

void VideoTrimTimeline::paintShading(QPainter& painter) const {
    const double width = stripWidth();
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

bool VideoTrimTimeline::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        const QPointF position = static_cast<QHelpEvent*>(event)->pos();
        for (const QRectF& badge : keyframeBadgeRects()) {
            if (badge.adjusted(-3, -3, 3, 3).contains(position)) {
                QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(),
                                   tr("Keyframe: lossless cuts can start here"), this);
                return true;
            }
        }
        QToolTip::hideText();
        event->ignore();
        return true;
    }
    return QWidget::event(event);
}

} // namespace corvane
