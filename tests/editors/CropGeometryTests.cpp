/*
 * Checks the crop arithmetic, where regions are fractions of the image and translations come in
 * display points. Each function builds a new region from a start region and the total translation
 * so far. Resizes keep a minimum side of 44 points, or a quarter of a small display, and stay
 * inside the image. Locked resizes keep a width-to-height ratio measured in display points. The
 * last test covers the aspect presets and how a stored region is matched to one.
 */
#include "Corvane/editors/CropPresets.h"
#include "Corvane/editors/CropGeometry.h"

#include <cmath>
#include <gtest/gtest.h>

namespace corvane {
namespace {

// At 800 x 600, one point is 1/800 of the width and 1/600 of the height.
constexpr PointSize display800x600{800, 600};

void expectRegion(const CropRegion& actual, double x, double y, double w, double h) {
    constexpr double tolerance = 1e-6;
    EXPECT_NEAR(actual.x(), x, tolerance);
    EXPECT_NEAR(actual.y(), y, tolerance);
    EXPECT_NEAR(actual.width(), w, tolerance);
    EXPECT_NEAR(actual.height(), h, tolerance);
}

TEST(CropGeometryTest, MovesStopAtTheImageEdgesWithoutResizing) {
    // 0.1 + 400/800 = 0.6 would push the right edge past 1, so x stops at 1 - 0.5. y = 0.1 -
    // 100/600 would fall below 0, so it stops there. The size stays 0.5 x 0.5.
    expectRegion(CropGeometry::moveCrop({0.1, 0.1, 0.5, 0.5}, {400, -100}, display800x600), 0.5, 0,
                 0.5, 0.5);
    // x = 0.1 - 80/800 = 0, y = 0.1 + 60/600 = 0.2.
    expectRegion(CropGeometry::moveCrop({0.1, 0.1, 0.5, 0.5}, {-80, 60}, display800x600), 0, 0.2,
                 0.5, 0.5);
}

TEST(CropGeometryTest, FreeCornerResizeKeepsMinimumAndImageEdges) {
    const CropRegion start{0.2, 0.2, 0.4, 0.4};
    // The width of 0.4 x 800 = 320 points minus 400 would be negative, so it stops at the 44-point
    // minimum, 44/800.
    expectRegion(CropGeometry::resizeCropFromCorner(CropCorner::bottomRight, start, {-400, 0},
                                                    display800x600),
                 0.2, 0.2, 44.0 / 800, 0.4);
    // The corner at (160, 120) points moves by (-400, -300) and stops at the image's origin, while
    // the opposite corner stays at 0.6, 0.6. In the next, 100 x 100 case, the 40-point side
    // shrinks by 60, stops at 25, and the left edge lands at 60 - 25 = 35 points.
    expectRegion(CropGeometry::resizeCropFromCorner(CropCorner::topLeft, start, {-400, -300},
                                                    display800x600),
                 0, 0, 0.6, 0.6);
    // On a small display the minimum side is a quarter of the image.
    expectRegion(
        CropGeometry::resizeCropFromCorner(CropCorner::topLeft, start, {60, 60}, {100, 100}), 0.35,
        0.35, 0.25, 0.25);
    // The width becomes 320 + 80 = 400 points = 0.5; the top edge moves to 120 + 60 = 180 points =
    // 0.3, leaving a height of 240 - 60 = 180 points = 0.3.
    expectRegion(
        CropGeometry::resizeCropFromCorner(CropCorner::topRight, start, {80, 60}, display800x600),
        0.2, 0.3, 0.5, 0.3);
}

TEST(CropGeometryTest, LockedCornerResizeProjectsOntoTheRatio) {
    const CropRegion start{0.25, 0.25, 0.375, 0.5}; // 300 x 300 points
    // The 300-point square is dragged by (100, 20). Projected onto the 1:1 diagonal, that is 60
    // points each way, giving 360 x 360 points = 0.45 x 0.6.
    expectRegion(CropGeometry::resizeCropLockedAspect(CropCorner::bottomRight, start, {100, 20},
                                                      display800x600, 1),
                 0.25, 0.25, 0.45, 0.6);
    // A huge inward drag collapses to the 44-point square anchored at the opposite corner (500,
    // 450 points): x = 456/800 = 0.57, y = 406/600.
    expectRegion(CropGeometry::resizeCropLockedAspect(CropCorner::topLeft, start, {1000, 1000},
                                                      display800x600, 1),
                 0.57, 0.676667, 0.055, 0.073333);
    // At 16:9 the right edge limits first: 600 points wide from x = 200, so the height is 600 /
    // (16/9) = 337.5 points = 0.5625.
    expectRegion(CropGeometry::resizeCropLockedAspect(CropCorner::bottomRight, start, {1000, 1000},
                                                      display800x600, 16.0 / 9),
                 0.25, 0.25, 0.75, 0.5625);
}

TEST(CropGeometryTest, ADragOutAndBackRestoresTheStartRegion) {
    const CropRegion start{0.3, 0.2, 0.45, 0.4}; // 360 x 240 points: ratio 1.5
    for (CropCorner corner : allCropCorners) {
        for (std::optional<double> ratio : {std::optional<double>(), std::optional(1.5)}) {
            SCOPED_TRACE(std::string(accessibilityLabel(corner)) + (ratio ? " locked" : " free"));
            // Each step recomputes from the start and the total translation,
            // so passing through a clamp leaves no trace.
            for (PointSize step : {PointSize{900, 900}, PointSize{-900, -900}, PointSize{5, -7}}) {
                // The results are discarded; these calls only have to leave nothing behind for the
                // call below.
                CropGeometry::resizeCrop(corner, start, step, display800x600, ratio);
            }
            const CropRegion back =
                CropGeometry::resizeCrop(corner, start, {0, 0}, display800x600, ratio);
            expectRegion(back, start.x(), start.y(), start.width(), start.height());
        }
    }
    expectRegion(CropGeometry::moveCrop(start, {0, 0}, display800x600), 0.3, 0.2, 0.45, 0.4);
}

TEST(CropGeometryTest, PressingWithoutMovingSnapsOntoMinimumAndRatio) {
    const CropRegion tiny{0.5, 0.5, 0.01, 0.01};
    // A region of 8 x 6 points grows to the 44-point minimum even with no movement.
    expectRegion(
        CropGeometry::resizeCropFromCorner(CropCorner::bottomRight, tiny, {0, 0}, display800x600),
        0.5, 0.5, 44.0 / 800, 44.0 / 600);
    const CropRegion wide{0.1, 0.1, 0.5, 0.25}; // 400 x 150 points
    const CropRegion snapped = CropGeometry::resizeCropLockedAspect(CropCorner::bottomRight, wide,
                                                                    {0, 0}, display800x600, 1);
    // The sides are equal in points (width x 800 = height x 600), not equal as fractions.
    EXPECT_NEAR(snapped.width() * 800, snapped.height() * 600, 1e-6);
}

TEST(CropGeometryTest, TinyDisplaysUseTranslationsUnscaled) {
    // With the display only 0.5 wide, translations are added as fractions directly: 0.1 + 0.2 =
    // 0.3 and 0.1 + 0.1 = 0.2. Dividing by the size would give 0.5 and 0.3 instead.
    expectRegion(CropGeometry::moveCrop({0.1, 0.1, 0.5, 0.5}, {0.2, 0.1}, {0.5, 0.5}), 0.3, 0.2,
                 0.5, 0.5);
}

TEST(CropAspectTest, PresetsAndInference) {
    EXPECT_EQ(title(CropAspect::fourThree), "4 : 3");
    EXPECT_EQ(cropAspectFromRawValue("sixteenNine"), CropAspect::sixteenNine);
    // Raw values are the enum names; a written ratio is not accepted.
    EXPECT_EQ(cropAspectFromRawValue("16:9"), std::nullopt);
    EXPECT_EQ(lockRatio(CropAspect::free, {4, 3}), std::nullopt);
    // original locks to the source's own ratio, 3000 / 2000 = 1.5.
    EXPECT_DOUBLE_EQ(*lockRatio(CropAspect::original, {3000, 2000}), 1.5);

    struct Row {
        const char* name;
        PixelSize source;
        CropRegion region;
        CropAspect inferred;
    };
    // 1336 x 1000 pixels lies within the matching tolerance of 4:3 (1.3333), but 1345 x 1000 does
    // not. A whole or nearly whole image counts as free, and a square part of a square image
    // reports original ahead of square.
    const Row rows[] = {
        {"whole square image", {1000, 1000}, CropRegion::full(), CropAspect::free},
        {"nearly whole", {4000, 3000}, {0.00005, 0, 0.99995, 1}, CropAspect::free},
        {"square part of a square image", {1000, 1000}, {0.1, 0.1, 0.5, 0.5}, CropAspect::original},
        {"1.336 on 3000x2000", {3000, 2000}, {0, 0, 0.5 * 1.336 / 1.5, 0.5}, CropAspect::fourThree},
        {"1.345 on 3000x2000", {3000, 2000}, {0, 0, 0.5 * 1.345 / 1.5, 0.5}, CropAspect::free},
        {"square on 4000x3000", {4000, 3000}, {0.125, 0, 0.75, 1}, CropAspect::square},
        {"16:9 on 4000x3000", {4000, 3000}, {0, 0, 1, 0.75}, CropAspect::sixteenNine},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(inferCropAspect(row.source, row.region), row.inferred);
    }
}

} // namespace
} // namespace corvane
