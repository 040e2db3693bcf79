/*
 * Tests the value records of the image pipeline and their JSON coding. PixelSize and CropRegion
 * clamp in their constructors, but decoding keeps the values exactly as read.
 * ResolvedConversionJob drops any crop that counts as the whole image. ImageDescriptor and
 * ImageFormat leave absent optional keys out when encoding. Decoding goes through js::decode,
 * which throws platform::DecodingError carrying the path of the key that failed.
 */
#include "CorvaneKit/core/ImageDescriptor.h"
#include "CorvaneKit/core/ImportedAsset.h"
#include "CorvaneKit/core/PixelSize.h"
#include "CorvaneKit/image/CropRegion.h"
#include "CorvaneKit/image/ImageFormat.h"
#include "CorvaneKit/image/ResolvedConversionJob.h"
#include "CorvaneKit/platform/foundation/JsonCoding.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace corvane {
namespace {

namespace js = platform::json;
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

TEST(PixelSize, ConstructorRaisesSidesBelowOneButJsonKeepsThem) {
    // Any side below one is raised to one, so (0, -7) equals (1, 1).
    EXPECT_EQ(PixelSize(0, -7), PixelSize(1, 1));
    const PixelSize tall(1, 5000);
    EXPECT_EQ(tall.width, 1);
    EXPECT_EQ(tall.height, 5000);
    EXPECT_EQ(tall.pixelCount(), 5000);
    EXPECT_EQ(tall.longestSide(), 5000);

    // Decoding bypasses the constructor, so a zero width survives.
    const auto read = js::decode<PixelSize>(R"({"width": 0, "height": 10})");
    EXPECT_EQ(read.width, 0);
    EXPECT_EQ(read.height, 10);
    // Keys come out in alphabetical order, height before width.
    EXPECT_EQ(js::encode(PixelSize(1920, 1080)), R"({"height":1080,"width":1920})");
    // A fractional side is a decoding error; it is not rounded.
    EXPECT_THROW(js::decode<PixelSize>(R"({"width": 1.5, "height": 10})"), platform::DecodingError);
}

struct ClampCase {
    double x, y, width, height;
    double expectedX, expectedY, expectedWidth, expectedHeight;
};

TEST(CropRegion, ConstructorClampsSizesThenMovesOriginInside) {
    // Sizes are clamped first, into [0.001, 1], and NaN goes to the minimum. Then each origin
    // value is clamped into [0, 1 - size], and NaN goes to 0. In the last row, width inf becomes 1
    // and height -inf becomes 0.001. Then x NaN becomes 0, and y 2 becomes 1 - 0.001 = 0.999.
    const ClampCase cases[] = {
        {0.9, 0, 0.5, 1, 0.5, 0, 0.5, 1}, // moves left, keeps its width
        {-0.2, nan, 0, 2, 0, 0, 0.001, 1},
        {0, 0, nan, 0.0005, 0, 0, 0.001, 0.001},
        {0.25, 0.5, 0.5, 0.25, 0.25, 0.5, 0.5, 0.25}, // already valid: unchanged
        {inf, -inf, 0.5, 0.5, 0.5, 0, 0.5, 0.5},
        {nan, 2, inf, -inf, 0, 0.999, 1, 0.001},
    };
    for (const auto& c : cases) {
        const CropRegion region(c.x, c.y, c.width, c.height);
        SCOPED_TRACE(testing::Message() << c.x << " " << c.y << " " << c.width << " " << c.height);
        EXPECT_DOUBLE_EQ(region.x(), c.expectedX);
        EXPECT_DOUBLE_EQ(region.y(), c.expectedY);
        EXPECT_DOUBLE_EQ(region.width(), c.expectedWidth);
        EXPECT_DOUBLE_EQ(region.height(), c.expectedHeight);
    }
}

ResolvedConversionJob jobWithCrop(std::optional<CropRegion> crop) {
    return ResolvedConversionJob(platform::Uuid::random(), ImportedAsset{}, "/out/a.png",
                                 ConversionSettings{}, crop);
}

TEST(CropRegion, WholeImageTestIsStrictAndJobsDropWholeImageCrops) {
    const CropRegion nearlyFull(0.00005, 0, 0.99995, 1);
    // Read, not constructed: the constructor would move x to 1 - 0.9999, which
    // in doubles is just below 0.0001, and 1 - 0.9999 is below 0.0001 too, so
    // the constructed region (0.0001, 0, 0.9999, 1) counts as full.
    const auto justInside =
        js::decode<CropRegion>(R"({"x": 0.0001, "y": 0, "width": 0.9999, "height": 1})");
    // isFull accepts an x offset of 0.00005 but not the decoded 0.0001.
    EXPECT_TRUE(nearlyFull.isFull());
    EXPECT_FALSE(justInside.isFull());
    EXPECT_TRUE(CropRegion(0.0001, 0, 0.9999, 1).isFull());
    // A y offset of 0.0002 is outside the tolerance.
    EXPECT_FALSE(CropRegion(0, 0.0002, 1, 0.9998).isFull());
    // isFull tolerates a small offset, but equality compares the stored values exactly.
    EXPECT_NE(nearlyFull, CropRegion::full());

    // The job stores no crop when the region counts as full. This holds whether the region is
    // given at construction or later through withCropRegion.
    EXPECT_EQ(jobWithCrop(nearlyFull).cropRegion(), std::nullopt);
    EXPECT_EQ(jobWithCrop(CropRegion::full()).cropRegion(), std::nullopt);
    // A region just outside the tolerance is kept exactly as given.
    EXPECT_EQ(jobWithCrop(justInside).cropRegion(), justInside);
    const auto later = jobWithCrop(std::nullopt).withCropRegion(nearlyFull);
    EXPECT_EQ(later.cropRegion(), std::nullopt);
    EXPECT_EQ(later.withCropRegion(justInside).cropRegion(), justInside);
}

TEST(CropRegion, JsonReadsWithoutClamping) {
    EXPECT_EQ(js::decode<CropRegion>(R"({"x": 0, "y": 0, "width": 1, "height": 1})"),
              CropRegion::full());
    const auto over = js::decode<CropRegion>(R"({"x": 0, "y": 0, "width": 1, "height": 1.00001})");
    EXPECT_NE(over, CropRegion::full());
    // A height slightly above 1 still counts as full, though it does not equal full().
    EXPECT_TRUE(over.isFull());
    EXPECT_DOUBLE_EQ(over.height(), 1.00001);

    // Out-of-range values stay exactly as read, because decoding skips the constructor's clamping.
    const auto raw = js::decode<CropRegion>(R"({"x": -3, "y": 0.5, "width": 0, "height": 7})");
    EXPECT_EQ(raw.x(), -3);
    EXPECT_EQ(raw.width(), 0);
    const CropRegion region(0.1, 0.2, 0.5, 0.5);
    EXPECT_EQ(js::decode<CropRegion>(js::encode(region)), region);
    EXPECT_THROW(js::decode<CropRegion>(R"({"x": 0, "y": 0, "width": 1})"),
                 platform::DecodingError);
}

TEST(ImageDescriptor, OptionalNamesAreLeftOutAndNullReadsAsAbsent) {
    // The unknown key is ignored, and a null optional reads as absent.
    const auto read = js::decode<ImageDescriptor>(
        R"({"pixelSize": {"width": 4000, "height": 3000}, "frameCount": 1, "bitDepth": 8,
            "hasAlpha": false, "isHDR": false, "colorProfileName": null, "fileSize": 123456,
            "orientation": 6, "unknown": [1, 2]})");
    EXPECT_EQ(read.pixelSize, PixelSize(4000, 3000));
    EXPECT_EQ(read.orientation, 6);
    EXPECT_EQ(read.colorProfileName, std::nullopt);
    EXPECT_EQ(read.typeIdentifier, std::nullopt);

