#pragma once

#include <QColor>
#include <QRectF>
#include <QSizeF>

class QPainter;

namespace corvane {

// Draws the transparency checkerboard from the painter's origin over `size`:
// 12-point cells in `fill`, the top-left one filled, partial cells at the
// edges drawn too; the other cells are left as they are.
void drawCheckerboard(QPainter& painter, const QSizeF& size, const QColor& fill);

// What the editors draw under a picture so its transparent pixels show as
// such: the sheet background with the checkerboard in the neutral fill,
// starting at `area`'s top-left corner and clipped to it.
void drawTransparencyBackdrop(QPainter& painter, const QRectF& area);

} // namespace corvane
