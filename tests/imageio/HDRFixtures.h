#pragma once

// HDR pictures made at test time: 10-bit HEIF/AVIF through libheif's
// encoder with an nclx box, 16-bit PNG with a cICP chunk, ICC profiles with
// PQ or HLG tone curves, and in-memory images of given code values.

#include "CorvaneKit/platform/imageio/PixelImage.h"
#include "tests/imageio/ImageDestinationFixtures.h"
#include "tests/support/ProfileBytes.h"
#include "tests/support/TempDir.h"

#include <cmath>
#include <fstream>
#include <functional>
#include <libheif/heif.h>
#include <string>
#include <string_view>
#include <vector>

namespace hdrfixtures {

namespace fs = std::filesystem;

using Code = std::array<double, 3>; // normalised code values, [0, 1]
using Painter = std::function<Code(int x, int y)>;

inline Painter uniform(Code code) {
    return [code](int, int) { return code; };
}

struct Nclx {
    std::uint16_t primaries = 9;
    std::uint16_t transfer = 16;
    std::uint16_t matrix = 9;
    std::uint8_t fullRange = 1;
};

// A 10-bit HEIF (HEVC) or AVIF (AV1) with an nclx box, written through
// libheif's encoder at its highest quality.
inline void saveHeif10(const fs::path& file, heif_compression_format codec, const Nclx& nclx,
                       int width, int height, const Painter& paint) {
    heif_context* context = heif_context_alloc();
    heif_encoder* encoder = nullptr;
    ASSERT_EQ(heif_context_get_encoder_for_format(context, codec, &encoder).code, heif_error_Ok);
    heif_encoder_set_lossy_quality(encoder, 100);
    // The AV1 encoder cannot take 10-bit 4:4:4 through libheif 1.15; 4:2:2
    // keeps flat areas exact, which is all the tests read.
    heif_encoder_set_parameter_string(encoder, "chroma", "422");
    heif_image* image = nullptr;
    ASSERT_EQ(heif_image_create(width, height, heif_colorspace_RGB,
                                heif_chroma_interleaved_RRGGBB_LE, &image)
                  .code,
              heif_error_Ok);
    ASSERT_EQ(heif_image_add_plane(image, heif_channel_interleaved, width, height, 10).code,
              heif_error_Ok);
    int stride = 0;
    std::uint8_t* plane = heif_image_get_plane(image, heif_channel_interleaved, &stride);
    for (int y = 0; y < height; ++y) {
        auto* row =
            reinterpret_cast<std::uint16_t*>(plane + static_cast<std::ptrdiff_t>(y) * stride);
        for (int x = 0; x < width; ++x) {
            const Code code = paint(x, y);
            for (int c = 0; c < 3; ++c) {
                row[x * 3 + c] = static_cast<std::uint16_t>(
                    std::lround(code[static_cast<std::size_t>(c)] * 1023));
            }
        }
    }
    heif_color_profile_nclx* profile = heif_nclx_color_profile_alloc();
    // Set directly: the setters refuse the out-of-range values some tests need.
    profile->color_primaries = static_cast<heif_color_primaries>(nclx.primaries);
    profile->transfer_characteristics = static_cast<heif_transfer_characteristics>(nclx.transfer);
    profile->matrix_coefficients = static_cast<heif_matrix_coefficients>(nclx.matrix);
    profile->full_range_flag = nclx.fullRange;
    heif_image_set_nclx_color_profile(image, profile);
    heif_encoding_options* options = heif_encoding_options_alloc();
    options->output_nclx_profile = profile;
    // Otherwise libheif leaves the nclx box out of HEVC files.
    options->macOS_compatibility_workaround_no_nclx_profile = 0;
    heif_image_handle* handle = nullptr;
    ASSERT_EQ(heif_context_encode_image(context, image, encoder, options, &handle).code,
              heif_error_Ok);
    ASSERT_EQ(heif_context_write_to_file(context, file.c_str()).code, heif_error_Ok);
    heif_image_handle_release(handle);
    heif_encoding_options_free(options);
    heif_nclx_color_profile_free(profile);
    heif_image_release(image);
    heif_encoder_release(encoder);
    heif_context_free(context);
}

// An in-memory RGB image of the given code values, 16- or 8-bit.
inline fixtures::Image codeImage(int width, int height, const Painter& paint,
                                 bool sixteenBit = true) {
    fixtures::startVips();
    const double top = sixteenBit ? 65535.0 : 255.0;
    std::vector<std::uint16_t> words;
    std::vector<std::uint8_t> bytes;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            for (const double c : paint(x, y)) {
                const long v = std::lround(c * top);
                if (sixteenBit) {
                    words.push_back(static_cast<std::uint16_t>(v));
                } else {
                    bytes.push_back(static_cast<std::uint8_t>(v));
                }
            }
        }
    }
    VipsImage* made = sixteenBit
                          ? vips_image_new_from_memory_copy(words.data(), words.size() * 2, width,
                                                            height, 3, VIPS_FORMAT_USHORT)
                          : vips_image_new_from_memory_copy(bytes.data(), bytes.size(), width,
                                                            height, 3, VIPS_FORMAT_UCHAR);
    const fixtures::Image owner(made);
    VipsImage* labelled = nullptr;
    return fixtures::check(
        vips_copy(made, &labelled, "interpretation",
                  sixteenBit ? VIPS_INTERPRETATION_RGB16 : VIPS_INTERPRETATION_sRGB, nullptr),
        labelled);
}

