/*
 * Writes an image as a one-page PDF through cairo, and reads a PDF's page count and first-page
 * size through libvips. For writing, pageImage brings the input to 8-bit sRGB with an alpha band,
 * and argbSurface copies those bytes into a cairo ARGB32 bitmap. For an opaque image with a
 * quality, attachJpeg then hangs JPEG bytes on that bitmap. The bitmap is painted at the origin
 * onto a PDF surface as large in points as the image is in pixels. readPdfPageInfo returns nothing
 * rather than throwing.
 */
#include "CorvaneKit/platform/imageio/PdfDocument.h"

#include "CorvaneKit/platform/imageio/ImageDestination.h"
#include "CorvaneKit/platform/imageio/ImageLibrary.h"
#include "CorvaneKit/platform/imageio/ImageTransforms.h"
#include "CorvaneKit/platform/imageio/VipsSupport.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <cstring>
#include <memory>

namespace corvane::platform {

namespace {

// These deleters let unique_ptr release cairo and GLib objects on every exit path, including the
// exceptions thrown below.
struct CairoSurfaceFree {
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct CairoFree {
    void operator()(cairo_t* c) const { cairo_destroy(c); }
};
struct GFreeBytes {
    void operator()(void* p) const { g_free(p); }
};
using Surface = std::unique_ptr<cairo_surface_t, CairoSurfaceFree>;
using Context = std::unique_ptr<cairo_t, CairoFree>;

// 8-bit sRGB with alpha: cairo draws device RGB and keeps no profile, so
// wide-gamut pixels must be converted before they reach it.
PixelImage pageImage(const PixelImage& image) {
    PixelImage working = toEightBit(redrawInSRGB(image));
    // argbSurface reads exactly four bytes per pixel, so a missing alpha band is added here,
    // filled as fully opaque.
    if (!working.hasAlpha()) {
        VipsImage* out = nullptr;
        working =
            vipsdetail::takeResult(vips_addalpha(working.get(), &out, nullptr), out, "add alpha");
    }
    return materialize(working);
}

// Cairo's ARGB32: native-endian 32-bit words, premultiplied alpha.
Surface argbSurface(const PixelImage& rgba) {
    const int width = rgba.width();
    const int height = rgba.height();
    Surface surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height));
    // cairo reports failure through an error surface rather than null, so the status must be
    // checked before use.
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) {
        throw ImageOperationError("cairo image surface");
    }
    size_t length = 0;
    // The whole image comes back as one packed GLib buffer of width × height × 4 bytes, released
    // by g_free when `pixels` goes out of scope.
    std::unique_ptr<void, GFreeBytes> pixels(vips_image_write_to_memory(rgba.get(), &length));
    if (!pixels) {
        vipsdetail::throwVipsError("read pixels");
    }
    const auto* source = static_cast<const std::uint8_t*>(pixels.get());
    // cairo requires a flush before its pixel data is written directly, and mark_dirty afterwards,
    // so that it rereads the data.
    cairo_surface_flush(surface.get());
    unsigned char* target = cairo_image_surface_get_data(surface.get());
    // Target rows may be longer than width × 4 bytes, so they are addressed by the stride; source
    // rows are packed.
    const int stride = cairo_image_surface_get_stride(surface.get());
    for (int y = 0; y < height; ++y) {
        auto* row =
            reinterpret_cast<std::uint32_t*>(target + static_cast<std::ptrdiff_t>(y) * stride);
        for (int x = 0; x < width; ++x) {
            const std::uint8_t* p = source + (static_cast<std::size_t>(y) * width + x) * 4;
            const std::uint32_t a = p[3];
            // Rounded premultiplication: c = 200 with a = 128 gives (25600 + 127) / 255 = 100, and
            // a = 255 leaves c unchanged.
            const auto premultiply = [a](std::uint32_t c) { return (c * a + 127) / 255; };
            // Built as a 32-bit word with alpha in the top byte, which is what ARGB32 means in
            // native byte order on any endianness.
            row[x] = (a << 24) | (premultiply(p[0]) << 16) | (premultiply(p[1]) << 8) |
                     premultiply(p[2]);
        }
    }
    cairo_surface_mark_dirty(surface.get());
    return surface;
}

