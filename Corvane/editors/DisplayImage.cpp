#include "Corvane/editors/DisplayImage.h"

#include "CorvaneKit/image/ImageInspector.h"

#include <algorithm>
#include <cmath>

namespace corvane {
namespace {

// The largest side decoded to show a small crop of a large image.
constexpr std::int64_t largestDecode = 8192;

QImage decode(const std::filesystem::path& file, std::int64_t maxPixelSize) {
    try {
        const platform::Data png = ImageInspector::thumbnail(file, maxPixelSize);
        return QImage::fromData(png.data(), static_cast<int>(png.size()), "PNG");
    } catch (const std::exception&) {
        return {};
    }
}

} // namespace

bool coversWholeImage(const CropRegion& region) noexcept {
    constexpr double tolerance = 1e-4;
    return std::abs(region.x()) < tolerance && std::abs(region.y()) < tolerance &&
           std::abs(region.width() - 1) < tolerance && std::abs(region.height() - 1) < tolerance;
}

QImage loadDisplayImage(const std::filesystem::path& file, std::int64_t maxPixelSize,
                        const std::optional<CropRegion>& crop) {
    if (!crop || coversWholeImage(*crop)) {
        return decode(file, maxPixelSize);
    }
    const double part = std::max(crop->width(), crop->height());
    const auto decodeSize = std::min<std::int64_t>(
        largestDecode, static_cast<std::int64_t>(
                           std::ceil(static_cast<double>(maxPixelSize) / std::max(part, 0.001))));
    const QImage whole = decode(file, decodeSize);
    if (whole.isNull()) {
        return whole;
    }
    const PixelRect rect = crop->pixelRect(PixelSize(whole.width(), whole.height()));
    const QImage cropped = whole.copy(static_cast<int>(rect.x), static_cast<int>(rect.y),
                                      static_cast<int>(rect.width), static_cast<int>(rect.height));
    // A crop that cannot be cut shows the whole picture rather than nothing.
    return cropped.isNull() ? whole : cropped;
}

} // namespace corvane
