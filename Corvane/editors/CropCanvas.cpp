#include "Corvane/editors/CropCanvas.h"

#include "Corvane/editors/Checkerboard.h"
#include "Corvane/ui/DesignTokens.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

namespace corvane {
namespace {

constexpr double handleDiameter = 16;
constexpr double handleHitGrowth = 8;
constexpr double moveAreaInset = 12;

QPointF cornerPoint(const QRectF& rect, CropCorner corner) {
    switch (corner) {
    case CropCorner::topLeft:
        return rect.topLeft();
    case CropCorner::topRight:
        return rect.topRight();
    case CropCorner::bottomLeft:
        return rect.bottomLeft();
    case CropCorner::bottomRight:
        return rect.bottomRight();
    }
    return rect.topLeft();
}

} // namespace

CropCanvas::CropCanvas(PixelSize sourceSize, CropRegion crop, QWidget* parent)
    : QWidget(parent), sourceSize_(sourceSize), crop_(crop) {
    setObjectName(QStringLiteral("cropCanvas"));
    setAccessibleName(tr("Crop canvas"));
    setMouseTracking(false);
    setMinimumSize(240, 180);
}

void CropCanvas::setImage(QImage image) {
    image_ = std::move(image);
    update();
}

void CropCanvas::setCrop(const CropRegion& crop) {
    if (crop == crop_) {
        return;
    }
    crop_ = crop;
    update();
}

QRectF CropCanvas::displayedRect() const {
    const double gw = std::max(width() - 2 * padding, 1.0);
    const double gh = std::max(height() - 2 * padding, 1.0);
    const double w = static_cast<double>(std::max<std::int64_t>(sourceSize_.width, 1));
    const double h = static_cast<double>(std::max<std::int64_t>(sourceSize_.height, 1));
    const double scale = std::min(gw / w, gh / h);
    const QSizeF size(scale * w, scale * h);
    return {width() / 2.0 - size.width() / 2, height() / 2.0 - size.height() / 2, size.width(),
            size.height()};
}

QRectF CropCanvas::regionRect() const {
    const QRectF shown = displayedRect();
    return {shown.left() + crop_.x() * shown.width(), shown.top() + crop_.y() * shown.height(),
            crop_.width() * shown.width(), crop_.height() * shown.height()};
}

std::optional<CropCorner> CropCanvas::cornerAt(QPointF point) const {
    const QRectF region = regionRect();
    const double reach = handleDiameter / 2 + handleHitGrowth;
    // Handles lie above the move area; the last drawn wins an overlap.
    for (auto it = allCropCorners.rbegin(); it != allCropCorners.rend(); ++it) {
        const QPointF centre = cornerPoint(region, *it);
        if (std::abs(point.x() - centre.x()) <= reach &&
            std::abs(point.y() - centre.y()) <= reach) {
            return *it;
        }
    }
    return std::nullopt;
}

bool CropCanvas::inMoveArea(QPointF point) const {
    const QRectF region = regionRect();
    const QSizeF size(std::max(region.width() - 2 * moveAreaInset, 1.0),
                      std::max(region.height() - 2 * moveAreaInset, 1.0));
    const QRectF area(region.center().x() - size.width() / 2,
                      region.center().y() - size.height() / 2, size.width(), size.height());
    return area.contains(point);
}

void CropCanvas::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        return;
    }
    pressPoint_ = event->position();
    dragStart_.reset();
    if (const auto corner = cornerAt(pressPoint_)) {
        drag_ = Drag::corner;
        corner_ = *corner;
        dragTo(pressPoint_); // a press alone runs one step with no translation
    } else if (inMoveArea(pressPoint_)) {
        drag_ = Drag::move;
    } else {
        drag_ = Drag::none;
    }
}

void CropCanvas::mouseMoveEvent(QMouseEvent* event) {
    if (drag_ == Drag::none || !(event->buttons() & Qt::LeftButton)) {
        return;
    }
    dragTo(event->position());
}

void CropCanvas::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        drag_ = Drag::none;
        dragStart_.reset();
    }
}

void CropCanvas::dragTo(QPointF point) {
    const QPointF delta = point - pressPoint_;
    if (drag_ == Drag::move && !dragStart_ && std::hypot(delta.x(), delta.y()) < moveThreshold) {
        return;
    }
    if (!dragStart_) {
        dragStart_ = crop_;
    }
    const QRectF shown = displayedRect();
    const PointSize display{shown.width(), shown.height()};
    const PointSize translation{delta.x(), delta.y()};
    store(drag_ == Drag::move
              ? CropGeometry::moveCrop(*dragStart_, translation, display)
              : CropGeometry::resizeCrop(corner_, *dragStart_, translation, display, lockedRatio_));
}

void CropCanvas::store(const CropRegion& crop) {
    if (crop == crop_) {
        return;
    }
    crop_ = crop;
    update();
    Q_EMIT cropChanged(crop_);
}

void CropCanvas::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), tokens::colorMediaCanvas.resolved());
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF shown = displayedRect();
    if (!image_.isNull()) {
        // Transparent pixels show as the comparison sheet shows them.
        drawTransparencyBackdrop(painter, shown);
        painter.drawImage(shown, image_);
    }
    const QRectF region = regionRect();

    QPainterPath dim;
    dim.setFillRule(Qt::OddEvenFill);
    dim.addRect(shown);
    dim.addRect(region);
    painter.fillPath(dim, QColor::fromRgbF(0, 0, 0, 0.58f));

    painter.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.65f), 0.8, Qt::SolidLine, Qt::FlatCap));
    for (int i = 1; i <= 2; ++i) {
        const double x = region.left() + region.width() * i / 3;
        const double y = region.top() + region.height() * i / 3;
        painter.drawLine(QPointF(x, region.top()), QPointF(x, region.bottom()));
        painter.drawLine(QPointF(region.left(), y), QPointF(region.right(), y));
    }
    painter.setPen(QPen(Qt::white, 2));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(region);

    for (CropCorner corner : allCropCorners) {
        const QPointF centre = cornerPoint(region, corner);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor::fromRgbF(0, 0, 0, 0.5f));
        painter.drawEllipse(centre + QPointF(0, 1), handleDiameter / 2 + 0.5,
                            handleDiameter / 2 + 0.5);
        painter.setBrush(Qt::white);
        painter.setPen(QPen(tokens::colorAccent.resolved(), 2));
        painter.drawEllipse(centre, handleDiameter / 2 - 1, handleDiameter / 2 - 1);
    }
}

} // namespace corvane
