/*
 * Tests how HDR is recognised from HEIF nclx boxes, PNG cICP chunks and ICC profiles (PQ or HLG
 * curves, or a CICP tag), and what HDREncoding holds. SignalsOfEachContainer writes each case's
 * file, then requires ImageInspector::inspect to report isHDR and hdrEncodingOf to return an
 * encoding (with the expected transfer) exactly when the case says so, keeping the two paths in
 * agreement. HEIF fixtures are written with valid code points and then patched in their bytes to
 * reach values the encoder would not write. EncodingCarriesPrimariesAndRange checks the conversion
 * matrices and luminance weights that fromCICP and fromICCProfile derive.
 */
#include "CorvaneKit/image/ImageInspector.h"
#include "CorvaneKit/platform/imageio/HDREncoding.h"
#include "CorvaneKit/platform/imageio/ImageSource.h"
#include "tests/imageio/HDRFixtures.h"

#include <gtest/gtest.h>

namespace {

using namespace hdrfixtures;
using corvane::ImageInspector;
using corvane::platform::HDREncoding;
using corvane::platform::HDRTransfer;
using corvane::platform::ImageSource;
using corvane::platform::PixelImage;

// The uniform code every fixture image is filled with, so detection depends only on the signalling
// around the pixels.
const Code referenceWhitePQ{0.58, 0.58, 0.58};

// Records a test failure and returns nullopt if the file cannot be opened or decoded; otherwise
// hands the file and the decoded pixels to hdrEncodingOf.
std::optional<HDREncoding> encodingOfFile(const fs::path& file) {
    const auto source = ImageSource::open(file);
    if (!source) {
        ADD_FAILURE() << "cannot open " << file;
        return std::nullopt;
    }
    const auto decoded = source->sizedUprightDecode(64);
    if (!decoded) {
        ADD_FAILURE() << "cannot decode " << file;
        return std::nullopt;
    }
    return corvane::platform::hdrEncodingOf(file, PixelImage::retain(decoded->native()));
}

// An 8 × 8 image with profile copied in as its ICC blob, saved so the profile is embedded.
void savePNGWithProfile(const fs::path& file, const std::string& profile) {
    fixtures::Image image = codeImage(8, 8, uniform(referenceWhitePQ));
    vips_image_set_blob_copy(image.get(), VIPS_META_ICC_NAME, profile.data(), profile.size());
    fixtures::save(image.get(), file);
}

// A case where transfer is nullopt expects no encoding at all, and isHDR must be false.
struct DetectionCase {
    const char* name;
    std::function<void(const fs::path&)> write;
    bool isHDR;
    std::optional<HDRTransfer> transfer; // what the tone mapper would read
};

// Overwrites the code points of the nclx box of a HEIF file. libheif's
// encoder would not write unknown values cleanly, a damaged file does.
void patchNclx(const fs::path& file, const Nclx& nclx) {
    // Patches the first "colrnclx" found; after those 8 bytes come big-endian 16-bit primaries,
    // transfer and matrix, then a byte whose top bit is the full-range flag, so at + 15 bytes must
    // exist.
    std::string bytes = readFile(file);
    const auto at = bytes.find("colrnclx");
    ASSERT_NE(at, std::string::npos);
    ASSERT_LE(at + 15, bytes.size());
    // Writes big-endian: 300 becomes 0x01 then 0x2C.
    const auto put = [&](std::size_t i, std::uint16_t v) {
        bytes[i] = static_cast<char>(v >> 8);
        bytes[i + 1] = static_cast<char>(v & 0xFF);
    };
    put(at + 8, nclx.primaries);
    put(at + 10, nclx.transfer);
    put(at + 12, nclx.matrix);
    // fullRange 1 becomes 0x80; 0 clears the byte.
    bytes[at + 14] = static_cast<char>(nclx.fullRange << 7);
    writeFile(file, bytes);
}

TEST(HDRDetection, SignalsOfEachContainer) {
    fixtures::TempDir dir;
    // Each HEIF is first written with valid PQ code points and then patched to the case's nclx,
    // which may hold out-of-range values.
    const auto heif = [](heif_compression_format codec, Nclx nclx) {
        return [codec, nclx](const fs::path& file) {
            saveHeif10(file, codec, {9, 16, 9, 1}, 16, 16, uniform(referenceWhitePQ));
            patchNclx(file, nclx);
        };
    };
    // A 16-bit PNG whose cICP chunk carries the given payload verbatim, so a payload of three
    // bytes can be tested too.
    const auto png = [](std::string payload) {
        return [payload](const fs::path& file) {
            savePNG16WithCICP(file, codeImage(8, 8, uniform(referenceWhitePQ)).get(), payload);
        };
    };
    const auto pqCurve = [](double x) { return corvane::platform::pqToNits(x); };
    const auto hlgCurve = [](double x) { return corvane::platform::hlgToSceneLight(x); };
    const std::vector<DetectionCase> cases = {
        {"pq.avif", heif(heif_compression_AV1, {9, 16, 9, 1}), true, HDRTransfer::pq},
        {"hlg.heic", heif(heif_compression_HEVC, {9, 18, 9, 1}), true, HDRTransfer::hlg},
        {"pq-p3.heic", heif(heif_compression_HEVC, {12, 16, 9, 1}), true, HDRTransfer::pq},
        {"sdr-nclx.avif", heif(heif_compression_AV1, {1, 13, 1, 1}), false, std::nullopt},
        // Out-of-range code points: no signal, and no crash.
        {"bad-primaries.heic", heif(heif_compression_HEVC, {200, 16, 9, 1}), false, std::nullopt},
        {"bad-transfer.heic", heif(heif_compression_HEVC, {9, 300, 9, 1}), false, std::nullopt},
        {"bad-matrix.avif", heif(heif_compression_AV1, {9, 16, 99, 1}), false, std::nullopt},
        {"pq16.png", png(cicpPayload(9, 16, 0, 1)), true, HDRTransfer::pq},
        {"hlg16.png", png(cicpPayload(9, 18, 0, 1)), true, HDRTransfer::hlg},
        {"narrow.png", png(cicpPayload(9, 16, 0, 0)), true, HDRTransfer::pq},
        {"sdr-cicp.png", png(cicpPayload(1, 13, 0, 1)), false, std::nullopt},
        {"cicp-matrix.png", png(cicpPayload(9, 16, 1, 1)), false, std::nullopt},
        {"cicp-range.png", png(cicpPayload(9, 16, 0, 7)), false, std::nullopt},
        {"cicp-primaries.png", png(cicpPayload(255, 16, 0, 1)), false, std::nullopt},
        {"cicp-short.png", png(std::string{9, 16, 0}), false, std::nullopt},
        {"icc-pq.png",
         [&](const fs::path& f) { savePNGWithProfile(f, profileWithCurves(pqCurve)); }, true,
         HDRTransfer::pq},
        {"icc-hlg.png",
         [&](const fs::path& f) { savePNGWithProfile(f, profileWithCurves(hlgCurve)); }, true,
         HDRTransfer::hlg},
        {"icc-cicp.png",
         [&](const fs::path& f) { savePNGWithProfile(f, profileWithCICP(9, 16, 0, 1)); }, true,
         HDRTransfer::pq},
        {"icc-cicp-matrix.png",
         [&](const fs::path& f) { savePNGWithProfile(f, profileWithCICP(9, 16, 5, 1)); }, false,
         std::nullopt},
        {"icc-cicp-transfer.png",
         [&](const fs::path& f) { savePNGWithProfile(f, profileWithCICP(9, 250, 0, 1)); }, false,
         std::nullopt},
        // Where the chunk and the profile disagree, the chunk decides, for
        // inspection as for conversion.
        {"sdr-cicp-pq-icc.png",
         [&](const fs::path& f) {
             fixtures::Image image = codeImage(8, 8, uniform(referenceWhitePQ));
             const std::string profile = profileWithCurves(pqCurve);
             vips_image_set_blob_copy(image.get(), VIPS_META_ICC_NAME, profile.data(),
                                      profile.size());
             savePNG16WithCICP(f, image.get(), cicpPayload(1, 13, 0, 1));
         },
         false, std::nullopt},
        // PQ curves without colorants say nothing a conversion could use.
        {"icc-pq-no-colorants.png",
         [&](const fs::path& f) { savePNGWithProfile(f, profileWithCurves(pqCurve, false)); },
         false, std::nullopt},
        {"icc-gamma.png",
         [&](const fs::path& f) {
             savePNGWithProfile(f, profileWithCurves([](double x) { return std::pow(x, 2.2); }));
         },
         false, std::nullopt},
        {"sdr.jpg",
         [](const fs::path& f) {
             fixtures::save(fixtures::flat(16, 16, {200, 120, 40}).get(), f);
         },
         false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = dir / c.name;
        c.write(file);
        // Inspection and encoding must agree: every case expecting isHDR also expects a transfer.
        EXPECT_EQ(ImageInspector::inspect(file).isHDR, c.isHDR);
        const auto encoding = encodingOfFile(file);
        EXPECT_EQ(encoding.has_value(), c.transfer.has_value());
        if (encoding && c.transfer) {
            EXPECT_EQ(encoding->transfer, *c.transfer);
        }
    }
}

TEST(HDRDetection, EncodingCarriesPrimariesAndRange) {
    // BT.2020 red is outside BT.709: its linear value turns negative there.
    const auto bt2020 = HDREncoding::fromCICP({9, 16, 0, 1});
    ASSERT_TRUE(bt2020);
    // toBT709 is a row-major 3 × 3 matrix; its first row maps BT.2020 RGB to BT.709 red.
    EXPECT_NEAR(bt2020->toBT709[0], 1.6605, 1e-3);
    EXPECT_NEAR(bt2020->toBT709[1], -0.5876, 1e-3);
    EXPECT_NEAR(bt2020->luminance[1], 0.6780, 1e-3);
    // Unspecified primaries are PQ's own, BT.2020.
    EXPECT_EQ(HDREncoding::fromCICP({2, 16, 0, 1}), bt2020);

    const auto bt709 = HDREncoding::fromCICP({1, 18, 0, 0});
    ASSERT_TRUE(bt709);
    EXPECT_EQ(bt709->transfer, HDRTransfer::hlg);
    EXPECT_FALSE(bt709->fullRange);
    // Indices 0, 4 and 8 are the diagonal, so BT.709 primaries give the identity matrix.
    for (std::size_t i = 0; i < 9; ++i) {
        EXPECT_NEAR(bt709->toBT709[i], i % 4 == 0 ? 1.0 : 0.0, 1e-9);
    }
    // White stays white whatever the white point of the primaries.
    const auto dci = HDREncoding::fromCICP({11, 16, 0, 1});
    ASSERT_TRUE(dci);
    // Each row summing to 1 keeps equal RGB values equal after conversion.
    for (int r = 0; r < 3; ++r) {
        const auto row = static_cast<std::size_t>(r * 3);
        EXPECT_NEAR(dci->toBT709[row] + dci->toBT709[row + 1] + dci->toBT709[row + 2], 1.0, 1e-6);
    }
    // Transfer 13 is neither PQ nor HLG, and primaries 10 are not accepted, so both give no
    // encoding.
    EXPECT_FALSE(HDREncoding::fromCICP({9, 13, 0, 1}));
    EXPECT_FALSE(HDREncoding::fromCICP({10, 16, 0, 1}));

    // A profile's colorants give the same conversion as the code points.
    const std::string profile =
        profileWithCurves([](double x) { return corvane::platform::pqToNits(x); });
    const auto fromCurves = HDREncoding::fromICCProfile(std::as_bytes(std::span(profile)));
    ASSERT_TRUE(fromCurves);
    for (std::size_t i = 0; i < 9; ++i) {
        // Colorants read back from the profile match the code-point matrix within 0.01.
        EXPECT_NEAR(fromCurves->toBT709[i], bt2020->toBT709[i], 0.01);
    }
}

} // namespace
