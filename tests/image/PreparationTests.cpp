/*
 * Tests prepareImage and decodeMaxPixelSize, which turn a resolved job into a decoded, upright,
 * cropped, resized and colour-handled image with its output properties and warnings. Each test
 * saves a synthetic fixture and builds a job with the PreparationFixtures helpers. It then checks
 * sizes, sample pixels, warnings, properties or the error case thrown. Some tests also write the
 * result through ImageDestination to check what reaches the file.
 */
#include "CorvaneKit/image/ImagePreparation.h"
#include "CorvaneKit/platform/imageio/ImageDestination.h"
#include "tests/image/PreparationFixtures.h"

#include <gtest/gtest.h>

namespace {

using namespace preparation;
using fixtures::TempDir;

// Pixel value of a prepared image, band by band.
std::vector<double> pixelOf(const PreparedImage& prepared, int x, int y) {
    // One pixel as band values, e.g. {R, G, B} for an opaque RGB image.
    return fixtures::pointOf(prepared.image.get(), x, y);
}

TEST(PreparationTest, DecodeSizeReachesTheTargetAndNeverExceedsTheSource) {
    struct Case {
        const char* name;
        PixelSize base;
        PixelSize target;
        std::int64_t expected;
    };
    const PixelSize source(4000, 3000);
    // The expectations follow source width × target / base, capped at the source. For the central
    // half, 4000 × 1000 / 2000 = 2000. Upscaling by 200 % gives 8000, capped to 4000. A 1 × 1 base
    // to a 1 × 1 target gives 4000.
    const Case cases[] = {
        {"original", source, source, 4000},
        {"maxWidth 1000", source, {1000, 750}, 1000},
        {"central half, maxWidth 1000", {2000, 1500}, {1000, 750}, 2000},
        {"percentage 200 with upscaling", source, {8000, 6000}, 4000},
        {"tiny crop stays within the source", {1, 1}, {1, 1}, 4000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decodeMaxPixelSize(source, c.base, c.target), c.expected);
    }
}

TEST(PreparationTest, SizesFollowTheRuleAndTheCrop) {
    TempDir dir;
    const auto source = dir / "big.jpg";
    fixtures::save(fixtures::quadrants(400, 300).get(), source);
    const SourceFacts facts{{400, 300}};
    struct Case {
        const char* name;
        ResizeRule rule;
        bool upscale;
        std::optional<CropRegion> crop;
        PixelSize expected;
    };
    // The central-half crop is 200 × 150 before maxWidth 100 takes it to 100 × 75. fitWithin 50 ×
    // 50 scales 400 × 300 by 1/8 to 50 × 37.5, which rounds to 38. Percentage 200 reaches 800 ×
    // 600 only because allowUpscaling is set.
    const Case cases[] = {
        {"original", ResizeRule::original(), false, std::nullopt, {400, 300}},
        {"maxWidth", ResizeRule::maxWidth(100), false, std::nullopt, {100, 75}},
        {"central half",
         ResizeRule::maxWidth(100),
         false,
         CropRegion(0.25, 0.25, 0.5, 0.5),
         {100, 75}},
        {"upscaled", ResizeRule::percentage(200), true, std::nullopt, {800, 600}},
        {"box with another aspect", ResizeRule::fitWithin({50, 50}), false, std::nullopt, {50, 38}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto settings = settingsFor("public.png", c.rule);
        settings.allowUpscaling = c.upscale;
        const PreparedImage prepared = prepareImage(jobFor(source, facts, settings, c.crop));
        EXPECT_EQ(prepared.pixelSize, c.expected);
        EXPECT_EQ(prepared.image.width(), c.expected.width);
        EXPECT_EQ(prepared.image.height(), c.expected.height);
        EXPECT_TRUE(prepared.warnings.empty());
    }
}

TEST(PreparationTest, OrientationSixIsDecodedUprightAndCroppedInUprightCoordinates) {
    TempDir dir;
    const auto source = dir / "portrait.jpg";
    // Stored landscape: red top-left, green top-right, blue bottom-left.
    // Turned upright (90 degrees clockwise) blue is top-left, red top-right.
    fixtures::save(fixtures::quadrants(40, 30).get(), source);
    fixtures::addMetadata(source, 6);
    // The facts give the upright size 30 × 40 and orientation 6, the same value that was written
    // into the file's metadata.
    const SourceFacts facts{{30, 40}, false, false, 6};

    const PreparedImage whole = prepareImage(jobFor(source, facts, settingsFor("public.png")));
    EXPECT_EQ(whole.pixelSize, PixelSize(30, 40));
    // The pixels are already turned upright, so the output orientation is reset to 1 and a viewer
    // will not rotate them a second time.
    EXPECT_EQ(whole.properties.orientation, 1);
    EXPECT_GT(pixelOf(whole, 22, 8)[0], 200); // red, top-right

    // The crop is read in upright coordinates: the top-left quarter is 15 × 20 and blue, although
    // the stored file's top-left is red.
    const PreparedImage corner =
        prepareImage(jobFor(source, facts, settingsFor("public.png"), CropRegion(0, 0, 0.5, 0.5)));
    EXPECT_EQ(corner.pixelSize, PixelSize(15, 20));
    const auto blue = pixelOf(corner, 7, 10);
    EXPECT_LT(blue[0], 60);
    EXPECT_GT(blue[2], 200);
}

TEST(PreparationTest, TransparencyIsFlattenedOnlyForFormatsWithoutAlpha) {
    TempDir dir;
    const auto source = dir / "alpha.png";
    fixtures::save(fixtures::quadrants(40, 40, true).get(), source);
    const SourceFacts facts{{40, 40}, true};

    // JPEG has no alpha, so transparent pixels become white and exactly one warning is given; (5,
    // 5) lies in the transparent left half.
    const PreparedImage jpeg = prepareImage(jobFor(source, facts, settingsFor("public.jpeg")));
    ASSERT_EQ(jpeg.warnings,
              std::vector<std::string>{"Transparency was flattened onto white for JPEG output."});
    EXPECT_FALSE(jpeg.image.hasAlpha());
    EXPECT_EQ(pixelOf(jpeg, 5, 5), (std::vector<double>{255, 255, 255}));

    // HEIC can store alpha, so nothing is flattened and no warning is given.
    const PreparedImage heic = prepareImage(jobFor(source, facts, settingsFor("public.heic")));
    EXPECT_TRUE(heic.warnings.empty());
    EXPECT_TRUE(heic.image.hasAlpha());

    const auto opaque = dir / "opaque.png";
    fixtures::save(fixtures::quadrants(40, 40).get(), opaque);
    const PreparedImage plain =
        prepareImage(jobFor(opaque, {{40, 40}}, settingsFor("public.jpeg")));
    EXPECT_TRUE(plain.warnings.empty());

    // GIF's loader delivers alpha for opaque pictures too: nothing is
    // flattened that a viewer could see, so there is nothing to warn about.
    const auto gif = dir / "opaque.gif";
    fixtures::save(fixtures::quadrants(40, 40).get(), gif);
    // Here the facts claim alpha: it is dropped, and no warning is given.
    const PreparedImage fromGif =
        prepareImage(jobFor(gif, {{40, 40}, true}, settingsFor("public.jpeg")));
    EXPECT_TRUE(fromGif.warnings.empty());
    EXPECT_FALSE(fromGif.image.hasAlpha());
}

TEST(PreparationTest, SixteenBitTransparencyBecomesWhiteAndKeepsItsColours) {
    TempDir dir;
    const auto source = dir / "deep.png";
    fixtures::save(fixtures::quadrants(40, 40, true, true).get(), source);
    const PreparedImage prepared =
        prepareImage(jobFor(source, {{40, 40}, true}, settingsFor("public.jpeg")));
    // The 16-bit source is reduced to 8 bits. The transparent half reads pure white and the opaque
    // green quadrant reads 0, 255, 0 on the 8-bit scale.
    EXPECT_EQ(prepared.image.bitsPerComponent(), 8);
    EXPECT_EQ(pixelOf(prepared, 5, 5), (std::vector<double>{255, 255, 255}));
    EXPECT_EQ(pixelOf(prepared, 30, 5), (std::vector<double>{0, 255, 0}));
}

TEST(PreparationTest, ColourPolicies) {
    TempDir dir;
    const auto source = dir / "p3.png";
    fixtures::save(fixtures::inP3(fixtures::flat(16, 16, {200, 60, 40}).get()).get(), source);
    const auto job = [&](ColorPolicy policy, bool hdr) {
        return jobFor(source, {{16, 16}, false, hdr},
                      settingsFor("public.png", {}, MetadataPolicy::preserveWhenSupported, policy));
    };
    // The reference result: preserveAppearance leaves the P3 profile and the decoded pixels as
    // they are.
    const auto original = prepareImage(job(ColorPolicy::preserveAppearance, false));

    // Tone mapping a source not flagged as HDR changes nothing: same profile, same pixels and no
    // warning.
    const auto sdr = prepareImage(job(ColorPolicy::toneMapToSDR, false));
    EXPECT_TRUE(sdr.warnings.empty());
    EXPECT_EQ(sdr.image.iccProfile(), original.image.iccProfile());
    EXPECT_EQ(pixelOf(sdr, 8, 8), pixelOf(original, 8, 8));

    // The same pixels flagged as HDR produce exactly one warning, the hdrToneMappingWarning text.
    const auto hdr = prepareImage(job(ColorPolicy::toneMapToSDR, true));
    EXPECT_EQ(hdr.warnings, std::vector<std::string>{std::string(hdrToneMappingWarning)});

    const auto srgb = prepareImage(job(ColorPolicy::convertToSRGB, false));
    EXPECT_TRUE(srgb.warnings.empty());
    // The profile is checked in a written file, whose embedded profile description must mention
    // sRGB. Red and green must each stay within 3 of 200 and 60.
    platform::ImageDestination(dir / "srgb.png", "public.png").finalize(srgb.image, {});
    EXPECT_NE(profileDescription(dir / "srgb.png").find("sRGB"), std::string::npos);
    const auto converted = pixelOf(srgb, 8, 8);
    EXPECT_NEAR(converted[0], 200, 3);
    EXPECT_NEAR(converted[1], 60, 3);
}

TEST(PreparationTest, MetadataPolicies) {
    TempDir dir;
    const auto source = dir / "tagged.jpg";
    fixtures::save(fixtures::inP3(fixtures::flat(40, 30, {90, 90, 90}).get()).get(), source);
    fixtures::addMetadata(source, 6);
    const SourceFacts facts{{30, 40}, false, false, 6};

    // Stripping leaves exactly three entries: orientation 1 and the size 15 × 20 (30 × 40 upright,
    // long edge brought to 20). It keeps no profile name or groups and no metadata to copy.
    const auto stripped = prepareImage(jobFor(
        source, facts,
        settingsFor("public.jpeg", ResizeRule::maxLongEdge(20), MetadataPolicy::stripPrivateData)));
    EXPECT_EQ(stripped.properties.entryCount(), 3u);
    EXPECT_EQ(stripped.properties, (OutputProperties{1, 15, 20, std::nullopt, {}}));
    EXPECT_FALSE(stripped.metadata);

    // Preserving keeps GPS and the profile name but rewrites orientation and size. The written
    // file must carry orientation 1 in both EXIF and XMP, and 15 × 20 in EXIF.
    const auto kept = prepareImage(
        jobFor(source, facts, settingsFor("public.jpeg", ResizeRule::maxLongEdge(20))));
    EXPECT_EQ(kept.properties.orientation, 1);
    EXPECT_EQ(kept.properties.pixelWidth, 15);
    EXPECT_TRUE(kept.properties.groups.gps);
    EXPECT_TRUE(kept.properties.profileName);
    ASSERT_TRUE(kept.metadata);
    platform::ImageDestination(dir / "kept.jpg", "public.jpeg")
        .finalize(kept.image, {std::nullopt, kept.metadata});
    const auto written = fixtures::inspect(dir / "kept.jpg");
    EXPECT_TRUE(written.hasGps);
    EXPECT_EQ(written.exifOrientation, std::optional(1));
    EXPECT_EQ(written.xmpOrientation, std::optional<std::string>("1"));
    EXPECT_EQ(written.exifPixelX, std::optional(15L));
    EXPECT_EQ(written.exifPixelY, std::optional(20L));
}

TEST(PreparationTest, BadInputFailsWithTheSourceNamed) {
    TempDir dir;
    const SourceFacts facts{{64, 48}};

    // An absurd target is refused before anything is decoded: the source
    // here is not even an image.
    const auto text = dir / "notes.jpg";
    std::FILE* file = std::fopen(text.c_str(), "w");
    std::fputs("not an image", file);
    std::fclose(file);
    // 200000 % of 64 × 48 would be 128000 × 96000. This is refused as invalidDimensions from the
    // facts alone, before the text file would fail to decode.
    auto huge = settingsFor("public.png", ResizeRule::percentage(200000));
    huge.allowUpscaling = true;
    EXPECT_EQ(errorCase([&] { prepareImage(jobFor(text, facts, huge)); }),
              CorvaneError::Case::invalidDimensions);

    // The same text with a normal target reaches decoding and fails there; a missing path fails
    // earlier, with cannotCreateSource.
    EXPECT_EQ(errorCase([&] { prepareImage(jobFor(text, facts, settingsFor("public.png"))); }),
              CorvaneError::Case::cannotDecode);
    EXPECT_EQ(errorCase([&] {
                  prepareImage(jobFor(dir / "missing.jpg", facts, settingsFor("public.png")));
              }),
              CorvaneError::Case::cannotCreateSource);
}

// libvips decodes the missing part of a cut file as grey unless its loaders
// are told to fail on truncation.
TEST(PreparationTest, TruncatedSourceFailsToDecode) {
    TempDir dir;
    const auto cut = dir / "cut.png";
    fixtures::save(fixtures::quadrants(64, 48).get(), cut);
    // The file is cut to half its bytes, keeping its start but losing the rest of the image data.
    // Preparation must report cannotDecode rather than fill in the missing part.
    std::filesystem::resize_file(cut, std::filesystem::file_size(cut) / 2);
    EXPECT_EQ(errorCase([&] {
                  prepareImage(jobFor(cut, {{64, 48}}, settingsFor("public.png")));
              }),
              CorvaneError::Case::cannotDecode);
}

} // namespace
