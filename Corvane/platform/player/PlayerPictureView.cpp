/*
 * Paints the video output's current picture and keeps the output informed of the size it is shown
 * at. PlayerPictureLayout computes the placement twice: once in device pixels for the display box,
 * and once in widget coordinates for painting.
 */
#include "Corvane/platform/player/PlayerPictureView.h"

#include "Corvane/platform/player/PlayerVideoOutput.h"

#include <QPainter>
#include <algorithm>
#include <cmath>
#include <numbers>

namespace corvane::platform {

PlayerPictureLayout PlayerPictureLayout::forView(QSizeF viewSize, double rotationDegrees) {
    PlayerPictureLayout layout;
    // The sine of the rotation decides whether the sides swap, so any angle works and not only
    // multiples of 90: 90° gives 1 and swaps, 60° gives about 0.87 and swaps, 180° gives about 0
    // and keeps the sides.
    const double turn = std::sin(rotationDegrees * std::numbers::pi / 180.0);
    layout.bounds = std::abs(turn) > 0.5 ? viewSize.transposed() : viewSize;
    layout.centre = QPointF(viewSize.width() / 2, viewSize.height() / 2);
    layout.rotationDegrees = rotationDegrees;
    return layout;
}

QRectF PlayerPictureLayout::fitted(QSizeF pictureSize) const {
    if (pictureSize.isEmpty() || bounds.isEmpty()) {
        return {};
    }
    // The rectangle is centred on the origin because paintEvent has already translated the painter
    // to the view's centre and rotated it.
    const QSizeF size = pictureSize.scaled(bounds, Qt::KeepAspectRatio);
    return {-size.width() / 2, -size.height() / 2, size.width(), size.height()};
}

PlayerPictureView::PlayerPictureView(PlayerVideoOutput& output, QWidget* parent)
    : QWidget(parent), output_(&output) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumSize(1, 1);
    connect(&output, &PlayerVideoOutput::pictureChanged, this, [this] { update(); });
}

void PlayerPictureView::setRotationDegrees(double degrees) {
    if (degrees == rotationDegrees_) {
        return;
    }
    rotationDegrees_ = degrees;
    updateDisplayBox();
    update();
}

void PlayerPictureView::setCanvasColor(const QColor& color) {
    canvas_ = color;
    update();
}

void PlayerPictureView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    updateDisplayBox();
}

void PlayerPictureView::updateDisplayBox() {
    if (!output_) {
        return;
    }
    // The box is given in device pixels, so a 400x300 widget on a screen with ratio 2 asks for
    // pictures no larger than 800x600.
    const QSizeF pixels = QSizeF(size()) * devicePixelRatioF();
    output_->setDisplayBox(
        PlayerPictureLayout::forView(pixels, rotationDegrees_).bounds.toSize());
}

void PlayerPictureView::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    painter.fillRect(rect(), canvas_);
    if (!output_ || output_->currentPicture().isNull()) {
        return;
    }
    const QImage& picture = output_->currentPicture();
    // Painting uses widget coordinates, whereas the display box uses device pixels; the painter
    // scales the picture to the screen.
    const PlayerPictureLayout layout = PlayerPictureLayout::forView(size(), rotationDegrees_);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.translate(layout.centre);
    painter.rotate(layout.rotationDegrees);
    painter.drawImage(layout.fitted(picture.size()), picture);
}

} // namespace corvane::platform
