#pragma once

namespace corvane::platform {

struct Point {
    double x = 0;
    double y = 0;

    bool operator==(const Point&) const = default;
};

struct Size {
    double width = 0;
    double height = 0;

    bool operator==(const Size&) const = default;
};

struct Rect {
    Point origin;
    Size size;

    bool operator==(const Rect&) const = default;
};

// A 2-D affine map in the row-vector convention of display matrices:
// x' = a x + c y + tx, y' = b x + d y + ty. A quarter turn clockwise (on a
// screen whose y axis points down) is a = 0, b = 1, c = -1, d = 0.
struct AffineTransform {
    double a = 1;
    double b = 0;
    double c = 0;
    double d = 1;
    double tx = 0;
    double ty = 0;

    static AffineTransform identity() { return {}; }
    // A pure rotation by `radians` (positive turns x towards y).
    static AffineTransform rotation(double radians);

    Point apply(Point point) const;
    // The smallest upright rectangle holding the four transformed corners.
    Rect apply(const Rect& rect) const;
    // Degrees of its rotation part: atan2(b, a) x 180 / pi.
    double rotationDegrees() const;

    bool isIdentity() const { return *this == AffineTransform{}; }
    bool operator==(const AffineTransform&) const = default;
};

} // namespace corvane::platform
