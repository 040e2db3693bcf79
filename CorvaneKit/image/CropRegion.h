#pragma once

#include "CorvaneKit/core/PixelSize.h"

#include <cstddef>
#include <functional>
#include <nlohmann/json_fwd.hpp>

namespace corvane {

// A rectangle in pixels, origin at the image's top-left pixel.
struct PixelRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

// A region of the upright image in coordinates normalised to its size: 0 is
// the left (top) edge, 1 the right (bottom) edge, y grows downwards.
// Constructed regions always satisfy 0.001 <= width <= 1, 0 <= x <= 1 - width
// and the same vertically; only a region read from JSON can break that, and
// the geometry below copes with it.
class CropRegion {
public:
    // The whole image.
    CropRegion() = default;

    // Clamps in this order: width, then height, into [0.001, 1] (NaN counts as
    // 0.001); then x, then y, into [0, 1 - size] (NaN becomes 0). A region
    // that reaches past the right or bottom edge moves back, never shrinks.
    CropRegion(double x, double y, double width, double height);

    static CropRegion full() { return {}; }

    double x() const noexcept { return x_; }
    double y() const noexcept { return y_; }
    double width() const noexcept { return width_; }
    double height() const noexcept { return height_; }

    // The library's one whole-image test: every field within 0.0001 of the
    // whole image, strictly. Exact equality with full() is a different test.
    bool isFull() const noexcept;

    // How many pixels the region touches on an image of `imageSize`: at least
    // one each way, never more than the image.
    PixelSize croppedPixelSize(PixelSize imageSize) const noexcept;

    // The pixel rectangle to cut out of an image of `imageSize`; its size
    // equals croppedPixelSize for every constructed region.
    PixelRect pixelRect(PixelSize imageSize) const noexcept;

    // The largest part of the region, centred in it, whose pixel aspect ratio
    // (width / height) is `ratio`, clamped like the constructor. A ratio that
    // is not finite or not positive leaves the region unchanged.
    CropRegion constrainedToAspectRatio(double ratio, PixelSize imageSize) const noexcept;

    friend bool operator==(const CropRegion&, const CropRegion&) = default;

    // {"x": 0.1, "y": 0.2, "width": 0.5, "height": 0.5}; read without clamping.
    friend void to_json(nlohmann::json& json, const CropRegion& region);
    friend void from_json(const nlohmann::json& json, CropRegion& region);

private:
    double x_ = 0;
    double y_ = 0;
    double width_ = 1;
    double height_ = 1;
};

} // namespace corvane

template <> struct std::hash<corvane::CropRegion> {
    std::size_t operator()(const corvane::CropRegion& region) const noexcept;
};