// Lets the PDF embed JPEG data instead of re-compressing the pixels.
void attachJpeg(cairo_surface_t* surface, const PixelImage& opaque, double quality) {
    void* buffer = nullptr;
    size_t length = 0;
    if (vips_jpegsave_buffer(opaque.get(), &buffer, &length, "Q", encoderQuality(quality),
                             nullptr) != 0) {
        vipsdetail::throwVipsError("encode JPEG for the page");
    }
    // On success cairo owns `buffer` and frees it with g_free later; on failure it does not, so it
    // is freed here.
    const cairo_status_t status = cairo_surface_set_mime_data(
        surface, CAIRO_MIME_TYPE_JPEG, static_cast<unsigned char*>(buffer), length, g_free, buffer);
    if (status != CAIRO_STATUS_SUCCESS) {
        g_free(buffer);
        throw ImageOperationError("attach JPEG data");
    }
}

} // namespace

void writeSinglePagePdf(const std::filesystem::path& path, const PixelImage& image,
                        std::optional<double> quality) {
    const PixelImage rgba = pageImage(image);
    Surface bitmap = argbSurface(rgba);
    // `rgba` always has alpha after pageImage, so opacity is judged on the input. The alpha that
    // pageImage added is all opaque, so dropping it loses nothing.
    if (quality && !image.hasAlpha()) {
        VipsImage* out = nullptr;
        const PixelImage opaque = vipsdetail::takeResult(
            vips_extract_band(rgba.get(), &out, 0, "n", 3, nullptr), out, "drop alpha");
        attachJpeg(bitmap.get(), opaque, *quality);
    }
    // One pixel becomes one point, so a 600 × 400 image gives a 600 × 400 pt page.
    const double width = rgba.width();
    const double height = rgba.height();
    Surface pdf(cairo_pdf_surface_create(path.c_str(), width, height));
    if (cairo_surface_status(pdf.get()) != CAIRO_STATUS_SUCCESS) {
        throw ImageOperationError("create the PDF surface");
    }
    Context cr(cairo_create(pdf.get()));
    cairo_set_source_surface(cr.get(), bitmap.get(), 0, 0);
    cairo_paint(cr.get());
    cairo_show_page(cr.get());
    // The context's status is read before the context is destroyed.
    const cairo_status_t drawn = cairo_status(cr.get());
    cr.reset();
    // Finishing writes out the PDF, so write errors show up only in the surface status checked
    // after it.
    cairo_surface_finish(pdf.get());
    if (drawn != CAIRO_STATUS_SUCCESS || cairo_surface_status(pdf.get()) != CAIRO_STATUS_SUCCESS) {
        throw ImageOperationError("write the PDF");
    }
}

std::optional<PdfPageInfo> readPdfPageInfo(const std::filesystem::path& path) {
    if (!initializeImageLibrary()) {
        return std::nullopt;
    }
    // pdfload reports the page at 72 dpi, one pixel per point.
    VipsImage* page = nullptr;
    if (vips_pdfload(path.c_str(), &page, nullptr) != 0 || page == nullptr) {
        vipsdetail::logAndClearVipsError(__func__);
        return std::nullopt;
    }
    // Owning `page` here unrefs it on each of the returns below.
    const PixelImage owner = PixelImage::adopt(page);
    int pages = 1;
    // An absent n-pages field keeps the count at 1; only a field that is present but unreadable
    // fails.
    if (vips_image_get_typeof(page, "n-pages") != 0 &&
        vips_image_get_int(page, "n-pages", &pages) != 0) {
        vipsdetail::logAndClearVipsError(__func__);
        return std::nullopt;
    }
    return PdfPageInfo{pages, static_cast<double>(vips_image_get_width(page)),
                       static_cast<double>(vips_image_get_height(page))};
}

} // namespace corvane::platform
