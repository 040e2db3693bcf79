/*
 * Exercises the image writer end to end: each test builds pixels with the fixtures, wraps them as
 * a PixelImage, sends them through an ImageDestination built from a path and a type identifier,
 * and reads the written file back with the fixture inspectors or readPdfPageInfo. Construction is
 * where the path and identifier are checked. finalize takes the image together with an options
 * pair whose first slot is a quality and whose second is an optional metadata block. Neighbouring
 * tests cover metadata reading of bracketed file names, the quality percentage helper and the PDF
 * page reader.
 */
#include "CorvaneKit/platform/imageio/ImageDestination.h"
#include "CorvaneKit/platform/imageio/ImageLibrary.h"
#include "CorvaneKit/platform/imageio/ImageMetadata.h"
#include "CorvaneKit/platform/imageio/ImageTransforms.h"
#include "CorvaneKit/platform/imageio/PdfDocument.h"
#include "tests/imageio/ImageDestinationFixtures.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <gtest/gtest.h>

namespace {

using namespace corvane::platform;
using fixtures::TempDir;

// Takes the VipsImage out of its fixture holder so the PixelImage becomes its only owner and the
// fixture no longer frees it.
PixelImage wrap(fixtures::Image image) {
    return PixelImage::adopt(image.release());
}

// Decodes the file with the generic libvips loader and hands the result to a PixelImage, so a
// saved file can be fed back into a destination.
PixelImage loaded(const std::filesystem::path& path) {
    return PixelImage::adopt(vips_image_new_from_file(path.c_str(), nullptr));
}

TEST(ImageDestinationTest, EveryEncoderWritesAFileOfTheImageSize) {
    TempDir dir;
    // A 40 by 30 image with the transparency flag set, converted to P3, so every encoder must cope
    // with a wide-gamut profile and a transparent band.
    const PixelImage image = wrap(fixtures::inP3(fixtures::quadrants(40, 30, true).get()));
    const auto identifiers = writableImageTypeIdentifiers();
    ASSERT_FALSE(identifiers.empty());
    for (const std::string& identifier : identifiers) {
        SCOPED_TRACE(identifier);
        const auto path = dir / ("out-" + identifier);
        // Quality 0.8 and no metadata; the destination is a temporary, so finalize alone must
        // complete the file.
        ImageDestination(path, identifier).finalize(image, {0.8, std::nullopt});
        // PDF output is checked through its page count and media box rather than through the
        // raster inspector.
        if (identifier == "com.adobe.pdf") {
            const auto info = readPdfPageInfo(path);
            ASSERT_TRUE(info);
            EXPECT_EQ(info->pageCount, 1);
            EXPECT_EQ(info->width, 40);
            EXPECT_EQ(info->height, 30);
            continue;
        }
        const auto written = fixtures::inspect(path);
        EXPECT_EQ(written.width, 40);
        EXPECT_EQ(written.height, 30);
        // JPEG is the only type here expected to drop the alpha band; every other writable type
        // keeps it.
        EXPECT_EQ(written.hasAlpha, identifier != "public.jpeg");
    }
}

TEST(ImageDestinationTest, RefusesUnknownIdentifiersAndUncreatableFiles) {
    TempDir dir;
    // Runs a constructor and reports the stage of any DestinationError, or an empty optional if
    // nothing was thrown; other exceptions pass straight through.
    const auto stage = [](auto&& make) {
        try {
            make();
        } catch (const DestinationError& error) {
            return std::optional(error.stage());
        }
        return std::optional<DestinationError::Stage>();
    };
    // Identifiers are matched exactly: the upper-case spelling is refused when the destination is
    // created, before any file appears.
    EXPECT_EQ(stage([&] { ImageDestination(dir / "a.png", "public.PNG"); }),
              DestinationError::Stage::create);
    // A parent directory that does not exist also fails at create.
    EXPECT_EQ(stage([&] { ImageDestination(dir / "missing" / "a.png", "public.png"); }),
              DestinationError::Stage::create);
    // Neither refusal above leaves a file behind.
    EXPECT_FALSE(std::filesystem::exists(dir / "a.png"));

    // Something already at the path, a file or a link to one, is left as it
    // was: the destination is always a new file.
    fixtures::save(fixtures::flat(8, 8, {1, 2, 3}).get(), dir / "kept.png");
    // Recorded so the loop can tell that neither attempt, by name or through the link, truncated
    // or rewrote the target.
    const auto keptSize = std::filesystem::file_size(dir / "kept.png");
    std::filesystem::create_symlink(dir / "kept.png", dir / "link.png");
    for (const char* name : {"kept.png", "link.png"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(stage([&] { ImageDestination(dir / name, "public.png"); }),
                  DestinationError::Stage::create);
        EXPECT_EQ(std::filesystem::file_size(dir / "kept.png"), keptSize);
    }
}

// A name that looks like a file with load options ("pic.jpg[0]") is that
// file, never its neighbour "pic.jpg".
TEST(ImageMetadataTest, BracketedNamesAreReadAsTheyStand) {
    TempDir dir;
    fixtures::save(fixtures::flat(16, 12, {10, 20, 30}).get(), dir / "pic.jpg");
    fixtures::addMetadata(dir / "pic.jpg", 6);
    fixtures::save(fixtures::flat(16, 12, {10, 20, 30}).get(), dir / "plain.jpg");
    // The plain file is renamed onto the bracketed name, so the folder holds two separate JPEGs
    // whose names differ only by the suffix, and only pic.jpg carries metadata.
    std::filesystem::rename(dir / "plain.jpg", dir / "pic.jpg[0]");
    const auto neighbour = readImageMetadata(dir / "pic.jpg");
    ASSERT_TRUE(neighbour);
    // If the bracket were parsed as a load option, both reads would open pic.jpg and return equal
    // metadata.
    EXPECT_NE(readImageMetadata(dir / "pic.jpg[0]"), neighbour);
    const auto groups = readMetadataGroups(dir / "pic.jpg[0]");
    ASSERT_TRUE(groups);
    // The bracketed file was saved without metadata, so a GPS group here would mean the neighbour
    // had been read.
    EXPECT_FALSE(groups->gps);
}

TEST(ImageDestinationTest, JpegShowsWhiteWhereThereWasTransparencyAtAnyDepth) {
    TempDir dir;
    // Both an 8-bit and a 16-bit source, since flattening onto white must work at each depth.
    for (const bool deep : {false, true}) {
        SCOPED_TRACE(deep ? "16-bit" : "8-bit");
        const auto path = dir / (deep ? "deep.jpg" : "shallow.jpg");
        ImageDestination(path, "public.jpeg")
            .finalize(wrap(fixtures::quadrants(40, 40, true, deep)), {});
        // (5, 5) lies in the transparent quadrant; the JPEG must have three bands there, each
        // above 240.
        const auto transparent = fixtures::pixelAt(path, 5, 5);
        ASSERT_EQ(transparent.size(), 3u);
        for (double v : transparent) {
            EXPECT_GT(v, 240);
        }
        // (35, 5) is in the opaque green quadrant, which must come through as green.
        const auto green = fixtures::pixelAt(path, 35, 5);
        EXPECT_LT(green[0], 30);
        EXPECT_GT(green[1], 220);
    }
}

TEST(ImageDestinationTest, SixteenBitBecomesEightBitByScalingNotClipping) {
    // 51400 of 65535 is 200 of 255; a clip would give 255.
    fixtures::startVips();
    // Every sample is 51400, which is 257 × 200; scaling to 8 bits divides by 257 and gives 200
    // exactly.
    std::vector<std::uint16_t> words(4 * 4 * 3, 51400);
    VipsImage* raw = vips_image_new_from_memory_copy(words.data(), words.size() * 2, 4, 4, 3,
                                                     VIPS_FORMAT_USHORT);
    VipsImage* tagged = nullptr;
    // Tags the raw ushort data as RGB16 so the destination treats it as 16-bit colour.
    vips_copy(raw, &tagged, "interpretation", VIPS_INTERPRETATION_RGB16, nullptr);
    g_object_unref(raw);
    TempDir dir;
    // GIF holds only 8-bit samples, so writing it forces the depth conversion under test.
    ImageDestination(dir / "a.gif", "com.compuserve.gif").finalize(PixelImage::adopt(tagged), {});
    const auto pixel = fixtures::pixelAt(dir / "a.gif", 1, 1);
    ASSERT_FALSE(pixel.empty());
    // Two levels of slack around 200 leave room for the GIF palette.
    EXPECT_NEAR(pixel[0], 200, 2);
}

TEST(ImageDestinationTest, StrippedOutputKeepsOnlyOrientationSizeAndProfile) {
    TempDir dir;
    const auto source = dir / "src.jpg";
    // A P3 source with orientation 6 and the fixture metadata added, so stripping has something to
    // remove.
    fixtures::save(fixtures::inP3(fixtures::flat(32, 24, {200, 100, 50}).get()).get(), source);
    fixtures::addMetadata(source, 6);
    for (const char* identifier : {"public.jpeg", "public.png", "public.heic", "public.tiff"}) {
        SCOPED_TRACE(identifier);
        const auto path = dir / (std::string("out-") + identifier);
        // Default options carry no metadata: the output keeps an RGB ICC profile but no GPS,
        // camera make, XMP or IPTC, and no longer says orientation 6.
        ImageDestination(path, identifier).finalize(loaded(source), {});
        const auto written = fixtures::inspect(path);
        EXPECT_TRUE(written.hasIcc);
        EXPECT_EQ(written.iccSpace, cmsSigRgbData);
        EXPECT_FALSE(written.hasGps);
        EXPECT_FALSE(written.hasMake);
        EXPECT_FALSE(written.hasXmp);
        EXPECT_FALSE(written.hasIptc);
        EXPECT_NE(written.exifOrientation, std::optional(6));
    }
}

TEST(ImageDestinationTest, CarriedMetadataSaysUprightWithTheNewSize) {
    TempDir dir;
    const auto source = dir / "src.jpg";
    fixtures::save(fixtures::flat(32, 24, {10, 20, 30}).get(), source);
    fixtures::addMetadata(source, 6);
    const auto metadata = readImageMetadata(source);
    ASSERT_TRUE(metadata);
    // The pixels are scaled to 12 by 16, half the upright shape of a 32 by 24 image stored with
    // orientation 6.
    const PixelImage upright = scaleExact(loaded(source), 12, 16);
    // Rewrites the source metadata for that output; the loop expects orientation 1 in EXIF and
    // XMP, EXIF pixel sizes of 12 and 16, and GPS and make kept.
    const auto carried = metadataForUprightOutput(*metadata, 12, 16);
    for (const char* identifier : {"public.jpeg", "public.png"}) {
        SCOPED_TRACE(identifier);
        const auto path = dir / (std::string("out-") + identifier);
        ImageDestination(path, identifier).finalize(upright, {std::nullopt, carried});
        const auto written = fixtures::inspect(path);
        EXPECT_TRUE(written.hasGps);
        EXPECT_TRUE(written.hasMake);
        EXPECT_EQ(written.exifOrientation, std::optional(1));
        EXPECT_EQ(written.xmpOrientation, std::optional<std::string>("1"));
        EXPECT_EQ(written.exifPixelX, std::optional(12L));
        EXPECT_EQ(written.exifPixelY, std::optional(16L));
    }
    const auto jpeg = fixtures::inspect(dir / "out-public.jpeg");
    // IPTC is checked for the JPEG only.
    EXPECT_TRUE(jpeg.hasIptc);
}

TEST(ImageDestinationTest, CmykPixelsAreWrittenAsRgbWithAnRgbProfile) {
    TempDir dir;
    VipsImage* cmyk = nullptr;
    auto rgb = fixtures::flat(16, 16, {200, 30, 30});
    // Converts an sRGB red to CMYK with the libvips built-in CMYK profile, giving four-band input.
    ASSERT_EQ(vips_icc_transform(rgb.get(), &cmyk, "cmyk", "input_profile", "srgb", nullptr), 0);
    const auto path = dir / "a.heic";
    ImageDestination(path, "public.heic").finalize(PixelImage::adopt(cmyk), {});
    const auto written = fixtures::inspect(path);
    // The HEIC comes out with three bands and an RGB profile, and the centre pixel stays red: high
    // first channel, low second.
    EXPECT_EQ(written.bands, 3);
    EXPECT_EQ(written.iccSpace, cmsSigRgbData);
    const auto pixel = fixtures::pixelAt(path, 8, 8);
    EXPECT_GT(pixel[0], 150);
    EXPECT_LT(pixel[1], 90);
}

TEST(ImageDestinationTest, EncoderQualityIsAPercentageBetweenOneAndAHundred) {
    // The fraction is rounded to a percentage and held at 1 or more: 0.999 gives 99.9, rounded to
    // 100; 0.005 and 0.0 both end at 1; 0.825 gives 83.
    EXPECT_EQ(encoderQuality(0.8), 80);
    EXPECT_EQ(encoderQuality(0.999), 100);
    EXPECT_EQ(encoderQuality(0.0), 1);
    EXPECT_EQ(encoderQuality(0.005), 1);
    EXPECT_EQ(encoderQuality(0.825), 83);
}

TEST(PdfDocumentTest, ReadsPageCountAndMediaBox) {
    TempDir dir;
    // A 120 by 80 image written at quality 0.8 must yield one page whose media box matches the
    // pixel size.
    writeSinglePagePdf(dir / "a.pdf", wrap(fixtures::quadrants(120, 80)), 0.8);
    const auto written = readPdfPageInfo(dir / "a.pdf");
    ASSERT_TRUE(written);
    EXPECT_EQ(written->pageCount, 1);
    EXPECT_EQ(written->width, 120);
    EXPECT_EQ(written->height, 80);

    // A 100 by 50 cairo PDF with two empty pages checks that the count is read from the document,
    // not assumed.
    cairo_surface_t* twoPages = cairo_pdf_surface_create((dir / "b.pdf").c_str(), 100, 50);
    cairo_t* cr = cairo_create(twoPages);
    cairo_show_page(cr);
    cairo_show_page(cr);
    cairo_destroy(cr);
    cairo_surface_destroy(twoPages);
    const auto two = readPdfPageInfo(dir / "b.pdf");
    ASSERT_TRUE(two);
    EXPECT_EQ(two->pageCount, 2);

    // A file named .pdf that holds plain text must give an empty result.
    std::FILE* text = std::fopen((dir / "c.pdf").c_str(), "w");
    std::fputs("not a pdf", text);
    std::fclose(text);
    EXPECT_FALSE(readPdfPageInfo(dir / "c.pdf"));
}

} // namespace
