#pragma once

#include "CorvaneKit/platform/foundation/Data.h"
#include "CorvaneKit/platform/imageio/PixelImage.h"

#include <optional>

namespace corvane::platform {

// libwebp's quality factor (0 to 100) for a compression quality from 0 to 1:
// 100 × quality, and full quality (100) when none is given. Values outside
// [0, 1] are limited to it; a NaN counts as full quality.
float webPQualityFactor(std::optional<double> compressionQuality);

// The complete bytes of a still, lossy WebP file holding `image` at its own
// pixel size, encoded with libwebp's default settings except the quality
// factor above and multi-threaded encoding. Alpha is kept when the image has
// any; deeper, grey and CMYK pixels are converted to 8-bit RGB first. An RGB
// colour profile attached to the image is embedded as the file's ICC chunk;
// when that fails the file is returned without it. Nothing else (no EXIF, no
// XMP) is written. Returns nothing when libwebp refuses the picture (a side
// longer than 16383 pixels, say) or the pixels cannot be prepared.
// Safe to call from several threads at once.
std::optional<Data> encodeWebP(const PixelImage& image, std::optional<double> compressionQuality);

} // namespace corvane::platform
