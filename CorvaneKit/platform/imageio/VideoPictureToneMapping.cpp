/*
 * Turns a packed 16-bit R'G'B' video picture into 8-bit RGBA using the same path as stills. The
 * caller's buffer is wrapped as a libvips image and tagged as 16-bit RGB. It then goes through
 * toneMapToSDR and toEightBit, and an opaque alpha band is appended. Every libvips step goes
 * through takeResult or throwVipsError, which throw on failure, so only the size and code-point
 * checks return nothing.
 */
#include "CorvaneKit/platform/imageio/VideoPictureToneMapping.h"

#include "CorvaneKit/platform/imageio/HDREncoding.h"
#include "CorvaneKit/platform/imageio/ImageTransforms.h"
#include "CorvaneKit/platform/imageio/ToneMapper.h"
#include "CorvaneKit/platform/imageio/VipsSupport.h"

#include <cstring>

namespace corvane::platform {

std::optional<std::vector<std::uint8_t>> toneMapVideoPicture(std::span<const std::uint16_t> rgb,
                                                             int width, int height,
                                                             std::uint16_t primaries,
                                                             std::uint16_t transfer) {
    // Sizes are multiplied in size_t so that large pictures cannot overflow int. For example, 1920
    // x 1080 must give exactly 6220800 samples.
    if (width < 1 || height < 1 ||
        rgb.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3) {
        return std::nullopt;
    }
    // Only primaries and transfer come from the caller; the other two fields are fixed, matching
    // the packed full-range R'G'B' input.
    const std::optional<HDREncoding> encoding =
        HDREncoding::fromCICP(hdrscan::CICP{primaries, transfer, 0, 1});
    if (!encoding) {
        return std::nullopt;
    }
    // The copy variant gives libvips its own pixels, so the image does not depend on the caller's
    // span staying alive.
    VipsImage* wrapped = vips_image_new_from_memory_copy(rgb.data(), rgb.size_bytes(), width,
                                                         height, 3, VIPS_FORMAT_USHORT);
    PixelImage signal = vipsdetail::takeResult(wrapped == nullptr ? -1 : 0, wrapped, "wrap");
    VipsImage* tagged = nullptr;
    // Retagging makes the three ushort bands read as 16-bit RGB for the tone mapper rather than as
    // a generic multiband image.
    signal = vipsdetail::takeResult(
        vips_copy(signal.get(), &tagged, "interpretation", VIPS_INTERPRETATION_RGB16, nullptr),
        tagged, "tag");
    // A 16-bit source yields 16-bit output from toneMapToSDR, so toEightBit is needed to reach 8
    // bits per component.
    const PixelImage mapped = toEightBit(toneMapToSDR(signal, *encoding));
    VipsImage* withAlpha = nullptr;
    // A constant fourth band of 255 gives fully opaque alpha.
    const PixelImage rgba = vipsdetail::takeResult(
        vips_bandjoin_const1(mapped.get(), &withAlpha, 255.0, nullptr), withAlpha, "alpha");
    std::size_t size = 0;
    // The buffer is allocated by glib, so it is copied into the vector and then released with
    // g_free.
    void* bytes = vips_image_write_to_memory(rgba.get(), &size);
    if (bytes == nullptr) {
        vipsdetail::throwVipsError("render");
    }
    std::vector<std::uint8_t> pixels(static_cast<std::uint8_t*>(bytes),
                                     static_cast<std::uint8_t*>(bytes) + size);
    g_free(bytes);
    // Anything other than exactly four bytes per pixel gives nothing rather than a misread buffer.
    if (pixels.size() != static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4) {
        return std::nullopt;
    }
    return pixels;
}

} // namespace corvane::platform
