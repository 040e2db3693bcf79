/*
 * Builds small libvips test images (four-colour quadrants, one flat colour, a Display P3 copy),
 * writes them to disk, stamps EXIF, XMP and IPTC into files with exiv2, and reads written files
 * back into a `Written` summary or per-band pixel values. Every libvips result is held in `Image`,
 * a `unique_ptr` whose deleter drops the GObject reference. `check` turns a libvips status plus
 * output pointer into such an owner and records a test failure on error. The image makers and
 * readers call `startVips` themselves, and a global gtest environment also calls it before any
 * test runs.
 */
#pragma once

// Small images made at test time with libvips and exiv2, and readers for
// what an encoder wrote. Shared by the imageio and image test programs.

#include "CorvaneKit/platform/imageio/ImageLibrary.h"
#include "tests/support/TempDir.h"

#include <array>
#include <cstdint>
#include <exiv2/exiv2.hpp>
#include <filesystem>
#include <gtest/gtest.h>
#include <lcms2.h>
#include <memory>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>
#include <vips/vips.h>

namespace fixtures {

namespace fs = std::filesystem;

// A failed start records a fatal failure, but the assertion returns only from this helper, not
// from its caller.
inline void startVips() {
    ASSERT_TRUE(corvane::platform::initializeImageLibrary());
}

// libvips is started before any test runs, as the application does at launch.
class VipsEnvironment : public ::testing::Environment {
public:
    void SetUp() override { startVips(); }
};
// As an inline variable this registration happens once per program, during static initialisation,
// however many translation units include the header.
inline ::testing::Environment* const vipsEnvironment =
    ::testing::AddGlobalTestEnvironment(new VipsEnvironment);

struct VipsUnref {
    // Releases the single reference the owning `Image` holds.
    void operator()(VipsImage* image) const {
        if (image != nullptr) {
            g_object_unref(image);
        }
    }
};
using Image = std::unique_ptr<VipsImage, VipsUnref>;

// On a non-zero status the libvips error text is reported and then cleared, so it does not
// reappear in later messages; the returned `Image` wraps `out` as given, which may be null on
// failure.
inline Image check(int status, VipsImage*& out) {
    if (status != 0) {
        ADD_FAILURE() << vips_error_buffer();
        vips_error_clear();
    }
    return Image(out);
}

using TempDir = corvane::testsupport::TempDir;

// width × height, split into four quadrants: red top-left, green top-right,
// blue bottom-left, white bottom-right. With alpha, the left half is fully
// transparent.
inline Image quadrants(int width, int height, bool alpha = false, bool sixteenBit = false) {
    // With an odd size the right and bottom halves take the extra column or row: for width 5,
    // `width / 2` is 2, so x = 0 and 1 are left and x = 2 to 4 are right.
    startVips();
    const double top = sixteenBit ? 65535.0 : 255.0;
    std::vector<double> pixels;
    const int bands = alpha ? 4 : 3;
    auto colour = [&](int x, int y) -> std::array<double, 4> {
        const bool right = x >= width / 2;
        const bool bottom = y >= height / 2;
        // Only the left half is transparent; the right half is opaque at full scale (255 or
        // 65535).
        const double a = (alpha && !right) ? 0.0 : top;
        if (!bottom && !right)
            return {top, 0, 0, a};
        if (!bottom && right)
            return {0, top, 0, a};
        if (bottom && !right)
            return {0, 0, top, a};
        return {top, top, top, a};
    };
    std::vector<std::uint8_t> bytes;
    std::vector<std::uint16_t> words;
    // Samples are written row by row and band by band, interleaved, and are already whole numbers
    // on the 0..top scale, so the casts lose nothing.
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const auto c = colour(x, y);
            for (int b = 0; b < bands; ++b) {
                if (sixteenBit) {
                    words.push_back(static_cast<std::uint16_t>(c[static_cast<std::size_t>(b)]));
                } else {
                    bytes.push_back(static_cast<std::uint8_t>(c[static_cast<std::size_t>(b)]));
                }
            }
        }
    }
    // The 16-bit buffer's size is given in bytes, hence two per word.
    VipsImage* made = sixteenBit
                          ? vips_image_new_from_memory_copy(words.data(), words.size() * 2, width,
                                                            height, bands, VIPS_FORMAT_USHORT)
                          : vips_image_new_from_memory_copy(bytes.data(), bytes.size(), width,
                                                            height, bands, VIPS_FORMAT_UCHAR);
    // Drops this function's reference to the unlabelled image when it returns, after `vips_copy`
    // has run.
    const Image owner(made);
    VipsImage* labelled = nullptr;
    // The copy changes only the interpretation, so 16-bit data is read on the 0..65535 scale
    // rather than as 8-bit sRGB.
    return check(vips_copy(made, &labelled, "interpretation",
                           sixteenBit ? VIPS_INTERPRETATION_RGB16 : VIPS_INTERPRETATION_sRGB,
                           nullptr),
                 labelled);
}

