/*
 * Wraps a libvips image in a shared_ptr whose deleter drops one GObject reference, so copies of a
 * PixelImage share one image. adopt takes over a reference the caller already holds, while retain
 * adds one first. On an empty PixelImage the accessors give 0, false or nothing.
 */
#include "CorvaneKit/platform/imageio/PixelImage.h"

#include <vips/vips.h>

namespace corvane::platform {

PixelImage PixelImage::adopt(VipsImage* image) {
    PixelImage result;
    if (image != nullptr) {
        // The unref runs once, when the last copy goes away.
        result.image_ = std::shared_ptr<VipsImage>(image, [](VipsImage* i) { g_object_unref(i); });
    }
    return result;
}

PixelImage PixelImage::retain(VipsImage* image) {
    if (image != nullptr) {
        // The extra reference belongs to the new PixelImage, so the caller's own reference stays
        // valid.
        g_object_ref(image);
    }
    return adopt(image);
}

int PixelImage::width() const {
    return image_ ? vips_image_get_width(image_.get()) : 0;
}

int PixelImage::height() const {
    return image_ ? vips_image_get_height(image_.get()) : 0;
}

int PixelImage::bands() const {
    return image_ ? vips_image_get_bands(image_.get()) : 0;
}

bool PixelImage::hasAlpha() const {
    return image_ && vips_image_hasalpha(image_.get()) != 0;
}

int PixelImage::bitsPerComponent() const {
    if (!image_) {
        return 0;
    }
    // Bytes per sample times 8: a ushort image, at 2 bytes, gives 16.
    return static_cast<int>(vips_format_sizeof(vips_image_get_format(image_.get()))) * 8;
}

std::optional<std::vector<std::uint8_t>> PixelImage::iccProfile() const {
    if (!image_ || vips_image_get_typeof(image_.get(), VIPS_META_ICC_NAME) == 0) {
        return std::nullopt;
    }
    const void* data = nullptr;
    size_t length = 0;
    if (vips_image_get_blob(image_.get(), VIPS_META_ICC_NAME, &data, &length) != 0 || length == 0) {
        return std::nullopt;
    }
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    // The profile bytes are copied, so the vector outlives the image.
    return std::vector<std::uint8_t>(bytes, bytes + length);
}

} // namespace corvane::platform
