#pragma once

#include "CorvaneKit/image/CropRegion.h"

#include <QImage>
#include <cstdint>
#include <filesystem>
#include <optional>

namespace corvane {

// Decodes an image file for display: upright, in sRGB (HDR tone-mapped as
// conversions do), its longer side at most `maxPixelSize`. With a crop that
// is not the whole image, only the crop's part of the upright image, decoded
// large enough that the part keeps about `maxPixelSize` pixels. A null image
// when the file cannot be read as an image. Any thread; never throws.
QImage loadDisplayImage(const std::filesystem::path& file, std::int64_t maxPixelSize,
                        const std::optional<CropRegion>& crop = std::nullopt);

// Within 1e-4 of the whole image on every value.
bool coversWholeImage(const CropRegion& region) noexcept;

} // namespace corvane