inline corvane::platform::PixelImage pixelImage(const fixtures::Image& image) {
    return corvane::platform::PixelImage::retain(image.get());
}

// Every band of the pixel at (x, y), as stored.
inline std::vector<double> samplesAt(VipsImage* image, int x, int y) {
    return fixtures::pointOf(image, x, y);
}

using corvane::testsupport::readFile;

inline void writeFile(const fs::path& file, std::string_view bytes) {
    std::ofstream(file, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string pngChunk(std::string_view type, std::string_view data) {
    const std::string body = std::string(type) + std::string(data);
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const char c : body) {
        crc ^= static_cast<std::uint8_t>(c);
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
    }
    crc = ~crc;
    const auto be = [](std::uint32_t v) {
        return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                           static_cast<char>(v >> 8), static_cast<char>(v)};
    };
    return be(static_cast<std::uint32_t>(data.size())) + body + be(crc);
}

// A 16-bit PNG of `image` with a cICP chunk of exactly `payload` placed right
// after IHDR (a well-formed payload is primaries, transfer, matrix, range).
inline void savePNG16WithCICP(const fs::path& file, VipsImage* image, std::string_view payload) {
    void* buffer = nullptr;
    size_t length = 0;
    ASSERT_EQ(vips_pngsave_buffer(image, &buffer, &length, "bitdepth", 16, nullptr), 0)
        << vips_error_buffer();
    std::string bytes(static_cast<const char*>(buffer), length);
    g_free(buffer);
    bytes.insert(8 + 12 + 13, pngChunk("cICP", payload));
    writeFile(file, bytes);
}

inline std::string cicpPayload(int primaries, int transfer, int matrix, int fullRange) {
    return {static_cast<char>(primaries), static_cast<char>(transfer), static_cast<char>(matrix),
            static_cast<char>(fullRange)};
}

// An ICC profile with BT.2020 primaries whose three tone curves follow
// `curve` (code value to relative light, 1 at code 1), without a cicp tag;
// without its colorant tags when `colorants` is false.
inline std::string profileWithCurves(const std::function<double(double)>& curve,
                                     bool colorants = true) {
    std::vector<float> table(1024);
    for (std::size_t i = 0; i < table.size(); ++i) {
        const double x = static_cast<double>(i) / static_cast<double>(table.size() - 1);
        table[i] = static_cast<float>(curve(x) / curve(1.0));
    }
    cmsToneCurve* tone = cmsBuildTabulatedToneCurveFloat(
        nullptr, static_cast<cmsUInt32Number>(table.size()), table.data());
    cmsToneCurve* curves[3] = {tone, tone, tone};
    const cmsCIExyY white{0.3127, 0.3290, 1.0};
    const cmsCIExyYTRIPLE primaries{{0.708, 0.292, 1.0}, {0.170, 0.797, 1.0}, {0.131, 0.046, 1.0}};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(tone);
    if (!colorants) {
        for (const cmsTagSignature tag :
             {cmsSigRedColorantTag, cmsSigGreenColorantTag, cmsSigBlueColorantTag}) {
            cmsWriteTag(profile, tag, nullptr);
        }
    }
    return corvane::testsupport::takeProfileBytes(profile);
}

// The sRGB profile with a cicp tag of the given code points.
inline std::string profileWithCICP(std::uint8_t primaries, std::uint8_t transfer,
                                   std::uint8_t matrix, std::uint8_t fullRange) {
    cmsHPROFILE profile = cmsCreate_sRGBProfile();
    cmsVideoSignalType cicp{primaries, transfer, matrix, fullRange};
    cmsWriteTag(profile, cmsSigcicpTag, &cicp);
    return corvane::testsupport::takeProfileBytes(profile);
}

} // namespace hdrfixtures
