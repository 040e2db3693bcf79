/*
 * Implements the pixel operations on top of libvips. lcms2 is used only to read which colour space
 * an attached ICC profile describes and to write a profile out again. Each public function except
 * reserialisedProfile first rejects an empty image through required. Small helpers carry most of
 * the work: withHonestInterpretation relabels pixels so that libvips colour conversions scale
 * rather than clip, headerCopy gives an editable header before the ICC blob is replaced or
 * removed, and cast and colourspace wrap single libvips calls whose status and output pass through
 * takeResult. redrawInSRGB, flattenOntoWhite, withConsistentProfile and greyToRGB call one
 * another, so a CMYK or grey-tagged input can go through redrawInSRGB before the rest of the work
 * is done.
 */
#include "CorvaneKit/platform/imageio/ImageTransforms.h"

#include "CorvaneKit/platform/imageio/VipsSupport.h"

#include <algorithm>
#include <array>
#include <lcms2.h>

namespace corvane::platform {

namespace {

using vipsdetail::takeResult;

// Classifies the attached ICC profile, which decides whether that profile may drive a colour
// conversion or must be dropped.
enum class ProfileSpace { none, rgb, gray, cmyk, other };

// Opens the profile with lcms2 only to read its colour-space signature, then closes it at once. A
// profile lcms2 cannot parse counts as other, so no caller treats it as fitting the pixels.
ProfileSpace profileSpace(const PixelImage& image) {
    const auto icc = image.iccProfile();
    if (!icc) {
        return ProfileSpace::none;
    }
    cmsHPROFILE profile =
        cmsOpenProfileFromMem(icc->data(), static_cast<cmsUInt32Number>(icc->size()));
    if (profile == nullptr) {
        return ProfileSpace::other;
    }
    const cmsColorSpaceSignature space = cmsGetColorSpace(profile);
    cmsCloseProfile(profile);
    switch (space) {
    case cmsSigRgbData:
        return ProfileSpace::rgb;
    case cmsSigGrayData:
        return ProfileSpace::gray;
    case cmsSigCmykData:
        return ProfileSpace::cmyk;
    default:
        return ProfileSpace::other;
    }
}

// Goes by the interpretation label alone, not by band count, so a four-band RGBA image is not
// taken for CMYK.
bool isCMYK(const PixelImage& image) {
    return vips_image_get_interpretation(image.get()) == VIPS_INTERPRETATION_CMYK;
}

// Counts colour bands without alpha. A one-band image gives 1 and is grey, and so does a two-band
// image with alpha. A four-band RGBA image gives 3 and is not grey.
bool isGrey(const PixelImage& image) {
    const int colourBands = image.bands() - (image.hasAlpha() ? 1 : 0);
    return colourBands < 3;
}

// Only unsigned 16-bit pixels count as deep here; float pixels do not.
bool isSixteenBit(const PixelImage& image) {
    return vips_image_get_format(image.get()) == VIPS_FORMAT_USHORT;
}

// A copy whose header can be edited without touching the image it shares
// pixels with.
PixelImage headerCopy(const PixelImage& image) {
    VipsImage* out = nullptr;
    return takeResult(vips_copy(image.get(), &out, nullptr), out, "copy");
}

// Removes the ICC blob from a header copy, so the caller's image keeps its profile.
PixelImage withoutProfile(const PixelImage& image) {
    PixelImage copy = headerCopy(image);
    vips_image_remove(copy.get(), VIPS_META_ICC_NAME);
    return copy;
}

// The interpretation libvips' colour conversions expect for these pixels.
// Loaders sometimes label 16-bit RGB as plain sRGB, which would make a later
// conversion to 8 bits clip instead of scale.
PixelImage withHonestInterpretation(const PixelImage& image) {
    VipsInterpretation wanted = vips_image_get_interpretation(image.get());
    const bool deep = isSixteenBit(image);
    // CMYK pixels keep whatever label they have.
    if (isCMYK(image)) {
        return image;
    }
    // Grey gets GREY16 or B_W by depth. Colour gets RGB16 or sRGB, unless it is already labelled
    // scRGB, LAB, XYZ or LABS, which these labels would misdescribe. Example: a 16-bit three-band
    // image labelled sRGB becomes RGB16.
    if (isGrey(image)) {
        wanted = deep ? VIPS_INTERPRETATION_GREY16 : VIPS_INTERPRETATION_B_W;
    } else if (wanted != VIPS_INTERPRETATION_scRGB && wanted != VIPS_INTERPRETATION_LAB &&
               wanted != VIPS_INTERPRETATION_XYZ && wanted != VIPS_INTERPRETATION_LABS) {
        wanted = deep ? VIPS_INTERPRETATION_RGB16 : VIPS_INTERPRETATION_sRGB;
    }
    // When the label is already right, the shared image is returned and no copy is made.
    if (wanted == vips_image_get_interpretation(image.get())) {
        return image;
    }
    VipsImage* out = nullptr;
    return takeResult(vips_copy(image.get(), &out, "interpretation", wanted, nullptr), out,
                      "relabel");
}

PixelImage colourspace(const PixelImage& image, VipsInterpretation target) {
    VipsImage* out = nullptr;
    return takeResult(vips_colourspace(image.get(), &out, target, nullptr), out, "colourspace");
}

// Skips the cast when the format already matches, returning the same image.
PixelImage cast(const PixelImage& image, VipsBandFormat format) {
    if (vips_image_get_format(image.get()) == format) {
        return image;
    }
    VipsImage* out = nullptr;
    return takeResult(vips_cast(image.get(), &out, format, nullptr), out, "cast");
}

const PixelImage& required(const PixelImage& image) {
    if (!image) {
        throw ImageOperationError("no image");
    }
    return image;
}

} // namespace

// Clamping keeps the rectangle inside the image and at least one pixel each way. On a
// 100-pixel-wide image, x = -5 with width 500 gives left 0 and width 100, and x = 120 gives left
// 99 and width 1. An empty or off-image request therefore yields a one-pixel crop rather than an
// error.
PixelImage cropImage(const PixelImage& image, std::int64_t x, std::int64_t y, std::int64_t width,
                     std::int64_t height) {
    required(image);
    const std::int64_t left = std::clamp<std::int64_t>(x, 0, image.width() - 1);
    const std::int64_t top = std::clamp<std::int64_t>(y, 0, image.height() - 1);
    const std::int64_t w = std::clamp<std::int64_t>(width, 1, image.width() - left);
    const std::int64_t h = std::clamp<std::int64_t>(height, 1, image.height() - top);
    VipsImage* out = nullptr;
    const int status =
        vips_extract_area(image.get(), &out, static_cast<int>(left), static_cast<int>(top),
                          static_cast<int>(w), static_cast<int>(h), nullptr);
    return takeResult(status, out, "crop");
}

// The starting band format is remembered before anything else. The pixels are relabelled so that
// resizing keeps their range, and alpha is premultiplied across the resize. After
// unpremultiplying, the result is cast back to the starting format.
PixelImage scaleExact(const PixelImage& image, int width, int height) {
    required(image);
    if (width < 1 || height < 1) {
        throw ImageOperationError("scale to an empty size");
    }
    if (image.width() == width && image.height() == height) {
        return image;
    }
    const VipsBandFormat format = vips_image_get_format(image.get());
    const bool alpha = image.hasAlpha();
    PixelImage working = withHonestInterpretation(image);
    if (alpha) {
        VipsImage* out = nullptr;
        working = takeResult(vips_premultiply(working.get(), &out, nullptr), out, "premultiply");
    }
    // Both scales are taken against the original size, so the aspect ratio is not kept. Example:
    // 200×100 scaled to 150×100 gives an hscale of 0.75 and a vscale of 1.
    const double hscale = static_cast<double>(width) / image.width();
    const double vscale = static_cast<double>(height) / image.height();
    VipsImage* resized = nullptr;
    working = takeResult(vips_resize(working.get(), &resized, hscale, "vscale", vscale, "kernel",
                                     VIPS_KERNEL_LANCZOS3, nullptr),
                         resized, "resize");
    if (alpha) {
        VipsImage* out = nullptr;
        working =
            takeResult(vips_unpremultiply(working.get(), &out, nullptr), out, "unpremultiply");
    }
    working = cast(working, format);
    // libvips rounds the scaled size itself; pin it to the exact request by
    // repeating the last row or column, or cutting the surplus.
    if (working.width() != width || working.height() != height) {
        VipsImage* out = nullptr;
        // North-west gravity anchors the top-left corner, so only the right and bottom edges are
        // padded or trimmed.
        working = takeResult(vips_gravity(working.get(), &out, VIPS_COMPASS_DIRECTION_NORTH_WEST,
                                          width, height, "extend", VIPS_EXTEND_COPY, nullptr),
                             out, "pin the scaled size");
    }
    return working;
}

// Chooses between an ICC transform and a plain relabel. The transform runs when the profile's
// space matches the pixels (an RGB profile on colour pixels that are not CMYK, grey on grey, CMYK
// on CMYK), or when the pixels are CMYK anyway. Output depth is 16 when bitsPerComponent exceeds
// 8, and 8 otherwise.
PixelImage redrawInSRGB(const PixelImage& image) {
    required(image);
    PixelImage working = image;
    const ProfileSpace space = profileSpace(working);
    const bool deep = working.bitsPerComponent() > 8;
    const int depth = deep ? 16 : 8;
    const bool profileFits = (space == ProfileSpace::rgb && !isGrey(working) && !isCMYK(working)) ||
                             (space == ProfileSpace::gray && isGrey(working)) ||
                             (space == ProfileSpace::cmyk && isCMYK(working));
    // Example: a grey image carrying an RGB profile does not fit, so it skips this branch; its
    // profile is dropped and its pixels are treated as sRGB grey.
    if (profileFits || isCMYK(working)) {
        VipsImage* out = nullptr;
        // The embedded profile when it fits; a CMYK image without one falls
        // back to libvips' own CMYK profile.
        const int status = profileFits
                               ? vips_icc_transform(working.get(), &out, "srgb", "embedded", TRUE,
                                                    "depth", depth, nullptr)
                               : vips_icc_transform(working.get(), &out, "srgb", "input_profile",
                                                    "cmyk", "depth", depth, nullptr);
        return withSRGBProfile(takeResult(status, out, "convert to sRGB"));
    }
    // Untagged (or wrongly tagged) pixels: take them as sRGB already.
    working = withHonestInterpretation(withoutProfile(working));
    working = colourspace(working, deep ? VIPS_INTERPRETATION_RGB16 : VIPS_INTERPRETATION_sRGB);
    // The cast pins storage to unsigned 8- or 16-bit to match the chosen depth.
    working = cast(working, deep ? VIPS_FORMAT_USHORT : VIPS_FORMAT_UCHAR);
    return withSRGBProfile(working);
}

PixelImage flattenOntoWhite(const PixelImage& image) {
    required(image);
    // CMYK is first converted into sRGB so that the white background is laid over additive colour
    // bands; other images are only relabelled.
    PixelImage working = isCMYK(image) ? redrawInSRGB(image) : withHonestInterpretation(image);
    if (working.hasAlpha()) {
        // The background holds one white value per colour band, at most four, and max_alpha tells
        // vips_flatten which value counts as opaque. Example: 16-bit RGBA gives three entries of
        // 65535 and a max_alpha of 65535.
        const double white = isSixteenBit(working) ? 65535.0 : 255.0;
        const int colourBands = working.bands() - 1;
        std::array<double, 4> background{white, white, white, white};
        VipsArrayDouble* array = vips_array_double_new(background.data(), std::min(colourBands, 4));
        VipsImage* out = nullptr;
        const int status =
            vips_flatten(working.get(), &out, "background", array, "max_alpha", white, nullptr);
        // The array is released right after the call, whatever the status, before takeResult can
        // throw.
        vips_area_unref(VIPS_AREA(array));
        working = takeResult(status, out, "flatten");
    }
    // Images that are already 8-bit come back unchanged from toEightBit.
    return toEightBit(working);
}

namespace {

// The alpha value of a fully opaque pixel at the image's depth.
double opaqueAlpha(const PixelImage& image) {
    // 16-bit pixels give 65535, and float or double pixels labelled scRGB give 1.0. Every other
    // format, including float pixels without that label, is compared against 255.
    const VipsBandFormat format = vips_image_get_format(image.get());
    if (format == VIPS_FORMAT_USHORT) {
        return 65535.0;
    }
    const bool floating = format == VIPS_FORMAT_FLOAT || format == VIPS_FORMAT_DOUBLE;
    if (floating && vips_image_get_interpretation(image.get()) == VIPS_INTERPRETATION_scRGB) {
        return 1.0;
    }
    return 255.0;
}

} // namespace

// Takes the last band as alpha and compares its minimum with the opaque value. A 16-bit image
// whose lowest alpha is 65534 is therefore not fully opaque.
bool isFullyOpaque(const PixelImage& image) {
    required(image);
    if (!image.hasAlpha()) {
        return true;
    }
    VipsImage* alpha = nullptr;
    const PixelImage band = takeResult(
        vips_extract_band(image.get(), &alpha, image.bands() - 1, nullptr), alpha, "alpha band");
    double minimum = 0.0;
    // vips_min computes the whole alpha band; a failure is reported through throwVipsError.
    if (vips_min(band.get(), &minimum, nullptr) != 0) {
        vipsdetail::throwVipsError("alpha minimum");
    }
    return minimum >= opaqueAlpha(image);
}

PixelImage toEightBit(const PixelImage& image) {
    required(image);
    if (vips_image_get_format(image.get()) == VIPS_FORMAT_UCHAR) {
        return image;
    }
    // Relabelling first makes the colourspace step scale deep values down rather than read them as
    // 8-bit. CMYK skips that step and is only cast.
    PixelImage working = withHonestInterpretation(image);
    if (!isCMYK(working)) {
        working = colourspace(working,
                              isGrey(working) ? VIPS_INTERPRETATION_B_W : VIPS_INTERPRETATION_sRGB);
    }
    return cast(working, VIPS_FORMAT_UCHAR);
}

PixelImage withConsistentProfile(const PixelImage& image) {
    required(image);
    if (isCMYK(image)) {
        return redrawInSRGB(image);
    }
    const ProfileSpace space = profileSpace(image);
    if (space == ProfileSpace::none) {
        return image;
    }
    // A grey image with a non-grey profile loses the profile instead of gaining sRGB, since an RGB
    // profile cannot describe one band. A colour image with a mismatched profile is retagged as
    // sRGB.
    const bool fits = isGrey(image) ? space == ProfileSpace::gray : space == ProfileSpace::rgb;
    if (fits) {
        return image;
    }
    return isGrey(image) ? withoutProfile(image) : withSRGBProfile(image);
}

// Loads libvips' built-in sRGB profile on every call and copies its bytes into a header copy. The
// loaded blob is then released, so the result holds its own copy.
PixelImage withSRGBProfile(const PixelImage& image) {
    required(image);
    VipsBlob* profile = nullptr;
    if (vips_profile_load("srgb", &profile, nullptr) != 0 || profile == nullptr) {
        vipsdetail::throwVipsError("load the sRGB profile");
    }
    PixelImage copy = headerCopy(image);
    vips_image_set_blob_copy(copy.get(), VIPS_META_ICC_NAME, VIPS_AREA(profile)->data,
                             VIPS_AREA(profile)->length);
    vips_area_unref(VIPS_AREA(profile));
    return copy;
}

PixelImage withProfile(const PixelImage& image, const std::vector<std::uint8_t>& profile) {
    required(image);
    PixelImage copy = headerCopy(image);
    // The bytes are copied into the image, so the vector does not need to outlive the result.
    vips_image_set_blob_copy(copy.get(), VIPS_META_ICC_NAME, profile.data(), profile.size());
    return copy;
}

PixelImage greyToRGB(const PixelImage& image) {
    required(image);
    if (!isGrey(image)) {
        return image;
    }
    // Grey pixels with a grey profile take the ICC path through redrawInSRGB. The rest are
    // relabelled and spread into three bands, and any profile left on them is stripped because it
    // would not describe RGB pixels.
    if (profileSpace(image) == ProfileSpace::gray) {
        return redrawInSRGB(image);
    }
    VipsImage* out = nullptr;
    const PixelImage rgb = takeResult(
        vips_colourspace(withHonestInterpretation(image).get(), &out,
                         isSixteenBit(image) ? VIPS_INTERPRETATION_RGB16 : VIPS_INTERPRETATION_sRGB,
                         nullptr),
        out, "grey to RGB");
    return withoutProfile(rgb);
}

std::optional<std::vector<std::uint8_t>>
reserialisedProfile(const std::vector<std::uint8_t>& profile) {
    // Empty input, and sizes beyond lcms2's 32-bit length, are refused before parsing.
    if (profile.empty() || profile.size() > UINT32_MAX) {
        return std::nullopt;
    }
    cmsHPROFILE opened =
        cmsOpenProfileFromMem(profile.data(), static_cast<cmsUInt32Number>(profile.size()));
    if (opened == nullptr) {
        return std::nullopt;
    }
    cmsUInt32Number size = 0;
    std::optional<std::vector<std::uint8_t>> saved;
    // Saves twice: first with a null buffer to learn the size, then into a buffer of that size. A
    // failure at either step, or a size of zero, gives absent.
    if (cmsSaveProfileToMem(opened, nullptr, &size) && size > 0) {
        saved.emplace(size);
        if (!cmsSaveProfileToMem(opened, saved->data(), &size)) {
            saved.reset();
        }
    }
    cmsCloseProfile(opened);
    return saved;
}

PixelImage materialize(const PixelImage& image) {
    required(image);
    // Evaluates the whole pipeline into a memory image. A null result means decoding failed, and
    // it is raised through throwVipsError.
    VipsImage* out = vips_image_copy_memory(image.get());
    if (out == nullptr) {
        vipsdetail::throwVipsError("decode");
    }
    return PixelImage::adopt(out);
}

} // namespace corvane::platform
