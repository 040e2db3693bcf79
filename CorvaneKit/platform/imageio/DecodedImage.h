#pragma once

#include "CorvaneKit/platform/imageio/PixelImage.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

struct _VipsImage;

namespace corvane::platform {

struct VipsImageUnref {
    void operator()(_VipsImage* image) const noexcept;
};

// Owning handle of a libvips image; code outside platform/imageio never looks
// inside, it only passes the handle back to imageio operations.
using VipsImagePtr = std::unique_ptr<_VipsImage, VipsImageUnref>;

// Pixels held in memory (already decoded, so later steps cannot fail on the
// source file), with the metadata the loader attached.
class DecodedImage {
public:
    explicit DecodedImage(VipsImagePtr image);
    // Shares the pixels of `image`, so that a picture reworked after decoding
    // is encoded like a decoded one.
    explicit DecodedImage(const PixelImage& image);

    int width() const;
    int height() const;
    int bands() const;
    bool hasAlpha() const;

    // The image as PNG bytes with its colour profile and nothing else: the
    // pixels are already upright, so EXIF or XMP orientation must not travel.
    // Absent when libvips refuses to encode.
    std::optional<std::vector<std::uint8_t>> encodePNG() const;

    _VipsImage* native() const { return image_.get(); }

private:
    VipsImagePtr image_;
};

} // namespace corvane::platform
