/*
 * Encodes a packed RGBA byte buffer as PNG. The buffer's size is checked first, its bytes are
 * copied into a four-band 8-bit libvips image, and libvips encodes that image into a GLib buffer.
 * The bytes are copied out of that buffer into Data. Every failure returns nothing and clears
 * libvips' error text.
 */
#include "CorvaneKit/platform/imageio/PictureEncoding.h"

#include "CorvaneKit/platform/imageio/VipsSupport.h"

namespace corvane::platform {

std::optional<Data> encodePNG(const RGBAImage& image) {
    // A zero-sized image, or one whose byte count disagrees with bytesPerRow × height, is rejected
    // before libvips sees it.
    if (image.width < 1 || image.height < 1 ||
        image.pixels.size() != image.bytesPerRow() * static_cast<std::size_t>(image.height)) {
        return std::nullopt;
    }
    // libvips takes its own copy of the pixels, so the image does not depend on `image` staying
    // alive.
    const PixelImage wrapped = PixelImage::adopt(vips_image_new_from_memory_copy(
        image.pixels.data(), image.pixels.size(), image.width, image.height, 4, VIPS_FORMAT_UCHAR));
    if (!wrapped) {
        vips_error_clear();
        return std::nullopt;
    }
    void* buffer = nullptr;
    std::size_t length = 0;
    if (vips_pngsave_buffer(wrapped.get(), &buffer, &length, nullptr) != 0) {
        vips_error_clear();
        return std::nullopt;
    }
    // The encoded bytes are copied into Data, and then the GLib buffer is freed.
    Data bytes(static_cast<std::uint8_t*>(buffer), static_cast<std::uint8_t*>(buffer) + length);
    g_free(buffer);
    return bytes;
}

} // namespace corvane::platform
