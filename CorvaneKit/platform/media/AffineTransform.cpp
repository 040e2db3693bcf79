/*
 * Applies an affine map to points and to rectangles, builds pure rotations and reads back the
 * rotation angle, all in the a, b, c, d, tx, ty convention of the header.
 */
#include "CorvaneKit/platform/media/AffineTransform.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace corvane::platform {

AffineTransform AffineTransform::rotation(double radians) {
    const double cosine = std::cos(radians);
    const double sine = std::sin(radians);
    // For a quarter turn (pi/2) this gives a = 0, b = 1, c = -1, d = 0, so (1, 0) maps to (0, 1).
    return {cosine, sine, -sine, cosine, 0, 0};
}

Point AffineTransform::apply(Point point) const {
    return {a * point.x + c * point.y + tx, b * point.x + d * point.y + ty};
}

Rect AffineTransform::apply(const Rect& rect) const {
    // All four corners are transformed because a rotation or shear can move any of them to an
    // extreme.
    const Point corners[4] = {
        apply(rect.origin),
        apply(Point{rect.origin.x + rect.size.width, rect.origin.y}),
        apply(Point{rect.origin.x, rect.origin.y + rect.size.height}),
        apply(Point{rect.origin.x + rect.size.width, rect.origin.y + rect.size.height}),
    };
    double minX = corners[0].x;
    double maxX = corners[0].x;
    double minY = corners[0].y;
    double maxY = corners[0].y;
    for (const Point& corner : corners) {
        minX = std::min(minX, corner.x);
        maxX = std::max(maxX, corner.x);
        minY = std::min(minY, corner.y);
        maxY = std::max(maxY, corner.y);
    }
    return {{minX, minY}, {maxX - minX, maxY - minY}};
}

double AffineTransform::rotationDegrees() const {
    // Only a and b are read, so c and d play no part. For example, a = 0, b = 1 gives 90.
    return std::atan2(b, a) * 180.0 / std::numbers::pi;
}

} // namespace corvane::platform
