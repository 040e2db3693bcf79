#pragma once

#include "CorvaneKit/platform/imageio/PixelImage.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace corvane::platform {

// Pixel operations on decoded images. Each returns a new image and throws
// ImageOperationError when libvips refuses. All are safe to call from
// several threads at once.

// The rectangle (x, y, width, height) of `image`, clipped to the image.
PixelImage cropImage(const PixelImage& image, std::int64_t x, std::int64_t y, std::int64_t width,
                     std::int64_t height);

// `image` scaled to exactly width × height with a Lanczos kernel, the two
// axes independently. Transparent pixels are premultiplied first so that
// edges do not pick up the colour hidden under full transparency.
PixelImage scaleExact(const PixelImage& image, int width, int height);

// `image` converted into sRGB through its embedded colour profile (untagged
// pixels count as sRGB already), tagged with the sRGB profile. Images of
// more than 8 bits per component come out as 16-bit, others as 8-bit; alpha
// is kept.
PixelImage redrawInSRGB(const PixelImage& image);

// `image` composited over opaque white at its own depth (65535 is white for
// 16-bit pixels), then converted, not clipped, to 8 bits per component. The
// colour profile stays, so colours do not shift. Images without alpha come
// out as 8-bit copies of themselves.
PixelImage flattenOntoWhite(const PixelImage& image);

// True when the image has no alpha band or every pixel's alpha is at its
// maximum (some loaders always deliver alpha, for opaque pictures too).
// Reads every pixel. Throws ImageOperationError.
bool isFullyOpaque(const PixelImage& image);

// `image` with 8 bits per component, converted from deeper pixels by
// scaling (51400 of 65535 becomes 200, not 255). Alpha is kept.
PixelImage toEightBit(const PixelImage& image);

// RGB or grey pixels whose attached profile describes another colour space
// (a CMYK profile left on decoded RGB pixels, say) get the sRGB profile
// instead; CMYK pixels are converted to sRGB. Everything else is returned
// unchanged.
PixelImage withConsistentProfile(const PixelImage& image);

// `image` with the sRGB profile attached in place of any other; the pixels
// are left as they are.
PixelImage withSRGBProfile(const PixelImage& image);

// `image` with `profile` attached in place of any other; the pixels are left
// as they are.
PixelImage withProfile(const PixelImage& image, const std::vector<std::uint8_t>& profile);

// Grey pixels as RGB pixels of the same colour: through their grey profile
// into sRGB when they carry one (the profile cannot describe three bands),
// else repeated into three bands, untagged grey counting as sRGB grey.
// Alpha is kept; RGB and CMYK images are returned unchanged.
PixelImage greyToRGB(const PixelImage& image);

// The same profile as lcms2 writes it out again: a well-formed header that
// names D50, the connection space, as its illuminant, whatever the original
// said; the tags that define its colours are unchanged. Absent when lcms2
// cannot read the profile.
std::optional<std::vector<std::uint8_t>>
reserialisedProfile(const std::vector<std::uint8_t>& profile);

// Forces the whole pipeline behind `image` to run now and keeps the pixels
// in memory, so decoding failures surface here rather than while encoding.
PixelImage materialize(const PixelImage& image);

} // namespace corvane::platform
