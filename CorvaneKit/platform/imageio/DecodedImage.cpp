/*
 * Wraps a libvips image in an owning handle, reports its size and bands, and encodes it as PNG.
 * encodePNG converts the image to 8 bits and strips every metadata item except the colour profile
 * from a copy that shares the pixels. libvips then writes PNG into a GLib buffer, which is copied
 * into a vector. Any libvips failure is logged, the pending error is cleared, and nothing is
 * returned.
 */
#include "CorvaneKit/platform/imageio/DecodedImage.h"

#include "CorvaneKit/platform/imageio/ImageTransforms.h"
#include "CorvaneKit/platform/imageio/PixelImage.h"
#include "CorvaneKit/platform/imageio/VipsSupport.h"

#include <cstring>
#include <string_view>
#include <vips/vips.h>

namespace corvane::platform {

namespace {

// Deleters that let unique_ptr release GLib allocations on every way out of a function.
struct GFreeStrv {
    void operator()(gchar** strings) const noexcept { g_strfreev(strings); }
};

struct GFreeBytes {
    void operator()(void* data) const noexcept { g_free(data); }
};

// Drops every metadata item except the colour profile from a copy that shares
// the pixels of the original.
VipsImagePtr copyWithProfileOnly(VipsImage* image) {
    VipsImage* copy = nullptr;
    if (vips_copy(image, &copy, nullptr) != 0) {
        return nullptr;
    }
    // The removals act only on the copy, so the original image keeps all its metadata for anything
    // else that holds it.
    VipsImagePtr result(copy);
    std::unique_ptr<gchar*, GFreeStrv> fields(vips_image_get_fields(copy));
    // A null field list is allowed and simply leaves the copy unchanged.
    for (gchar** field = fields.get(); field != nullptr && *field != nullptr; ++field) {
        if (std::string_view(*field) != VIPS_META_ICC_NAME) {
            vips_image_remove(copy, *field); // header fields are not removable; that is fine
        }
    }
    return result;
}

} // namespace

void VipsImageUnref::operator()(VipsImage* image) const noexcept {
    if (image != nullptr) {
        g_object_unref(image);
    }
}

DecodedImage::DecodedImage(VipsImagePtr image) : image_(std::move(image)) {}

DecodedImage::DecodedImage(const PixelImage& image)
    : image_(image ? static_cast<VipsImage*>(g_object_ref(image.get())) : nullptr) {}

int DecodedImage::width() const {
    return vips_image_get_width(image_.get());
}

int DecodedImage::height() const {
    return vips_image_get_height(image_.get());
}

int DecodedImage::bands() const {
    return vips_image_get_bands(image_.get());
}

bool DecodedImage::hasAlpha() const {
    return vips_image_hasalpha(image_.get()) != 0;
}

std::optional<std::vector<std::uint8_t>> DecodedImage::encodePNG() const {
    // A preview never needs more than 8 bits, and a 16-bit one is twice the size.
    PixelImage eightBit;
    try {
        eightBit = toEightBit(PixelImage::retain(image_.get()));
    } catch (const ImageOperationError&) {
        vipsdetail::logAndClearVipsError(__func__);
        return std::nullopt;
    }
    VipsImagePtr clean = copyWithProfileOnly(eightBit.get());
    if (!clean) {
        vipsdetail::logAndClearVipsError(__func__);
        return std::nullopt;
    }
    void* buffer = nullptr;
    size_t length = 0;
    if (vips_pngsave_buffer(clean.get(), &buffer, &length, nullptr) != 0) {
        vipsdetail::logAndClearVipsError(__func__);
        return std::nullopt;
    }
    // The GLib buffer is owned from here, so it is freed after the vector copy has been built from
    // it and also if building the copy throws.
    std::unique_ptr<void, GFreeBytes> owned(buffer);
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    return std::vector<std::uint8_t>(bytes, bytes + length);
}

} // namespace corvane::platform