// One flat colour (8-bit values), uniform across the image.
inline Image flat(int width, int height, std::array<double, 3> rgb) {
    startVips();
    VipsImage* black = nullptr;
    // The zero image plus an offset of `rgb` at scale 1 gives each band its value: {200, 120, 40}
    // becomes a float image of 200, 120 and 40, then cast to 8-bit.
    vips_black(&black, width, height, "bands", 3, nullptr);
    VipsImage* lit = nullptr;
    std::array<double, 3> ones{1, 1, 1};
    vips_linear(black, &lit, ones.data(), rgb.data(), 3, nullptr);
    // Each intermediate is released once the next step holds what it needs.
    g_object_unref(black);
    VipsImage* cast = nullptr;
    vips_cast(lit, &cast, VIPS_FORMAT_UCHAR, nullptr);
    g_object_unref(lit);
    const Image owner(cast);
    VipsImage* out = nullptr;
    return check(vips_copy(cast, &out, "interpretation", VIPS_INTERPRETATION_sRGB, nullptr), out);
}

// `image` converted into Display P3 with that profile attached.
inline Image inP3(VipsImage* image) {
    // With `embedded` false, libvips uses the sRGB input profile even if the image carries its
    // own.
    VipsImage* out = nullptr;
    return check(
        vips_icc_transform(image, &out, "p3", "input_profile", "srgb", "embedded", FALSE, nullptr),
        out);
}

inline void save(VipsImage* image, const fs::path& path) {
    ASSERT_EQ(vips_image_write_to_file(image, path.c_str(), nullptr), 0) << vips_error_buffer();
}

// Adds EXIF (with the orientation, a camera make and a GPS position), XMP
// (with the same orientation) and IPTC to a JPEG, PNG or TIFF file.
inline void addMetadata(const fs::path& path, int orientation, bool gps = true) {
    // Reads the existing metadata first so that `writeMetadata` keeps it alongside the added keys.
    auto file = Exiv2::ImageFactory::open(path.string());
    file->readMetadata();
    Exiv2::ExifData& exif = file->exifData();
    exif["Exif.Image.Orientation"] = static_cast<std::uint16_t>(orientation);
    exif["Exif.Image.Make"] = "Maker";
    exif["Exif.Image.Model"] = "Model One";
    // Both pixel dimensions are set to 1 whatever the image size, and `inspect` reads them back
    // into `exifPixelX` and `exifPixelY`.
    exif["Exif.Photo.PixelXDimension"] = static_cast<std::uint32_t>(1);
    exif["Exif.Photo.PixelYDimension"] = static_cast<std::uint32_t>(1);
    if (gps) {
        exif["Exif.GPSInfo.GPSLatitudeRef"] = "N";
        // Latitude as degrees, minutes and seconds rationals; only the GPS group's presence is
        // read back, through `hasGps`.
        exif["Exif.GPSInfo.GPSLatitude"] = "48/1 51/1 0/1";
    }
    Exiv2::XmpData& xmp = file->xmpData();
    xmp["Xmp.tiff.Orientation"] = std::to_string(orientation);
    xmp["Xmp.dc.title"] = "fixture";
    file->iptcData()["Iptc.Application2.Caption"] = "caption";
    file->writeMetadata();
}

// What a written file holds, read back through libvips and exiv2.
struct Written {
    std::string loader;
    int width = 0;
    int height = 0;
    int bands = 0;
    bool hasAlpha = false;
    bool hasIcc = false;
    cmsColorSpaceSignature iccSpace{};
    std::optional<int> exifOrientation;
    std::optional<std::string> xmpOrientation;
    std::optional<long> exifPixelX;
    std::optional<long> exifPixelY;
    bool hasGps = false;
    bool hasExif = false;
    bool hasXmp = false;
    bool hasIptc = false;
    bool hasMake = false;
};

