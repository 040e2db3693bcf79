#include "CorvaneKit/image/FormatCatalog.h"
#include "CorvaneKit/image/ImageIOBackend.h"
#include "CorvaneKit/image/ImagePreparation.h"
#include "CorvaneKit/image/WebPBackend.h"
#include "CorvaneKit/platform/imageio/ImageSource.h"
#include "tests/image/PreparationFixtures.h"
#include "tests/imageio/HDRFixtures.h"

#include <cmath>
#include <gtest/gtest.h>
#include <set>

namespace {

using namespace preparation;
using fixtures::TempDir;
using hdrfixtures::codeImage;
using hdrfixtures::samplesAt;

constexpr int rampWidth = 64;
constexpr int rampHeight = 8;

// The 16-bit code of the grey ramp at column x: black at the left edge,
// white at the right, and values no 8-bit image holds in between.
double rampCode(double x) {
    return x * 65535.0 / (rampWidth - 1);
}

fs::path deepRamp(const TempDir& dir) {
    const auto source = dir / "ramp.png";
    const auto image = codeImage(rampWidth, rampHeight, [](int x, int) {
        const double v = rampCode(x) / 65535.0;
        return hdrfixtures::Code{v, v, v};
    });
    fixtures::save(image.get(), source);
    return source;
}

BackendResult convert(const ResolvedConversionJob& job, const fs::path& destination) {
    if (job.settings().outputFormatID == "org.webmproject.webp") {
        return WebPBackend().convert(job, destination, {});
    }
    return ImageIOBackend().convert(job, destination, {});
}

fixtures::Image load(const fs::path& file) {
    fixtures::Image image(vips_image_new_from_file(file.c_str(), nullptr));
    EXPECT_TRUE(image) << vips_error_buffer();
    vips_error_clear();
    return image;
}

// A 16-bit source keeps its depth into outputs that can hold it, and is
// scaled, not clipped, into 8-bit ones: a clip would turn everything above
// 255 of 65535 into white.
TEST(DeepSource, RampKeepsItsDepthOrIsScaledToEightBits) {
    TempDir dir;
    const auto source = deepRamp(dir);
    struct Case {
        const char* identifier;
        const char* extension;
        int width;        // output width; the ramp is shrunk below 64
        bool sixteenBit;  // the output holds 16 bits per component
        double tolerance; // in the output's own code values
    };
    for (const Case c : {Case{"public.png", "png", rampWidth, true, 2.0},
                         Case{"public.tiff", "tiff", rampWidth, true, 2.0},
                         Case{"public.png", "png", 32, true, 150.0},
                         Case{"public.jpeg", "jpg", rampWidth, false, 4.0},
                         Case{"org.webmproject.webp", "webp", rampWidth, false, 4.0}}) {
        SCOPED_TRACE(testing::Message() << c.identifier << " at width " << c.width);
        const auto destination = dir / ("out-" + std::to_string(c.width) + "." + c.extension);
        auto settings = settingsFor(c.identifier, ResizeRule::maxLongEdge(c.width));
        settings.quality = 1.0;
        convert(jobFor(source, {{rampWidth, rampHeight}}, settings), destination);

        const auto written = load(destination);
        ASSERT_TRUE(written);
        ASSERT_EQ(vips_image_get_width(written.get()), c.width);
        EXPECT_EQ(vips_image_get_format(written.get()),
                  c.sixteenBit ? VIPS_FORMAT_USHORT : VIPS_FORMAT_UCHAR);
        const double top = c.sixteenBit ? 65535.0 : 255.0;
        const double step = double(rampWidth) / c.width;
        // The outermost columns of a shrunk ramp lean on the edge; skip them.
        const int margin = c.width == rampWidth ? 0 : 2;
        for (int x = margin; x < c.width - margin; ++x) {
            const double expected = rampCode((x + 0.5) * step - 0.5) / 65535.0 * top;
            const auto pixel = samplesAt(written.get(), x, rampHeight * c.width / rampWidth / 2);
            ASSERT_GE(pixel.size(), 3u);
            for (int band = 0; band < 3; ++band) {
                EXPECT_NEAR(pixel[static_cast<std::size_t>(band)], expected, c.tolerance)
                    << "column " << x << " band " << band;
            }
        }
    }
}

// Every writer takes 16-bit pixels at the depth it can hold, converting
// rather than clipping: mid-grey stays mid-grey and white stays white.
TEST(DeepSource, EveryOutputFormatTakesTheRampWithoutClipping) {
    TempDir dir;
    const auto source = deepRamp(dir);
    const FormatCatalog catalog(false);
    for (const ImageFormat& format : catalog.outputFormats) {
        SCOPED_TRACE(format.identifier);
        const auto destination = dir / ("every." + format.preferredExtension);
        convert(jobFor(source, {{rampWidth, rampHeight}}, settingsFor(format.identifier)),
                destination);
        const std::string bytes = hdrfixtures::readFile(destination);
        fixtures::Image written(
            vips_image_new_from_buffer(bytes.data(), bytes.size(), "", nullptr));
        vips_error_clear();
        if (!written || vips_image_get_width(written.get()) != rampWidth) {
            continue; // a page description, not pixels, when no rasteriser reads it back
        }
        const VipsBandFormat depth = vips_image_get_format(written.get());
        if (format.identifier == "public.jpeg-2000") {
            // Its lossy coder smears a ramp this small beyond recognition, and
            // openjpeg fails to read such a file back here; the depth is what
            // this test can check.
            EXPECT_EQ(depth, VIPS_FORMAT_USHORT);
            continue;
        }
        const double top = depth == VIPS_FORMAT_UCHAR ? 255.0 : 65535.0;
        const double heifTop = [&] {
            int bits = 0;
            return vips_image_get_typeof(written.get(), "heif-bitdepth") != 0 &&
                           vips_image_get_int(written.get(), "heif-bitdepth", &bits) == 0 &&
                           bits > 8 && bits < 16
                       ? double(((1 << bits) - 1) << (16 - bits))
                       : top;
        }();
        const auto middle = samplesAt(written.get(), rampWidth / 2, rampHeight / 2);
        const auto right = samplesAt(written.get(), rampWidth - 1, rampHeight / 2);
        ASSERT_FALSE(middle.empty());
        ASSERT_FALSE(right.empty());
        const double expectedMiddle = rampCode(rampWidth / 2) / 65535.0;
        EXPECT_NEAR(middle[0] / heifTop, expectedMiddle, 0.05);
        EXPECT_GT(right[0] / heifTop, 0.93);
    }
}

TEST(DeepSource, TransparentSixteenBitSourceFlattensOntoWhiteForJPEG) {
    TempDir dir;
    const auto source = dir / "alpha16.png";
    fixtures::save(fixtures::quadrants(40, 30, true, true).get(), source);
    const auto destination = dir / "out.jpg";
    // Shrunk while decoding, so the alpha goes through the resampler too.
    // Full quality keeps JPEG's colour blocks from smearing green leftwards.
    auto settings = settingsFor("public.jpeg", ResizeRule::maxLongEdge(20));
    settings.quality = 1.0;
    const BackendResult result = convert(jobFor(source, {{40, 30}, true}, settings), destination);
    EXPECT_EQ(result.pixelSize, PixelSize(20, 15));
    EXPECT_EQ(result.warnings, std::vector<std::string>{transparencyFlattenedWarning("JPEG")});

    const auto written = load(destination);
    ASSERT_TRUE(written);
    EXPECT_EQ(vips_image_get_format(written.get()), VIPS_FORMAT_UCHAR);
    // Left half was transparent: white. Right half: opaque green and white.
    for (const auto& [x, y] : {std::pair{2, 2}, std::pair{2, 12}}) {
        for (const double v : samplesAt(written.get(), x, y)) {
            EXPECT_GE(v, 250.0) << x << "," << y;
        }
    }
    const auto green = samplesAt(written.get(), 17, 2);
    ASSERT_EQ(green.size(), 3u);
    EXPECT_LE(green[0], 12.0);
    EXPECT_GE(green[1], 240.0);
    EXPECT_LE(green[2], 12.0);
}

TEST(DeepSource, RotatedSixteenBitSourceComesOutUprightAndDeep) {
    TempDir dir;
    const auto source = dir / "rotated16.tif";
    {
        const auto stored = fixtures::quadrants(48, 32, false, true);
        VipsImage* tagged = nullptr;
        const auto owned = fixtures::check(vips_copy(stored.get(), &tagged, nullptr), tagged);
        vips_image_set_int(owned.get(), VIPS_META_ORIENTATION, 6);
        fixtures::save(owned.get(), source);
    }
    const auto opened = corvane::platform::ImageSource::open(source);
    ASSERT_TRUE(opened);
    const auto decoded = opened->sizedUprightDecode(48);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(vips_image_get_typeof(decoded->native(), VIPS_META_ORIENTATION), 0u);

    const auto destination = dir / "out.png";
    const BackendResult result = convert(
        jobFor(source, {{32, 48}, false, false, 6}, settingsFor("public.png")), destination);
    EXPECT_EQ(result.pixelSize, PixelSize(32, 48));
    const auto written = load(destination);
    ASSERT_TRUE(written);
    EXPECT_EQ(vips_image_get_format(written.get()), VIPS_FORMAT_USHORT);
    // Turned a quarter clockwise: the stored bottom-left (blue) is now at
    // the top left, the stored top-left (red) at the top right.
    EXPECT_EQ(samplesAt(written.get(), 4, 4), (std::vector<double>{0, 0, 65535}));
    EXPECT_EQ(samplesAt(written.get(), 28, 4), (std::vector<double>{65535, 0, 0}));
}

// Damaged deep pixels fail the decode rather than arrive filled with grey,
// whether or not the decode shrinks them.
TEST(DeepSource, CutSixteenBitFileFailsToDecode) {
    TempDir dir;
    const auto file = dir / "cut16.png";
    const auto noise = [](int x, int y) {
        const double v = ((x * 7919 + y * 104729) % 65536) / 65535.0;
        return hdrfixtures::Code{v, 1.0 - v, v * v};
    };
    fixtures::save(codeImage(300, 200, noise).get(), file);
    const std::string bytes = hdrfixtures::readFile(file);
    hdrfixtures::writeFile(file, std::string_view(bytes).substr(0, bytes.size() / 2));
    const auto source = corvane::platform::ImageSource::open(file);
    ASSERT_TRUE(source);
    EXPECT_FALSE(source->sizedUprightDecode(60));
    EXPECT_FALSE(source->sizedUprightDecode(300));
}

// The number of distinct red values across the middle row of the tone
// mapped `file`.
std::size_t toneMappedLevels(const fs::path& file, int width) {
    const PreparedImage prepared =
        prepareImage(jobFor(file, {{width, 2}, false, true},
                            settingsFor("public.png", {}, MetadataPolicy::stripPrivateData,
                                        ColorPolicy::toneMapToSDR)));
    std::set<double> levels;
    for (int x = 0; x < width; ++x) {
        levels.insert(samplesAt(prepared.image.get(), x, 1)[0]);
    }
    return levels.size();
}

// A smooth PQ ramp reaches the tone mapper at 16 bits: it gives more
// distinct output levels than the same ramp cut to 8 bits beforehand.
TEST(DeepSource, ToneMapperSeesTheSourceDepth) {
    TempDir dir;
    constexpr int width = 1024;
    const auto ramp = [](bool eightBitFirst) {
        return [eightBitFirst](int x, int) {
            double v = 0.30 + 0.25 * x / (width - 1.0);
            if (eightBitFirst) {
                v = std::round(v * 255.0) / 255.0;
            }
            return hdrfixtures::Code{v, v, v};
        };
    };
    const auto pqPayload = hdrfixtures::cicpPayload(9, 16, 0, 1);
    hdrfixtures::savePNG16WithCICP(dir / "smooth.png", codeImage(width, 2, ramp(false)).get(),
                                   pqPayload);
    hdrfixtures::savePNG16WithCICP(dir / "stepped.png", codeImage(width, 2, ramp(true)).get(),
                                   pqPayload);
    const std::size_t stepped = toneMappedLevels(dir / "stepped.png", width);
    const std::size_t smooth = toneMappedLevels(dir / "smooth.png", width);
    EXPECT_LE(stepped, 66u);
    EXPECT_GT(smooth, 2 * stepped);
}

} // namespace
