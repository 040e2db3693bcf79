/*
 * Tests ResizeRule::targetSize and CropRegion's croppedPixelSize, pixelRect and
 * constrainedToAspectRatio in three ways: a table of exact cases, a randomized check that
 * pixelRect and croppedPixelSize agree, and a sweep of extreme sizes, rules and stored regions
 * that must still produce sizes of at least one pixel. The text overloads turn every kind of
 * result into a string, so a single EXPECT_EQ compares them and a failure prints something
 * readable. raw and rawSize build values that skip constructor clamping, so the functions can be
 * checked against what a stored document might contain.
 */
#include "CorvaneKit/image/CropRegion.h"
#include "CorvaneKit/image/ResizeRule.h"

#include <cmath>
#include <cstdio>
#include <gtest/gtest.h>
#include <limits>
#include <nlohmann/json.hpp>
#include <random>
#include <string>

namespace corvane {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();
constexpr std::int64_t int64Max = std::numeric_limits<std::int64_t>::max();

// Prints as WxH, the form used by the expected strings in EdgeCases.
std::string text(PixelSize size) {
    return std::to_string(size.width) + "x" + std::to_string(size.height);
}

std::string text(const PixelRect& rect) {
    char buffer[96];
    // %g prints 1000.0 as 1000 and 0.5 as 0.5, so expected rectangles can be written without
    // trailing zeros.
    std::snprintf(buffer, sizeof buffer, "(%g, %g) %gx%g", rect.x, rect.y, rect.width, rect.height);
    return buffer;
}

std::string text(const CropRegion& region) {
    char buffer[96];
    // Six significant digits let the expected strings, such as 0.366667, match without comparing
    // doubles exactly.
    std::snprintf(buffer, sizeof buffer, "(%.6g, %.6g, %.6g, %.6g)", region.x(), region.y(),
                  region.width(), region.height());
    return buffer;
}

// A region exactly as given, bypassing the constructor's clamps, as a stored
// document can hold it.
CropRegion raw(double x, double y, double width, double height) {
    CropRegion region;
    // Going through from_json stores the four values exactly as given, including values outside
    // the unit square.
    from_json(nlohmann::json{{"x", x}, {"y", y}, {"width", width}, {"height", height}}, region);
    return region;
}

// Sets the fields after default construction instead of using the two-argument constructor, so
// zero or negative sides reach the functions under test unchanged.
PixelSize rawSize(std::int64_t width, std::int64_t height) {
    PixelSize size;
    size.width = width;
    size.height = height;
    return size;
}

struct GeometryCase {
    const char* name;
    std::string actual;
    std::string expected;
};

// Resize cases on 4000x3000. Percentage 0.5 would give 20x15 but is raised to the minimum scale,
// 40x30, as are NaN and -20. Without upscale, 250 percent and maxWidth 8000 stay at the source
// size. maxHeight 1000 gives 4000*1000/3000 = 1333.3, which rounds to 1333. fitWithin 1920x1080
// takes min(0.48, 0.36) = 0.36 and gives 1440x1080; a 3000x4000 portrait takes 0.27 and gives
// 810x1080. Limits of 0 or below act as 1.
TEST(Geometry, EdgeCases) {
    const PixelSize base(4000, 3000);
    // Wraps targetSize with upscale off and a 4000x3000 source by default, and returns the result
    // as text.
    const auto target = [&](ResizeRule rule, bool upscale = false, PixelSize from = {4000, 3000}) {
        return text(rule.targetSize(from, upscale));
    };
    // Rounding and crop cases. On 3x1, half gives 1.5 and 0.5, both rounded away from zero to 2x1.
    // On 101x1, 1.5 percent gives 1.515 and 0.015, so 2x1 after the short side is raised to 1. A
    // crop from 0.125 to 0.375 of 10 pixels touches pixels 1 through 3, so 3 wide at x 1.
    const CropRegion whole = CropRegion::full();
    // Aspect cases on 4000x3000. A square from the whole image is 3000/4000 = 0.75 wide and
    // centred at 0.125, and 16:9 is 2250/3000 = 0.75 tall at 0.125. The 0.2 strip is 800 pixels
    // wide, so squaring it gives height 800/3000 = 0.266667 at 0.5 - 0.133333 = 0.366667. Ratio
    // 0.0001 on 1000x1000 is centred at 0.5 - 0.00005 = 0.49995 from the unclamped width, then
    // widened to 0.001.
    const GeometryCase cases[] = {
        {"percentage 50", target(ResizeRule::percentage(50)), "2000x1500"},
        {"percentage 0.5 uses the minimum scale", target(ResizeRule::percentage(0.5)), "40x30"},
        {"percentage 250 capped", target(ResizeRule::percentage(250)), "4000x3000"},
        {"percentage 250 upscaled", target(ResizeRule::percentage(250), true), "10000x7500"},
        {"percentage NaN is the minimum", target(ResizeRule::percentage(nan)), "40x30"},
        {"percentage -20 is the minimum", target(ResizeRule::percentage(-20), true), "40x30"},
        {"maxWidth 1600", target(ResizeRule::maxWidth(1600)), "1600x1200"},
        {"maxHeight 1000", target(ResizeRule::maxHeight(1000)), "1333x1000"},
        {"maxLongEdge 1000", target(ResizeRule::maxLongEdge(1000)), "1000x750"},
        {"maxShortEdge 1000", target(ResizeRule::maxShortEdge(1000)), "1333x1000"},
        {"fitWithin 1920x1080", target(ResizeRule::fitWithin({1920, 1080})), "1440x1080"},
        {"fitWithin portrait", target(ResizeRule::fitWithin({1920, 1080}), false, {3000, 4000}),
         "810x1080"},
        {"maxWidth 8000 capped", target(ResizeRule::maxWidth(8000)), "4000x3000"},
        {"maxWidth 8000 upscaled", target(ResizeRule::maxWidth(8000), true), "8000x6000"},
        {"maxWidth 0 acts as 1", target(ResizeRule::maxWidth(0)), "1x1"},
        {"maxLongEdge -5 acts as 1", target(ResizeRule::maxLongEdge(-5)), "1x1"},
        {"original", target(ResizeRule::original()), "4000x3000"},
        {"original upscaled", target(ResizeRule::original(), true), "4000x3000"},
        {"original keeps a stored 0x0", target(ResizeRule::original(), true, rawSize(0, 0)), "0x0"},
        {"half rounds away from zero", target(ResizeRule::percentage(50), false, {3, 1}), "2x1"},
        {"tiny side raised to 1", target(ResizeRule::percentage(1.5), false, {101, 1}), "2x1"},
        {"fitWithin 0x0 box", target(ResizeRule::fitWithin(rawSize(0, 0))), "1x1"},
        {"crop size", text(CropRegion(0.25, 0.5, 0.5, 0.25).croppedPixelSize(base)), "2000x750"},
        {"crop rect", text(CropRegion(0.25, 0.5, 0.5, 0.25).pixelRect(base)),
         "(1000, 1500) 2000x750"},
        {"touched pixels", text(CropRegion(0.125, 0, 0.25, 1).croppedPixelSize({10, 10})), "3x10"},
        {"touched rect", text(CropRegion(0.125, 0, 0.25, 1).pixelRect({10, 10})), "(1, 0) 3x10"},
        {"corner pixel", text(CropRegion(0.999, 0.999, 0.001, 0.001).croppedPixelSize({10, 10})),
         "1x1"},
        {"corner rect", text(CropRegion(0.999, 0.999, 0.001, 0.001).pixelRect({10, 10})),
         "(9, 9) 1x1"},
        {"square from whole", text(whole.constrainedToAspectRatio(1, base)), "(0.125, 0, 0.75, 1)"},
        {"square pixels", text(whole.constrainedToAspectRatio(1, base).croppedPixelSize(base)),
         "3000x3000"},
        {"16:9 from whole", text(whole.constrainedToAspectRatio(16.0 / 9.0, base)),
         "(0, 0.125, 1, 0.75)"},
        {"16:9 pixels",
         text(whole.constrainedToAspectRatio(16.0 / 9.0, base).croppedPixelSize(base)),
         "4000x2250"},
        {"ratio 0 unchanged", text(whole.constrainedToAspectRatio(0, base)), "(0, 0, 1, 1)"},
        {"ratio NaN unchanged", text(whole.constrainedToAspectRatio(nan, base)), "(0, 0, 1, 1)"},
        {"ratio inf unchanged", text(whole.constrainedToAspectRatio(inf, base)), "(0, 0, 1, 1)"},
        {"ratio -1 unchanged", text(whole.constrainedToAspectRatio(-1, base)), "(0, 0, 1, 1)"},
        {"narrow strip squared", text(CropRegion(0.8, 0, 0.2, 1).constrainedToAspectRatio(1, base)),
         "(0.8, 0.366667, 0.2, 0.266667)"},
        {"narrow strip pixels",
         text(CropRegion(0.8, 0, 0.2, 1).constrainedToAspectRatio(1, base).croppedPixelSize(base)),
         "800x800"},
        {"centring uses the unclamped width",
         text(whole.constrainedToAspectRatio(0.0001, {1000, 1000})), "(0.49995, 0, 0.001, 1)"},
    };
    for (const auto& c : cases) {
        // The case name goes into the failure message, because the strings alone do not tell which
        // row failed.
        EXPECT_EQ(c.actual, c.expected) << c.name;
    }
}

TEST(Geometry, RectSizeMatchesCroppedSizeForValidRegions) {
    // A fixed seed makes every run draw the same 20000 regions and sizes, so a failure can be
    // reproduced.
    std::mt19937_64 random(20260101);
    std::uniform_real_distribution<double> unit(0, 1);
    std::uniform_int_distribution<std::int64_t> side(1, 9000);
    for (int i = 0; i < 20000; ++i) {
        const CropRegion region(unit(random), unit(random), unit(random), unit(random));
        const PixelSize size(side(random), side(random));
        const PixelSize cropped = region.croppedPixelSize(size);
        const PixelRect rect = region.pixelRect(size);
        // Exact equality is required: the rectangle handed to cropping and the size reported
        // before it must never differ by a pixel. ASSERT stops at the first mismatch instead of
        // flooding the output.
        ASSERT_EQ(rect.width, static_cast<double>(cropped.width)) << text(region) << text(size);
        ASSERT_EQ(rect.height, static_cast<double>(cropped.height)) << text(region) << text(size);
        // The rectangle must also end inside the image on both axes, even when x plus width drawn
        // from the generator exceeds 1.
        ASSERT_LE(rect.x + rect.width, static_cast<double>(size.width));
        ASSERT_LE(rect.y + rect.height, static_cast<double>(size.height));
    }
}

// Inputs the system never builds itself but a stored document or a direct
// assignment can: every function must stay defined and give a sound size.
TEST(Geometry, ExtremeInputsStayDefined) {
    // Zero, partly zero, negative, and int64-max sides, with one ordinary size as a control.
    const PixelSize sizes[] = {rawSize(0, 0),
                               rawSize(0, 10),
                               rawSize(-5, 7),
                               rawSize(int64Max, 1),
                               rawSize(int64Max, int64Max),
                               {4000, 3000}};
    // Rules with values that overflow when multiplied, are infinite or NaN, are negative, or have
    // a box with a zero or negative side; each is run with upscale both off and on.
    const ResizeRule rules[] = {
        ResizeRule::percentage(1e300),        ResizeRule::percentage(inf),
        ResizeRule::percentage(-inf),         ResizeRule::percentage(nan),
        ResizeRule::maxWidth(int64Max),       ResizeRule::maxHeight(-int64Max),
        ResizeRule::maxLongEdge(1),           ResizeRule::maxShortEdge(int64Max),
        ResizeRule::fitWithin(rawSize(0, 0)), ResizeRule::fitWithin(rawSize(int64Max, -3)),
    };
    // Stored regions that are huge, far negative, negative in width, empty, half outside the
    // image, or the full image.
    const CropRegion regions[] = {raw(0, 0, 1e300, 1e300),      raw(-1e300, -1e300, 1, 1),
                                  raw(1e300, 0.5, -1e300, 0.5), raw(0, 0, 0, 0),
                                  raw(0.5, 0.5, 0.5, 0.5),      CropRegion::full()};
    for (const auto& size : sizes) {
        for (const auto& rule : rules) {
            for (const bool upscale : {false, true}) {
                const PixelSize result = rule.targetSize(size, upscale);
                EXPECT_GE(result.width, 1) << text(size);
                EXPECT_GE(result.height, 1) << text(size);
            }
        }
        for (const auto& region : regions) {
            const PixelSize cropped = region.croppedPixelSize(size);
            EXPECT_GE(cropped.width, 1) << text(region) << " on " << text(size);
            EXPECT_GE(cropped.height, 1) << text(region) << " on " << text(size);
            const PixelRect rect = region.pixelRect(size);
            EXPECT_GE(rect.width, 1);
            EXPECT_GE(rect.height, 1);
            // Ratios at both extremes and 1, on every size including the degenerate ones.
            for (const double ratio : {1e-300, 1.0, 1e300}) {
                const CropRegion constrained = region.constrainedToAspectRatio(ratio, size);
                // The width always stays between the 0.001 minimum, also seen in the centring
                // case, and the full image.
                EXPECT_GE(constrained.width(), 0.001);
                EXPECT_LE(constrained.width(), 1);
            }
        }
    }
    // A 1e300 percent scale with upscale reaches int64 max on both sides instead of wrapping to a
    // negative or small value.
    EXPECT_EQ(text(ResizeRule::percentage(1e300).targetSize({4000, 3000}, true)),
              text(rawSize(int64Max, int64Max)));
}

} // namespace
} // namespace corvane
