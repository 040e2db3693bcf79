#include "Corvane/editors/CropGeometry.h"

#include <algorithm>

namespace corvane {
namespace {

constexpr double minimumPoints = 44;
constexpr double largestMinimumSide = 0.25;

double perPoint(double translation, double display) {
    return display >= 1 ? translation / display : translation;
}

double minimumSide(double display) {
    return display >= 1 ? std::min(minimumPoints / display, largestMinimumSide)
                        : largestMinimumSide;
}

bool movesLeft(CropCorner c) {
    return c == CropCorner::topLeft || c == CropCorner::bottomLeft;
}
bool movesTop(CropCorner c) {
    return c == CropCorner::topLeft || c == CropCorner::topRight;
}

// The handle's outward direction on each axis.
double directionX(CropCorner c) {
    return movesLeft(c) ? -1 : 1;
}
double directionY(CropCorner c) {
    return movesTop(c) ? -1 : 1;
}

} // namespace

std::string_view accessibilityLabel(CropCorner corner) noexcept {
    switch (corner) {
    case CropCorner::topLeft:
        return "Top-left crop corner";
    case CropCorner::topRight:
        return "Top-right crop corner";
    case CropCorner::bottomLeft:
        return "Bottom-left crop corner";
    case CropCorner::bottomRight:
        return "Bottom-right crop corner";
    }
    return {};
}

CropRegion CropGeometry::moveCrop(const CropRegion& start, PointSize translation,
                                  PointSize display) {
    double x = start.x() + translation.width / std::max(display.width, 1.0);
    double y = start.y() + translation.height / std::max(display.height, 1.0);
    x = std::min(std::max(x, 0.0), 1 - start.width());
    y = std::min(std::max(y, 0.0), 1 - start.height());
    return {x, y, start.width(), start.height()};
}

CropRegion CropGeometry::resizeCropFromCorner(CropCorner corner, const CropRegion& start,
                                              PointSize translation, PointSize display) {
    const double dx = perPoint(translation.width, display.width);
    const double dy = perPoint(translation.height, display.height);
    const double minW = minimumSide(display.width);
    const double minH = minimumSide(display.height);
    const double x = start.x();
    const double y = start.y();
    const double right0 = x + start.width();
    const double bottom0 = y + start.height();
    double left = x;
    double top = y;
    double right = right0;
    double bottom = bottom0;
    if (movesLeft(corner)) {
        left = std::min(std::max(x + dx, 0.0), right0 - minW);
    } else {
        right = std::max(std::min(right0 + dx, 1.0), x + minW);
    }
    if (movesTop(corner)) {
        top = std::min(std::max(y + dy, 0.0), bottom0 - minH);
    } else {
        bottom = std::max(std::min(bottom0 + dy, 1.0), y + minH);
    }
    return {left, top, right - left, bottom - top};
}

CropRegion CropGeometry::resizeCropLockedAspect(CropCorner corner, const CropRegion& start,
                                                PointSize translation, PointSize display,
                                                double ratio) {
    const double dw = std::max(display.width, 1.0);
    const double dh = std::max(display.height, 1.0);
    const double px = start.x() * dw;
    const double py = start.y() * dh;
    const double sw = start.width() * dw;
    const double sh = start.height() * dh;
    const double ex = directionX(corner);
    const double ey = directionY(corner);
    // The anchor is the corner opposite the dragged one.
    const double ax = ex < 0 ? px + sw : px;
    const double ay = ey < 0 ? py + sh : py;

    const double qx = std::max(sw + ex * translation.width, 0.0);
    const double qy = std::max(sh + ey * translation.height, 0.0);
    const double projected = (ratio * qx + qy) / (ratio * ratio + 1);

    const double horizontalRoom = ex < 0 ? ax : dw - ax;
    const double verticalRoom = ey < 0 ? ay : dh - ay;
    const double maxHeight = std::min(horizontalRoom / ratio, verticalRoom);
    const double minimumHeight =
        minimumPoints / ratio >= minimumPoints ? minimumPoints / ratio : minimumPoints;
    const double effectiveMinimum = std::min(minimumHeight, maxHeight);

    const double height = std::min(maxHeight, std::max(projected, effectiveMinimum));
    const double width = ratio * height;
    const double cornerX = ax + ex * width;
    const double cornerY = ay + ey * height;
    return {std::min(ax, cornerX) / dw, std::min(ay, cornerY) / dh, width / dw, height / dh};
}

CropRegion CropGeometry::resizeCrop(CropCorner corner, const CropRegion& start,
                                    PointSize translation, PointSize display,
                                    std::optional<double> lockedRatio) {
    if (lockedRatio) {
        return resizeCropLockedAspect(corner, start, translation, display, *lockedRatio);
    }
    return resizeCropFromCorner(corner, start, translation, display);
}

} // namespace corvane