    // Encoding leaves absent optionals out rather than writing null, and the result decodes back
    // to an equal descriptor.
    const auto written = nlohmann::json(read);
    EXPECT_FALSE(written.contains("colorProfileName"));
    EXPECT_FALSE(written.contains("typeIdentifier"));
    EXPECT_EQ(written.get<ImageDescriptor>(), read);

    ImageDescriptor named = read;
    named.colorProfileName = "Display P3";
    named.typeIdentifier = "public.jpeg";
    EXPECT_EQ(js::decode<ImageDescriptor>(js::encode(named)), named);
}

TEST(ImageDescriptor, MissingOrMistypedRequiredKeysFail) {
    // Returns the coding path of the DecodingError, or "no error" when decoding succeeds, so a
    // missing or wrong failure shows up in the comparison.
    const auto error = [](const char* text) {
        try {
            js::decode<ImageDescriptor>(text);
        } catch (const platform::DecodingError& e) {
            return e.codingPath();
        }
        return std::string("no error");
    };
    // The first document lacks isHDR, the second has a string height and the third has a number
    // where a boolean belongs. Each path names the offending key, and nested keys are joined with
    // a dot.
    EXPECT_EQ(error(R"({"pixelSize": {"width": 1, "height": 1}, "frameCount": 1, "bitDepth": 8,
                        "hasAlpha": false, "fileSize": 1, "orientation": 1})"),
              "isHDR");
    EXPECT_EQ(error(R"({"pixelSize": {"width": 1, "height": "1"}, "frameCount": 1,
                        "bitDepth": 8, "hasAlpha": false, "isHDR": false, "fileSize": 1,
                        "orientation": 1})"),
              "pixelSize.height");
    EXPECT_EQ(error(R"({"pixelSize": {"width": 1, "height": 1}, "frameCount": 1, "bitDepth": 8,
                        "hasAlpha": 0, "isHDR": false, "fileSize": 1, "orientation": 1})"),
              "hasAlpha");
}

