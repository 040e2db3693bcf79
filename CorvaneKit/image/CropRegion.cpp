/*
 * Implements the clamped, normalised crop region. The constructor clamps the sizes first and then
 * the origins. The pixel functions round each axis outwards: the start is floored and the end
 * ceiled, so a partly covered pixel counts as a whole one and no region rounds down to zero
 * pixels. constrainedToAspectRatio shrinks one side and recentres, then relies on the constructor
 * to clamp the result. JSON reading assigns the four fields as read, so the helpers below also
 * guard against NaN and out-of-range values.
 */
#include "CorvaneKit/image/CropRegion.h"

#include "CorvaneKit/platform/foundation/Hashing.h"
#include "CorvaneKit/platform/foundation/JsonCoding.h"
#include "CorvaneKit/platform/foundation/Numeric.h"

#include <algorithm>
#include <cmath>

namespace corvane {
namespace {

// The smallest normalised width or height a constructed region can have; NaN and anything smaller
// are raised to it.
constexpr double minimumSize = 0.001;
constexpr double fullTolerance = 0.0001;

// std::max with a NaN first argument returns the NaN, so NaN is tested first.
double clampedSize(double size) {
    if (std::isnan(size) || size < minimumSize) {
        return minimumSize;
    }
    return size > 1 ? 1 : size;
}

// Must run after the size is clamped. 1 - size then lies in [0, 0.999], so the result always falls
// in [0, 1 - size]. Example: origin 0.8 with size 0.5 moves back to 0.5, and an infinite origin
// lands on 1 - size.
double clampedOrigin(double origin, double size) {
    double value = origin >= 0 ? origin : 0; // NaN fails the test and becomes 0
    if (1 - size < value) {
        value = 1 - size;
    }
    return value;
}

// Touched pixels along one axis: edges floor(origin) and ceil(origin + size).
std::int64_t touchedPixels(double origin, double size, std::int64_t extent) {
    using platform::saturatingInt64;
    using platform::saturatingSubtract;
    const double scale = static_cast<double>(extent);
    // Example: origin 0.25 and size 0.5 on 10 pixels give first = floor(2.5) = 2 and end =
    // ceil(7.5) = 8, so the count is 6.
    const std::int64_t first = saturatingInt64(std::floor(origin * scale));
    const std::int64_t end = saturatingInt64(std::ceil((origin + size) * scale));
    // Capping end at the extent and first at extent - 1 keeps the count within the image for
    // JSON-read regions that reach past it. The final max keeps the count at 1 or more.
    const std::int64_t count =
        saturatingSubtract(std::min(end, extent), std::min(first, saturatingSubtract(extent, 1)));
    return std::max<std::int64_t>(count, 1);
}

// The side is the ceiled end, capped at the extent, minus the floored pixel origin. With the
// values traced for touchedPixels this gives 8 - 2 = 6, which is why both functions agree for
// constructed regions. A NaN end or a side under one pixel becomes 1.
double rectSide(double origin, double size, std::int64_t extent, double pixelOrigin) {
    const double scale = static_cast<double>(extent);
    const double end = std::ceil((origin + size) * scale);
    const double side = std::min(end, scale) - pixelOrigin; // a NaN end stays NaN
    if (std::isnan(side)) {
        return 1;
    }
    return side < 1 ? 1 : side;
}

} // namespace

// The sizes are clamped in the initialiser list first because clampedOrigin needs the
// already-clamped size. The origins are then set in the body, x before y.
CropRegion::CropRegion(double x, double y, double width, double height)
    : width_(clampedSize(width)), height_(clampedSize(height)) {
    x_ = clampedOrigin(x, width_);
    y_ = clampedOrigin(y, height_);
}

bool CropRegion::isFull() const noexcept {
    return std::fabs(x_) < fullTolerance && std::fabs(y_) < fullTolerance &&
           std::fabs(width_ - 1) < fullTolerance && std::fabs(height_ - 1) < fullTolerance;
}

PixelSize CropRegion::croppedPixelSize(PixelSize imageSize) const noexcept {
    PixelSize size;
    size.width = touchedPixels(x_, width_, imageSize.width);
    size.height = touchedPixels(y_, height_, imageSize.height);
    return size;
}

PixelRect CropRegion::pixelRect(PixelSize imageSize) const noexcept {
    PixelRect rect;
    rect.x = std::floor(x_ * static_cast<double>(imageSize.width));
    rect.y = std::floor(y_ * static_cast<double>(imageSize.height));
    rect.width = rectSide(x_, width_, imageSize.width, rect.x);
    rect.height = rectSide(y_, height_, imageSize.height, rect.y);
    return rect;
}

CropRegion CropRegion::constrainedToAspectRatio(double ratio, PixelSize imageSize) const noexcept {
    if (!std::isfinite(ratio) || !(ratio > 0)) {
        return *this;
    }
    // Turns the pixel ratio into normalised units. Example: a square crop (ratio 1) on a 200 x 100
    // image gives imageRatio 2 and wanted 0.5, so the normalised width is half the normalised
    // height.
    const double imageRatio =
        static_cast<double>(imageSize.width) / static_cast<double>(imageSize.height);
    const double wanted = ratio / imageRatio; // in normalised units
    double newWidth = width_;
    double newHeight = height_;
    // Shrinks whichever side is too long, so the result fits inside the old region. Example: the
    // full region with wanted 0.5 takes the first branch, giving width 0.5, and the recentring
    // below gives x 0.25.
    if (wanted < width_ / height_) {
        newWidth = wanted * height_;
    } else {
        newHeight = width_ / wanted;
    }
    // Centre with the unclamped sizes; the constructor clamps afterwards.
    const double newX = x_ + (width_ - newWidth) * 0.5;
    const double newY = y_ + (height_ - newHeight) * 0.5;
    return CropRegion(newX, newY, newWidth, newHeight);
}

void to_json(nlohmann::json& json, const CropRegion& region) {
    using platform::json::finiteNumber;
    json = {{"x", finiteNumber(region.x_, "x")},
            {"y", finiteNumber(region.y_, "y")},
            {"width", finiteNumber(region.width_, "width")},
            {"height", finiteNumber(region.height_, "height")}};
}

void from_json(const nlohmann::json& json, CropRegion& region) {
    using platform::json::requireDouble;
    platform::json::requireObject(json, {});
    region.x_ = requireDouble(json, "x");
    region.y_ = requireDouble(json, "y");
    region.width_ = requireDouble(json, "width");
    region.height_ = requireDouble(json, "height");
}

} // namespace corvane

// Hashes all four fields through hashDouble, in the same order as the defaulted operator==
// compares them.
std::size_t
std::hash<corvane::CropRegion>::operator()(const corvane::CropRegion& region) const noexcept {
    using corvane::platform::hashCombine;
    using corvane::platform::hashDouble;
    std::size_t seed = hashDouble(region.x());
    hashCombine(seed, hashDouble(region.y()));
    hashCombine(seed, hashDouble(region.width()));
    hashCombine(seed, hashDouble(region.height()));
    return seed;
}
