/*
 * Builds image files at test time for the inspection tests. libvips makes a dark grey picture with
 * a red marker in its stored top-left corner and saves it as JPEG, PNG or animated GIF. Hand-built
 * byte streams give PNGs with a cICP chunk, or with a header that promises a huge image. libheif
 * writes HEIF files with a chosen codec, orientation, EXIF, nclx transfer and preview, and cairo
 * writes multi-page PDFs. Checks use the marker: pixelAt reads a decoded pixel, and isRed tells
 * whether the marker landed there.
 */
#pragma once

// Image files made at test time for the inspection, discovery and image
// source tests (tests/image and tests/imageio both include this header).

#include "CorvaneKit/platform/imageio/ImageLibrary.h"
#include "tests/support/ProfileBytes.h"

#include <array>
#include <cairo-pdf.h>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <lcms2.h>
#include <libheif/heif.h>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>
#include <vips/vips.h>

namespace corvane::testing {

namespace fs = std::filesystem;

// Owns a uniquely named directory under the system temp directory and deletes it, with everything
// in it, when destroyed.
struct TemporaryFolder {
    fs::path path;
    TemporaryFolder() {
        std::random_device random;
        // Two random numbers in the name make a clash between folders unlikely.
        path = fs::temp_directory_path() /
               ("inspection-" + std::to_string(random()) + "-" + std::to_string(random()));
        fs::create_directories(path);
    }
    // Restores owner read, write and execute before removal, so removal still works if permissions
    // were taken away. Errors are swallowed because a destructor must not throw.
    ~TemporaryFolder() {
        std::error_code ignored;
        fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(path, ignored);
    }
    // Copying is disabled, so only one object removes the folder.
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    fs::path operator/(std::string_view name) const { return path / name; }
};

struct FixtureUnref {
    void operator()(VipsImage* image) const { g_object_unref(image); }
};
using FixtureImage = std::unique_ptr<VipsImage, FixtureUnref>;

inline void writeBytes(const fs::path& file, std::string_view bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string readBytes(const fs::path& file) {
    // The string is sized from the file first, so the whole file arrives in one read.
    std::string bytes(fs::file_size(file), '\0');
    std::ifstream(file, std::ios::binary)
        .read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

// A dark grey image with a red square in the stored top-left corner, so a
// decode shows where that corner ended up.
inline FixtureImage markedImage(int width, int height) {
    EXPECT_TRUE(platform::initializeImageLibrary());
    VipsImage* black = nullptr;
    VipsImage* grey = nullptr;
    VipsImage* cast = nullptr;
    VipsImage* tagged = nullptr;
    EXPECT_EQ(vips_black(&black, width, height, "bands", 3, nullptr), 0);
    // Maps every 0 to 1 * 0 + 40 = 40, the dark grey. The result is float, so it is cast back to 8
    // bits.
    EXPECT_EQ(vips_linear1(black, &grey, 1.0, 40.0, nullptr), 0);
    EXPECT_EQ(vips_cast_uchar(grey, &cast, nullptr), 0);
    EXPECT_EQ(vips_copy(cast, &tagged, "interpretation", VIPS_INTERPRETATION_sRGB, nullptr), 0);
    g_object_unref(black);
    g_object_unref(grey);
    g_object_unref(cast);
    // vips_draw_rect paints in place and needs the pixels in memory. The memory copy gives it a
    // writable image to draw the marker on.
    VipsImage* memory = vips_image_copy_memory(tagged);
    g_object_unref(tagged);
    // The marker side is a quarter of the shorter side, and at least 1. For 30 by 20 that is a
    // 5-pixel square.
    const int side = std::max(1, std::min(width, height) / 4);
    std::array<double, 3> red{255, 0, 0};
    EXPECT_EQ(vips_draw_rect(memory, red.data(), 3, 0, 0, side, side, "fill", TRUE, nullptr), 0);
    return FixtureImage(memory);
}

// Grey noise, which compresses badly: its pixel data fills most of a file.
inline FixtureImage noiseImage(int width, int height) {
    EXPECT_TRUE(platform::initializeImageLibrary());
    VipsImage* noise = nullptr;
    VipsImage* bytes = nullptr;
    // Gaussian noise is float, so it is cast to 8 bits to be saved as an ordinary one-band image.
    EXPECT_EQ(vips_gaussnoise(&noise, width, height, nullptr), 0);
    EXPECT_EQ(vips_cast_uchar(noise, &bytes, nullptr), 0);
    g_object_unref(noise);
    return FixtureImage(bytes);
}

inline FixtureImage withAlpha(VipsImage* image) {
    VipsImage* out = nullptr;
    // Adds a fourth band with the constant 128, a half-opaque alpha.
    EXPECT_EQ(vips_bandjoin_const1(image, &out, 128, nullptr), 0);
    return FixtureImage(out);
}

inline FixtureImage to16Bit(VipsImage* image) {
    VipsImage* out = nullptr;
    EXPECT_EQ(vips_colourspace(image, &out, VIPS_INTERPRETATION_RGB16, nullptr), 0);
    return FixtureImage(out);
}

inline FixtureImage copyOf(VipsImage* image) {
    VipsImage* out = nullptr;
    EXPECT_EQ(vips_copy(image, &out, nullptr), 0);
    return FixtureImage(out);
}

inline void save(VipsImage* image, const fs::path& file) {
    fs::create_directories(file.parent_path());
    // libvips picks the saver from the file extension. On failure the error buffer is printed.
    ASSERT_EQ(vips_image_write_to_file(image, file.c_str(), nullptr), 0) << vips_error_buffer();
}

// A JPEG that says "rotate on display" through its EXIF orientation.
inline void saveJPEG(const fs::path& file, int width, int height, int orientation = 1) {
    // The copy outlives the temporary marked image and takes the orientation tag. Orientation 1
    // writes no tag at all.
    FixtureImage image = copyOf(markedImage(width, height).get());
    if (orientation != 1) {
        vips_image_set_int(image.get(), VIPS_META_ORIENTATION, orientation);
    }
    ASSERT_EQ(vips_jpegsave(image.get(), file.c_str(), nullptr), 0) << vips_error_buffer();
}

inline void savePNG(const fs::path& file, int width, int height) {
    save(markedImage(width, height).get(), file);
}

inline void saveAnimatedGIF(const fs::path& file, int width, int height, int frames) {
    FixtureImage frame = markedImage(width, height);
    // The same frame appears frames times in the list, and vips_arrayjoin with across 1 stacks
    // them vertically into one strip.
    std::vector<VipsImage*> list(static_cast<std::size_t>(frames), frame.get());
    VipsImage* strip = nullptr;
    ASSERT_EQ(vips_arrayjoin(list.data(), &strip, frames, "across", 1, nullptr), 0);
    FixtureImage joined(strip);
    // The page height tells the GIF saver where each frame ends. For example, 12 frames of 18 rows
    // make a 216-row strip that is saved as 12 pages.
    vips_image_set_int(joined.get(), VIPS_META_PAGE_HEIGHT, height);
    ASSERT_EQ(vips_gifsave(joined.get(), file.c_str(), nullptr), 0) << vips_error_buffer();
}

// An ICC profile (sRGB primaries) with the given description and, when
// transfer is not 0, a cicp tag naming that transfer.
inline std::string iccProfile(const wchar_t* description, std::uint8_t transfer = 0) {
    // Starts from the built-in sRGB profile of Little CMS and replaces its description.
    cmsHPROFILE profile = cmsCreate_sRGBProfile();
    cmsMLU* text = cmsMLUalloc(nullptr, 1);
    cmsMLUsetWide(text, "en", "US", description);
    cmsWriteTag(profile, cmsSigProfileDescriptionTag, text);
    cmsMLUfree(text);
    // Only a nonzero transfer writes the cicp tag. The other three values are fixed.
    if (transfer != 0) {
        cmsVideoSignalType cicp{9, transfer, 0, 1};
        cmsWriteTag(profile, cmsSigcicpTag, &cicp);
    }
    return corvane::testsupport::takeProfileBytes(profile);
}

inline void savePNGWithProfile(const fs::path& file, const std::string& profile) {
    FixtureImage image = copyOf(markedImage(8, 6).get());
    vips_image_set_blob_copy(image.get(), VIPS_META_ICC_NAME, profile.data(), profile.size());
    save(image.get(), file);
}

inline std::uint32_t crc32(std::string_view bytes) {
    // Bitwise CRC: start from all ones, take each byte low bit first, and invert at the end. The
    // expression (0u - (crc & 1u)) is all ones when the low bit is set and zero otherwise, so the
    // constant is XORed in only then, with no branch.
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const char c : bytes) {
        crc ^= static_cast<std::uint8_t>(c);
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
    }
    return ~crc;
}

// Most significant byte first, the way PNG stores lengths and CRCs.
inline std::string bigEndian(std::uint32_t value) {
    return {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
            static_cast<char>(value >> 8), static_cast<char>(value)};
}

// A chunk is the 4-byte data length, the 4-byte type, the data, and then the CRC of type and data.
// That makes it 12 bytes longer than its data.
inline std::string pngChunk(std::string_view type, std::string_view data) {
    std::string body = std::string(type) + std::string(data);
    return bigEndian(static_cast<std::uint32_t>(data.size())) + body + bigEndian(crc32(body));
}

// A PNG whose cICP chunk (placed right after IHDR) names the transfer.
inline void savePNGWithCICP(const fs::path& file, std::uint8_t transfer) {
    // The plain PNG goes to a prefixed name in the same folder and is deleted once it has been
    // read.
    const fs::path plain = file.parent_path() / ("plain-" + file.filename().string());
    savePNG(plain, 8, 6);
    std::string bytes = readBytes(plain);
    fs::remove(plain);
    // The 8 signature bytes are followed by the IHDR chunk: 12 bytes of framing plus 13 of data.
    // So the new chunk goes in at byte 33, right after IHDR.
    const std::size_t afterIHDR = 8 + 12 + 13;
    const std::string cicp{9, static_cast<char>(transfer), 0, 1};
    bytes.insert(afterIHDR, pngChunk("cICP", cicp));
    writeBytes(file, bytes);
}

// A PNG whose header claims width x height grey pixels, followed by a tiny
// image-data chunk: reading the header is harmless, decoding is not.
inline void savePNGBomb(const fs::path& file, std::uint32_t width, std::uint32_t height) {
    // Width and height come first in IHDR, big-endian. With 100000 by 100000 the header claims ten
    // billion pixels, while the whole file is 8 + 25 + 19 + 12 = 64 bytes.
    std::string ihdr = bigEndian(width) + bigEndian(height) + std::string{8, 0, 0, 0, 0};
    const std::string idat{
        0x78, 0x01, 0x01, 0x00, 0x00, static_cast<char>(0xFF), static_cast<char>(0xFF)};
    writeBytes(file, std::string("\x89PNG\r\n\x1A\n", 8) + pngChunk("IHDR", ihdr) +
                         pngChunk("IDAT", idat) + pngChunk("IEND", ""));
}

// A HEIF written through libheif: codec, an irot/imir orientation applied by
// the reader, an optional EXIF block with its own orientation value, and an
// optional nclx transfer.
struct HeifFixture {
    // The defaults give a 64 by 48 HEVC image with normal orientation, no EXIF, no nclx box and no
    // preview.
    heif_compression_format codec = heif_compression_HEVC;
    int width = 64;
    int height = 48;
    heif_orientation orientation = heif_orientation_normal;
    int exifOrientation = 0;    // 0: no EXIF block
    std::uint16_t transfer = 0; // 0: no nclx box
    // Longer side of an embedded preview that is plain blue, so a decode of
    // it instead of the image shows; 0: no preview.
    int stalePreviewSide = 0;
};

inline std::string exifWithOrientation(int orientation) {
    // Little-endian TIFF header and one IFD holding Orientation (0x0112).
    return std::string("II*\0\x08\0\0\0", 8) + std::string("\x01\0", 2) +
           std::string("\x12\x01\x03\0\x01\0\0\0", 8) +
           std::string{static_cast<char>(orientation), 0, 0, 0} + std::string(4, '\0');
}

inline void saveHeif(const fs::path& file, const HeifFixture& fixture) {
    heif_context* context = heif_context_alloc();
    heif_encoder* encoder = nullptr;
    ASSERT_EQ(heif_context_get_encoder_for_format(context, fixture.codec, &encoder).code,
              heif_error_Ok);
    heif_encoder_set_lossy_quality(encoder, 60);
    heif_image* image = nullptr;
    ASSERT_EQ(heif_image_create(fixture.width, fixture.height, heif_colorspace_RGB,
                                heif_chroma_interleaved_RGB, &image)
                  .code,
              heif_error_Ok);
    ASSERT_EQ(
        heif_image_add_plane(image, heif_channel_interleaved, fixture.width, fixture.height, 8)
            .code,
        heif_error_Ok);
    int stride = 0;
    // Rows are stride bytes apart, and the stride may exceed width * 3, hence the y * stride
    // offset. Each pixel takes 3 interleaved bytes.
    std::uint8_t* pixels = heif_image_get_plane(image, heif_channel_interleaved, &stride);
    for (int y = 0; y < fixture.height; ++y) {
        for (int x = 0; x < fixture.width; ++x) {
            // The marker covers the first quarter of each side, so it is a rectangle rather than
            // markedImage's square: 64 by 48 gives 16 by 12.
            const bool marker = x < fixture.width / 4 && y < fixture.height / 4;
            std::uint8_t* p = pixels + y * stride + x * 3;
            p[0] = marker ? 255 : 40;
            p[1] = marker ? 0 : 40;
            p[2] = marker ? 0 : 40;
        }
    }
    heif_encoding_options* options = heif_encoding_options_alloc();
    options->image_orientation = fixture.orientation;
    // The nclx profile is always allocated, but it is attached to the image and the options only
    // when transfer is nonzero. It is freed at the end either way.
    heif_color_profile_nclx* nclx = heif_nclx_color_profile_alloc();
    if (fixture.transfer != 0) {
        heif_nclx_color_profile_set_color_primaries(nclx, 9);
        heif_nclx_color_profile_set_transfer_characteristics(nclx, fixture.transfer);
        heif_nclx_color_profile_set_matrix_coefficients(nclx, 9);
        heif_image_set_nclx_color_profile(image, nclx);
        options->output_nclx_profile = nclx;
        options->macOS_compatibility_workaround_no_nclx_profile = 0;
    }
    heif_image_handle* handle = nullptr;
    ASSERT_EQ(heif_context_encode_image(context, image, encoder, options, &handle).code,
              heif_error_Ok);
    // The preview is encoded from a separate, all-blue image of the same size. libheif scales it
    // so that its longer side is stalePreviewSide and attaches it to the main image's handle.
    if (fixture.stalePreviewSide != 0) {
        heif_image* blue = nullptr;
        ASSERT_EQ(heif_image_create(fixture.width, fixture.height, heif_colorspace_RGB,
                                    heif_chroma_interleaved_RGB, &blue)
                      .code,
                  heif_error_Ok);
        heif_image_add_plane(blue, heif_channel_interleaved, fixture.width, fixture.height, 8);
        int blueStride = 0;
        std::uint8_t* bluePixels =
            heif_image_get_plane(blue, heif_channel_interleaved, &blueStride);
        for (int y = 0; y < fixture.height; ++y) {
            for (int x = 0; x < fixture.width; ++x) {
                std::uint8_t* p = bluePixels + y * blueStride + x * 3;
                p[0] = 0;
                p[1] = 0;
                p[2] = 255;
            }
        }
        heif_image_handle* preview = nullptr;
        ASSERT_EQ(heif_context_encode_thumbnail(context, blue, handle, encoder, options,
                                                fixture.stalePreviewSide, &preview)
                      .code,
                  heif_error_Ok);
        heif_image_handle_release(preview);
        heif_image_release(blue);
    }
    // EXIF needs the handle of the encoded image, so it is added after encoding and before the
    // file is written.
    if (fixture.exifOrientation != 0) {
        const std::string exif = exifWithOrientation(fixture.exifOrientation);
        heif_context_add_exif_metadata(context, handle, exif.data(), static_cast<int>(exif.size()));
    }
    fs::create_directories(file.parent_path());
    // The file is written only after every item and all metadata are attached. The releases below
    // free what was allocated above.
    ASSERT_EQ(heif_context_write_to_file(context, file.c_str()).code, heif_error_Ok);
    heif_image_handle_release(handle);
    heif_encoding_options_free(options);
    heif_nclx_color_profile_free(nclx);
    heif_image_release(image);
    heif_encoder_release(encoder);
    heif_context_free(context);
}

// A PDF of `pages` pages of width x height points, drawn with cairo.
inline void savePDF(const fs::path& file, double width, double height, int pages) {
    // Sizes are in PDF points. Each page gets the same red rectangle in its top-left quarter, and
    // cairo_show_page ends the page.
    cairo_surface_t* surface = cairo_pdf_surface_create(file.c_str(), width, height);
    cairo_t* cr = cairo_create(surface);
    for (int page = 0; page < pages; ++page) {
        cairo_set_source_rgb(cr, 0.8, 0.1, 0.1);
        cairo_rectangle(cr, 0, 0, width / 4, height / 4);
        cairo_fill(cr);
        cairo_show_page(cr);
    }
    cairo_destroy(cr);
    // Destroying the surface finishes the PDF file.
    cairo_surface_destroy(surface);
}

// RGB of the pixel at (x, y) of an image, decoded.
inline std::array<double, 3> pixelAt(VipsImage* image, int x, int y) {
    double* values = nullptr;
    int count = 0;
    // vips_getpoint allocates one value per band. Only the first three are copied, and any missing
    // band stays 0.
    EXPECT_EQ(vips_getpoint(image, &values, &count, x, y, nullptr), 0);
    std::array<double, 3> rgb{};
    for (int i = 0; i < 3 && i < count; ++i) {
        rgb[static_cast<std::size_t>(i)] = values[i];
    }
    g_free(values);
    return rgb;
}

inline bool isRed(const std::array<double, 3>& rgb) {
    // The thresholds are loose, so the marker still counts as red after lossy codecs and
    // resampling.
    return rgb[0] > 180 && rgb[1] < 80 && rgb[2] < 80;
}

} // namespace corvane::testing
