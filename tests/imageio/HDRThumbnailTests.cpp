#include "CorvaneKit/image/ImageInspector.h"
#include "CorvaneKit/image/ImagePreparation.h"
#include "CorvaneKit/platform/imageio/ToneMapper.h"
#include "tests/imageio/HDRFixtures.h"

#include <gtest/gtest.h>

namespace {

using namespace hdrfixtures;
using namespace corvane;

constexpr std::int64_t thumbnailSide = 16;

// The centre pixel of a thumbnail PNG, 8-bit samples.
std::vector<double> thumbnailCentre(const fs::path& file) {
    const platform::Data png = ImageInspector::thumbnail(file, thumbnailSide);
    const fixtures::Image image(vips_image_new_from_buffer(png.data(), png.size(), "", nullptr));
    if (!image) {
        ADD_FAILURE() << vips_error_buffer();
        return {};
    }
    EXPECT_EQ(vips_image_get_format(image.get()), VIPS_FORMAT_UCHAR);
    return samplesAt(image.get(), image->Xsize / 2, image->Ysize / 2);
}

// What a conversion to SDR writes for the same decode, scaled to 8 bits.
std::vector<double> convertedCentre(const fs::path& file) {
    const auto source = platform::ImageSource::open(file);
    const auto decoded = source->sizedUprightDecode(thumbnailSide);
    const platform::PixelImage mapped =
        toneMapToSDR(platform::PixelImage::retain(decoded->native()), file);
    const double scale = mapped.bitsPerComponent() == 16 ? 255.0 / 65535.0 : 1.0;
    auto pixel = samplesAt(mapped.get(), mapped.width() / 2, mapped.height() / 2);
    for (double& sample : pixel) {
        sample *= scale;
    }
    return pixel;
}

// A PQ or HLG picture of reference-white grey must preview near sRGB white,
// as the conversion to SDR writes it, not as its raw code value (about 148
// for PQ, 191 for HLG).
TEST(HDRThumbnail, PQAndHLGSourcesPreviewTheirToneMappedPixels) {
    const double pqWhite = platform::nitsToPQ(platform::referenceWhiteNits);
    constexpr double hlgWhite = 0.75;
    const Painter pqGrey = uniform({pqWhite, pqWhite, pqWhite});
    fixtures::TempDir dir;
    saveHeif10(dir / "pq.avif", heif_compression_AV1, {9, 16, 9, 1}, 32, 32, pqGrey);
    saveHeif10(dir / "hlg.heic", heif_compression_HEVC, {9, 18, 9, 1}, 32, 32,
               uniform({hlgWhite, hlgWhite, hlgWhite}));
    savePNG16WithCICP(dir / "pq-cicp.png", codeImage(32, 32, pqGrey).get(),
                      cicpPayload(9, 16, 0, 1));
    {
        const fixtures::Image tagged = codeImage(32, 32, pqGrey);
        const std::string profile = profileWithCICP(9, 16, 0, 1);
        vips_image_set_blob_copy(tagged.get(), VIPS_META_ICC_NAME, profile.data(), profile.size());
        fixtures::save(tagged.get(), dir / "pq-icc.png");
    }
    // A profile that says PQ only through its tone curves, with no cicp tag.
    {
        const fixtures::Image tagged = codeImage(32, 32, pqGrey);
        const std::string profile =
            profileWithCurves([](double x) { return platform::pqToNits(x); });
        vips_image_set_blob_copy(tagged.get(), VIPS_META_ICC_NAME, profile.data(), profile.size());
        fixtures::save(tagged.get(), dir / "pq-curves.png");
    }

    for (const char* name : {"pq.avif", "hlg.heic", "pq-cicp.png", "pq-icc.png", "pq-curves.png"}) {
        SCOPED_TRACE(name);
        const auto pixel = thumbnailCentre(dir / name);
        ASSERT_EQ(pixel.size(), 3u) << testing::PrintToString(pixel);
        EXPECT_GT(pixel[0], 0.85 * 255);
        EXPECT_LT(pixel[0], 0.95 * 255);
        EXPECT_NEAR(pixel[0], pixel[1], 2);
        EXPECT_NEAR(pixel[1], pixel[2], 2);
        const auto converted = convertedCentre(dir / name);
        ASSERT_EQ(converted.size(), 3u);
        for (std::size_t c = 0; c < 3; ++c) {
            EXPECT_NEAR(pixel[c], converted[c], 1.0) << "component " << c;
        }
    }
}

// Sources without a PQ or HLG transfer keep the plain decode, byte for byte:
// a profile other than sRGB is not redrawn, and a gain-map picture's base
// image is SDR already.
TEST(HDRThumbnail, OtherSourcesKeepThePlainDecode) {
    fixtures::TempDir dir;
    const fixtures::Image colour = fixtures::flat(32, 24, {200, 120, 40});
    fixtures::save(colour.get(), dir / "sdr.jpg");
    fixtures::save(fixtures::inP3(colour.get()).get(), dir / "p3.jpg");
    {
        VipsImage* copied = nullptr;
        const fixtures::Image marked =
            fixtures::check(vips_copy(colour.get(), &copied, nullptr), copied);
        const std::string xmp =
            R"(<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">)"
            R"(<rdf:Description xmlns:hdrgm="http://ns.adobe.com/hdr-gain-map/1.0/" hdrgm:Version="1.0"/>)"
            R"(</rdf:RDF></x:xmpmeta>)";
        vips_image_set_blob_copy(marked.get(), VIPS_META_XMP_NAME, xmp.data(), xmp.size());
        fixtures::save(marked.get(), dir / "gainmap.jpg");
    }
    ASSERT_TRUE(ImageInspector::inspect(dir / "gainmap.jpg").isHDR);

    for (const char* name : {"sdr.jpg", "p3.jpg", "gainmap.jpg"}) {
        SCOPED_TRACE(name);
        const auto source = platform::ImageSource::open(dir / name);
        ASSERT_TRUE(source);
        const auto plain = source->sizedUprightDecode(thumbnailSide)->encodePNG();
        ASSERT_TRUE(plain);
        EXPECT_EQ(ImageInspector::thumbnail(dir / name, thumbnailSide), *plain);
    }
}

} // namespace