// On a file libvips cannot open, records a failure and returns an all-default `Written`.
inline Written inspect(const fs::path& path) {
    startVips();
    Written w;
    Image image(vips_image_new_from_file(path.c_str(), nullptr));
    if (!image) {
        ADD_FAILURE() << "cannot read back " << path << ": " << vips_error_buffer();
        vips_error_clear();
        return w;
    }
    const char* loader = nullptr;
    // libvips stores the name of the loader it used as the "vips-loader" string.
    if (vips_image_get_string(image.get(), "vips-loader", &loader) == 0) {
        w.loader = loader;
    }
    w.width = image->Xsize;
    w.height = image->Ysize;
    w.bands = image->Bands;
    w.hasAlpha = vips_image_hasalpha(image.get()) != 0;
    const void* data = nullptr;
    size_t length = 0;
    // `hasIcc` can be true while `iccSpace` stays zero, when lcms cannot parse the blob.
    if (vips_image_get_typeof(image.get(), "icc-profile-data") != 0 &&
        vips_image_get_blob(image.get(), "icc-profile-data", &data, &length) == 0) {
        w.hasIcc = true;
        cmsHPROFILE profile = cmsOpenProfileFromMem(data, static_cast<cmsUInt32Number>(length));
        if (profile != nullptr) {
            w.iccSpace = cmsGetColorSpace(profile);
            cmsCloseProfile(profile);
        }
    }
    w.hasIptc = vips_image_get_typeof(image.get(), "iptc-data") != 0;
    if (vips_image_get_typeof(image.get(), "exif-data") != 0 &&
        vips_image_get_blob(image.get(), "exif-data", &data, &length) == 0) {
        w.hasExif = true;
        const auto* bytes = static_cast<const Exiv2::byte*>(data);
        // Skips the 6-byte "Exif" header some loaders prefix to the blob; only its first four
        // bytes are compared, and only when the blob is longer than 6 bytes.
        const std::size_t skip =
            length > 6 && std::string_view(static_cast<const char*>(data), 4) == "Exif" ? 6 : 0;
        Exiv2::ExifData exif;
        Exiv2::ExifParser::decode(exif, bytes + skip, length - skip);
        // Any tag in the GPSInfo group counts, not just latitude.
        for (const auto& datum : exif) {
            if (datum.groupName() == "GPSInfo") {
                w.hasGps = true;
            }
        }
        auto find = [&exif](const char* key) { return exif.findKey(Exiv2::ExifKey(key)); };
        if (auto it = find("Exif.Image.Orientation"); it != exif.end()) {
            w.exifOrientation = static_cast<int>(it->toLong());
        }
        if (auto it = find("Exif.Photo.PixelXDimension"); it != exif.end()) {
            w.exifPixelX = it->toLong();
        }
        if (auto it = find("Exif.Photo.PixelYDimension"); it != exif.end()) {
            w.exifPixelY = it->toLong();
        }
        w.hasMake = find("Exif.Image.Make") != exif.end();
    }
    if (vips_image_get_typeof(image.get(), "xmp-data") != 0 &&
        vips_image_get_blob(image.get(), "xmp-data", &data, &length) == 0) {
        w.hasXmp = true;
        Exiv2::XmpData xmp;
        std::string packet(static_cast<const char*>(data), length);
        // Cuts the packet at its first NUL, so a terminator or padding is not passed to the XMP
        // parser.
        packet.erase(std::find(packet.begin(), packet.end(), '\0'), packet.end());
        // A packet that fails to parse leaves `hasXmp` true but `xmpOrientation` empty.
        if (Exiv2::XmpParser::decode(xmp, packet) == 0) {
            if (auto it = xmp.findKey(Exiv2::XmpKey("Xmp.tiff.Orientation")); it != xmp.end()) {
                w.xmpOrientation = it->toString();
            }
        }
    }
    return w;
}

// The pixel at (x, y) of an image, as doubles per band; empty (and a test
// failure) when libvips cannot read it.
inline std::vector<double> pointOf(VipsImage* image, int x, int y) {
    double* values = nullptr;
    int count = 0;
    // A null image is treated like a read failure, so a failed load upstream shows up here as an
    // empty result.
    if (image == nullptr || vips_getpoint(image, &values, &count, x, y, nullptr) != 0) {
        ADD_FAILURE() << vips_error_buffer();
        vips_error_clear();
        return {};
    }
    std::vector<double> result(values, values + count);
    // `vips_getpoint` allocates the array; the caller frees it with `g_free` after copying.
    g_free(values);
    return result;
}

// The pixel at (x, y) of a file, as doubles per band.
inline std::vector<double> pixelAt(const fs::path& path, int x, int y) {
    startVips();
    // The image is released on return; the samples have already been copied into the returned
    // vector.
    Image image(vips_image_new_from_file(path.c_str(), nullptr));
    return pointOf(image.get(), x, y);
}

} // namespace fixtures
