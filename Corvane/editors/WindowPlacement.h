#pragma once

#include <QRect>
#include <QSize>
#include <vector>

namespace corvane {

// Where a remembered window frame goes now: grown to `minimum` with its
// origin kept, then fitted onto a screen. The screen is the one under the
// frame's centre, else the primary one, so a frame saved on a monitor that
// has since been unplugged comes back in sight instead of opening nowhere.
// Fitting caps the size at the screen's area (never below `minimum`) and
// moves the frame inside it, its top-left corner winning when it cannot fit.
// `screens` are the available areas, the primary one first; with none the
// grown frame is returned as it is.
QRect placeRestoredFrame(const QRect& saved, const QSize& minimum,
                         const std::vector<QRect>& screens);

// `frame` moved and capped to lie within `area` as far as it can.
QRect constrainToArea(const QRect& frame, const QRect& area, const QSize& minimum);

// The available areas of the attached screens, the primary one first.
std::vector<QRect> availableScreenAreas();

} // namespace corvane
