#include "CorvaneKit/image/ImageInspector.h"
#include "CorvaneKit/image/ImagePreparation.h"
#include "CorvaneKit/platform/imageio/ToneMapper.h"
#include "tests/image/PreparationFixtures.h"
#include "tests/imageio/HDRFixtures.h"

#include <gtest/gtest.h>

namespace {

using namespace hdrfixtures;
using namespace corvane;
using preparation::jobFor;
using preparation::settingsFor;

// Reference white (203 cd/m²) in each signal, grey.
const double pqWhite = platform::nitsToPQ(platform::referenceWhiteNits);
constexpr double hlgWhite = 0.75;

PreparedImage prepare(const fs::path& file, ColorPolicy policy) {
    const ImageDescriptor descriptor = ImageInspector::inspect(file);
    return prepareImage(
        jobFor(file, {descriptor.pixelSize, descriptor.hasAlpha, descriptor.isHDR},
               settingsFor("public.png", {}, MetadataPolicy::stripPrivateData, policy)));
}

std::vector<double> centre(const PreparedImage& prepared) {
    return samplesAt(prepared.image.get(), prepared.image.width() / 2, prepared.image.height() / 2);
}

const std::vector<std::string> hdrWarning{std::string(hdrToneMappingWarning)};

TEST(HDRPreparation, HDRSourcesComeOutAsSDRWithReferenceWhiteNearWhite) {
    fixtures::TempDir dir;
    saveHeif10(dir / "pq.avif", heif_compression_AV1, {9, 16, 9, 1}, 16, 16,
               uniform({pqWhite, pqWhite, pqWhite}));
    saveHeif10(dir / "hlg.heic", heif_compression_HEVC, {9, 18, 9, 1}, 16, 16,
               uniform({hlgWhite, hlgWhite, hlgWhite}));
    savePNG16WithCICP(dir / "pq.png", codeImage(16, 16, uniform({pqWhite, pqWhite, pqWhite})).get(),
                      cicpPayload(9, 16, 0, 1));

    struct Case {
        const char* name;
        ColorPolicy policy;
    };
    // convertToSRGB draws into sRGB, which for PQ and HLG means tone
    // mapping; preserving appearance cannot keep the signal, so it tone-maps.
    for (const Case c :
         {Case{"pq.avif", ColorPolicy::toneMapToSDR}, Case{"hlg.heic", ColorPolicy::toneMapToSDR},
          Case{"pq.png", ColorPolicy::toneMapToSDR}, Case{"pq.avif", ColorPolicy::convertToSRGB},
          Case{"pq.png", ColorPolicy::preserveAppearance}}) {
        SCOPED_TRACE(testing::Message() << c.name << " " << static_cast<int>(c.policy));
        const PreparedImage prepared = prepare(dir / c.name, c.policy);
        EXPECT_EQ(prepared.warnings,
                  c.policy == ColorPolicy::convertToSRGB ? std::vector<std::string>{} : hdrWarning);
        // Deep sources stay deep through the decode; the scale is read from
        // the result.
        const double top = prepared.image.bitsPerComponent() == 16 ? 65535.0 : 255.0;
        const auto pixel = centre(prepared);
        ASSERT_EQ(pixel.size(), 3u) << testing::PrintToString(pixel);
        // Untouched PQ white would sit at 58 % of full scale, HLG at 75 %.
        EXPECT_GT(pixel[0] / top, 0.85);
        EXPECT_LT(pixel[0] / top, 0.95);
        EXPECT_NEAR(pixel[0] / top, pixel[1] / top, 0.01);
        EXPECT_NEAR(pixel[1] / top, pixel[2] / top, 0.01);
        EXPECT_TRUE(prepared.image.iccProfile());
    }
}

TEST(HDRPreparation, SDRSourcesPassThroughUnchanged) {
    fixtures::TempDir dir;
    const auto jpeg = dir / "sdr.jpg";
    fixtures::save(fixtures::flat(16, 16, {200, 120, 40}).get(), jpeg);
    ASSERT_FALSE(ImageInspector::inspect(jpeg).isHDR);

    const PreparedImage kept = prepare(jpeg, ColorPolicy::preserveAppearance);
    const PreparedImage toneMapped = prepare(jpeg, ColorPolicy::toneMapToSDR);
    EXPECT_TRUE(toneMapped.warnings.empty());
    EXPECT_EQ(centre(toneMapped), centre(kept));
    EXPECT_EQ(toneMapped.image.iccProfile(), kept.image.iccProfile());

    // A picture flagged HDR for a gain map has an SDR base image: it is
    // redrawn into sRGB, never run through the PQ/HLG curve.
    const ImageDescriptor descriptor = ImageInspector::inspect(jpeg);
    const PreparedImage gainMapped =
        prepareImage(jobFor(jpeg, {descriptor.pixelSize, false, true},
                            settingsFor("public.png", {}, MetadataPolicy::stripPrivateData,
                                        ColorPolicy::toneMapToSDR)));
    EXPECT_EQ(gainMapped.warnings, hdrWarning);
    const auto base = centre(kept);
    const auto redrawn = centre(gainMapped);
    for (std::size_t c = 0; c < 3; ++c) {
        EXPECT_NEAR(redrawn[c], base[c], 2) << c;
    }
}

} // namespace
