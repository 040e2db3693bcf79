#include "CorvaneKit/platform/imageio/StrictDecode.h"

#include "CorvaneKit/platform/imageio/VipsSupport.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <vips/vips.h>

namespace corvane::platform::strictdecode {

namespace {

struct UnrefSource {
    void operator()(VipsSource* source) const noexcept { g_object_unref(source); }
};
using SourcePtr = std::unique_ptr<VipsSource, UnrefSource>;

// libvips' loaders report damaged data as an error from the region that hit
// it, but its threaded caches hand the other threads waiting on that region
// a black tile and let them carry on, so with enough threads a damaged image
// sometimes comes out "successfully". This flag sits between the loader and
// everything after it and remembers any failure, whichever thread saw it.
struct DecodeFailure {
    std::atomic<bool> seen{false};
};

constexpr const char* failureKey = "corvane-decode-failure";
constexpr const char* inputKey = "corvane-decode-input";

int passThrough(VipsRegion* out, void* sequence, void* /*input*/, void* failure,
                gboolean* /*stop*/) {
    auto* in = static_cast<VipsRegion*>(sequence);
    const VipsRect area = out->valid;
    if (vips_region_prepare(in, &area) != 0 ||
        vips_region_region(out, in, &area, area.left, area.top) != 0) {
        static_cast<DecodeFailure*>(failure)->seen.store(true);
        return -1;
    }
    return 0;
}

void unrefObject(gpointer object) {
    g_object_unref(object);
}

void deleteFailure(gpointer failure) {
    std::unique_ptr<DecodeFailure> owned(static_cast<DecodeFailure*>(failure));
}

// `loaded` seen through the failure flag. The flag and `loaded` live as long
// as the returned image, which a decoded copy may keep a reference to.
VipsImagePtr watched(VipsImage* loaded, DecodeFailure*& failure) {
    VipsImagePtr view(vips_image_new());
    if (vips_image_pipelinev(view.get(), VIPS_DEMAND_STYLE_THINSTRIP, loaded, nullptr) != 0) {
        return nullptr;
    }
    auto owned = std::make_unique<DecodeFailure>();
    failure = owned.get();
    GObject* object = &view->parent_instance.parent_instance;
    g_object_set_data_full(object, failureKey, owned.release(), deleteFailure);
    g_object_set_data_full(object, inputKey, g_object_ref(loaded), unrefObject);
    if (vips_image_generate(view.get(), vips_start_one, passThrough, vips_stop_one, loaded,
                            failure) != 0) {
        return nullptr;
    }
    return view;
}

// By how much both axes must shrink for the image to fit the square box,
// never below 1, worked out the way libvips' thumbnail does, so that the
// loaded size and hence the final size match what it would give.
double commonShrink(int width, int height, int box) {
    const double along = std::max(1.0, std::max(double(width) / box, double(height) / box));
    return std::min(std::min(along, double(width)), std::min(along, double(height)));
}

// JPEG shrinks while decoding by 1, 2, 4 or 8. A block shrink is crude, so
// it stops at least a factor of two above the box and leaves the rest to the
// resampler.
int jpegShrink(double shrink) {
    if (shrink >= 16) {
        return 8;
    }
    if (shrink >= 8) {
        return 4;
    }
    return shrink >= 4 ? 2 : 1;
}

// libjpeg reports damaged entropy data ("premature end of data segment") only
// as a warning, so JPEG fails on warnings; other formats fail on truncation
// and errors, since their warnings include harmless ones such as a known
// incorrect sRGB profile in a PNG.
VipsFailOn failureLevel(std::string_view loader) {
    return loader == "jpegload" ? VIPS_FAIL_ON_WARNING : VIPS_FAIL_ON_TRUNCATED;
}

// A HEIF's embedded preview is never read: it may be stale and show another
// picture than the image.
VipsImage* loadFromPath(int fd, std::string_view loader) {
    const std::string path = descriptorPath(fd);
    const VipsFailOn failOn = failureLevel(loader);
    VipsImage* out = nullptr;
    if (loader == "heifload") {
        vips_heifload(path.c_str(), &out, "access", VIPS_ACCESS_SEQUENTIAL, "fail_on", failOn,
                      nullptr);
    } else {
        vips_openexrload(path.c_str(), &out, "access", VIPS_ACCESS_SEQUENTIAL, "fail_on", failOn,
                         nullptr);
    }
    return out;
}

VipsImage* loadFromSource(int fd, std::string_view loader, VipsImage* header, int box) {
    SourcePtr source(vips_source_new_from_descriptor(fd));
    if (!source) {
        return nullptr;
    }
    const VipsFailOn failOn = failureLevel(loader);
    const double shrink =
        commonShrink(vips_image_get_width(header), vips_image_get_page_height(header), box);
    VipsSource* from = source.get();
    if (loader == "jpegload") {
        return vips_image_new_from_source(from, "", "access", VIPS_ACCESS_SEQUENTIAL, "fail_on",
                                          failOn, "shrink", jpegShrink(shrink), nullptr);
    }
    if (loader == "webpload" || loader == "pdfload" || loader == "svgload") {
        return vips_image_new_from_source(from, "", "access", VIPS_ACCESS_SEQUENTIAL, "fail_on",
                                          failOn, "scale", 1.0 / shrink, nullptr);
    }
    return vips_image_new_from_source(from, "", "access", VIPS_ACCESS_SEQUENTIAL, "fail_on", failOn,
                                      nullptr);
}

// libvips reads HEIF from a source in many tiny seeks and reads; through a
// path libheif buffers the file itself, several times faster. OpenEXR can
// only be read through a path.
bool readsThroughPath(std::string_view loader) {
    return loader == "heifload" || loader == "openexrload";
}

// 16-bit pixels, which libvips' thumbnail would bring down to 8-bit sRGB.
// CMYK keeps that route, since it needs the conversion to sRGB there.
bool isDeep(VipsImage* image) {
    return vips_image_get_format(image) == VIPS_FORMAT_USHORT &&
           vips_image_get_coding(image) == VIPS_CODING_NONE &&
           vips_image_get_interpretation(image) != VIPS_INTERPRETATION_CMYK;
}

// `image` brought down to fit the box by a Lanczos kernel, by the same
// factor as the thumbnail route, never enlarged, in its own pixel format.
// Alpha is premultiplied while resampling so hidden colour does not bleed
// into the edges.
VipsImagePtr shrunkToBox(VipsImage* image, int box) {
    const double shrink =
        commonShrink(vips_image_get_width(image), vips_image_get_height(image), box);
    if (shrink <= 1.0) {
        return VipsImagePtr(static_cast<VipsImage*>(g_object_ref(image)));
    }
    const double scale = 1.0 / shrink;
    const bool alpha = vips_image_hasalpha(image) != 0;
    VipsImage* step = nullptr;
    VipsImagePtr working(static_cast<VipsImage*>(g_object_ref(image)));
    if (alpha) {
        if (vips_premultiply(working.get(), &step, "max_alpha", 65535.0, nullptr) != 0) {
            return nullptr;
        }
        working.reset(step);
    }
    if (vips_resize(working.get(), &step, scale, "kernel", VIPS_KERNEL_LANCZOS3, nullptr) != 0) {
        return nullptr;
    }
    working.reset(step);
    if (alpha) {
        if (vips_unpremultiply(working.get(), &step, "max_alpha", 65535.0, nullptr) != 0) {
            return nullptr;
        }
        working.reset(step);
        if (vips_cast(working.get(), &step, VIPS_FORMAT_USHORT, nullptr) != 0) {
            return nullptr;
        }
        working.reset(step);
    }
    return working;
}

// The decoded pixels upright, without an orientation tag. Rotation needs
// random access, so it runs on pixels already in memory.
VipsImagePtr upright(VipsImagePtr decoded) {
    int orientation = 1;
    if (vips_image_get_typeof(decoded.get(), VIPS_META_ORIENTATION) != 0 &&
        vips_image_get_int(decoded.get(), VIPS_META_ORIENTATION, &orientation) != 0) {
        return nullptr;
    }
    if (orientation < 2 || orientation > 8) {
        vips_image_remove(decoded.get(), VIPS_META_ORIENTATION);
        return decoded;
    }
    VipsImage* rotated = nullptr;
    if (vips_autorot(decoded.get(), &rotated, nullptr) != 0) {
        return nullptr;
    }
    const VipsImagePtr owned(rotated);
    return VipsImagePtr(vips_image_copy_memory(owned.get()));
}

// Deep pixels keep their depth and their profile: the colour policy later
// decides whether and how they become sRGB, at 16 bits.
VipsImagePtr decodeDeep(VipsImage* view, const DecodeFailure& failure, int box) {
    const VipsImagePtr shrunk = shrunkToBox(view, box);
    VipsImagePtr decoded(shrunk ? vips_image_copy_memory(shrunk.get()) : nullptr);
    if (!decoded || failure.seen.load()) {
        vipsdetail::logAndClearVipsError(__func__);
        return nullptr;
    }
    VipsImagePtr result = upright(std::move(decoded));
    vipsdetail::logAndClearVipsError(__func__);
    return result;
}

} // namespace

std::string descriptorPath(int fd) {
    return "/proc/self/fd/" + std::to_string(fd);
}

VipsImagePtr decodeUpright(int fd, std::string_view loader, VipsImage* header, int box) {
    const VipsImagePtr loaded(readsThroughPath(loader) ? loadFromPath(fd, loader)
                                                       : loadFromSource(fd, loader, header, box));
    DecodeFailure* failure = nullptr;
    const VipsImagePtr view = loaded ? watched(loaded.get(), failure) : nullptr;
    if (view && isDeep(view.get())) {
        return decodeDeep(view.get(), *failure, box);
    }
    VipsImage* thumbnail = nullptr;
    // Applies the orientation and, for CMYK, converts to sRGB.
    if (!view || vips_thumbnail_image(view.get(), &thumbnail, box, "height", box, "size",
                                      VIPS_SIZE_DOWN, nullptr) != 0) {
        if (thumbnail != nullptr) {
            g_object_unref(thumbnail);
        }
        vipsdetail::logAndClearVipsError(__func__);
        return nullptr;
    }
    const VipsImagePtr shrunk(thumbnail);
    VipsImagePtr decoded(vips_image_copy_memory(shrunk.get()));
    if (!decoded || failure->seen.load()) {
        vipsdetail::logAndClearVipsError(__func__);
        return nullptr;
    }
    return decoded;
}

} // namespace corvane::platform::strictdecode