TEST(ImportedAsset, EqualityCoversTheThumbnail) {
    ImportedAsset asset;
    asset.id = platform::Uuid::random();
    asset.sourceURL = "/photos/a.jpg";
    asset.importRootURL = "/photos";
    asset.importKind = ImportKind::folder;
    asset.relativePath = "a.jpg";
    asset.thumbnailData = platform::Data{1, 2, 3};
    ImportedAsset other = asset;
    EXPECT_EQ(asset, other);
    // Equal assets must also hash equally.
    EXPECT_EQ(std::hash<ImportedAsset>{}(asset), std::hash<ImportedAsset>{}(other));
    // A changed byte makes the assets differ, and so does a missing thumbnail.
    other.thumbnailData = platform::Data{1, 2, 4};
    EXPECT_NE(asset, other);
    other.thumbnailData.reset();
    EXPECT_NE(asset, other);
}

TEST(ImportKind, JsonIsTheExactRawValue) {
    EXPECT_EQ(js::decode<ImportKind>(R"("folder")"), ImportKind::folder);
    EXPECT_EQ(js::decode<ImportKind>(R"("looseFile")"), ImportKind::looseFile);
    EXPECT_EQ(js::encode(ImportKind::folder), R"("folder")");
    // Matching is exact and case sensitive. A wrong case, an empty string, a number and null all
    // fail.
    for (const char* text : {R"("Folder")", R"("")", "0", "null"}) {
        EXPECT_THROW(js::decode<ImportKind>(text), platform::DecodingError) << text;
    }
}

TEST(ImageFormat, JsonRoundTripLeavesOutAbsentNote) {
    // The capabilities hold four flags and an optional metadata note, which is absent here.
    const ImageFormat jpeg{
        "public.jpeg", "jpg", "JPEG", {true, false, true, false, std::nullopt}, true};
    const auto written = nlohmann::json(jpeg);
    EXPECT_FALSE(written.at("capabilities").contains("metadataNote"));
    EXPECT_EQ(js::decode<ImageFormat>(js::encode(jpeg)), jpeg);

    ImageFormat webp{
        "org.webmproject.webp", "webp", "WebP", {true, true, true, false, "note"}, false};
    EXPECT_EQ(js::decode<ImageFormat>(js::encode(webp)), webp);
    // A format without the capabilities key cannot be decoded.
    EXPECT_THROW(js::decode<ImageFormat>(
                     R"({"identifier": "public.png", "preferredExtension": "png",
                         "displayName": "PNG", "isCommon": true})"),
                 platform::DecodingError);
}

} // namespace
} // namespace corvane
