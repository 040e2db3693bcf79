/*
 * Checks SDRToneMapper, which turns PQ or HLG code values into encoded sRGB, and toneMapToSDR,
 * which applies that to a whole PixelImage. Encodings come from CICP tuples, inputs are built with
 * the fixtures' nitsToPQ, and outputs are judged after undoing the sRGB curve with srgbDecode. The
 * tests cover grey ramps for steady rise and the placement of reference white, highlight steps up
 * to the source peak, hue in CIE xy, and the depth, bands and profile of mapped images.
 */
#include "CorvaneKit/platform/imageio/ToneMapper.h"
#include "tests/imageio/HDRFixtures.h"

#include <gtest/gtest.h>
#include <numbers>

namespace {

using namespace hdrfixtures;
using namespace corvane::platform;

// BT.2020 primaries with transfer 16 for PQ and 18 for HLG; the optional from fromCICP is
// dereferenced, so these tuples must be accepted.
const HDREncoding pq2020 = *HDREncoding::fromCICP({9, 16, 0, 1});
const HDREncoding hlg2020 = *HDREncoding::fromCICP({9, 18, 0, 1});

// Inverse sRGB curve, linear below 0.04045 and a 2.4 power above, so outputs can be compared in
// linear light.
double srgbDecode(double v) {
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

// Encoded SDR grey for a grey of `nits` cd/m² in a PQ picture.
double greyOut(const SDRToneMapper& mapper, double nits) {
    // The same PQ code goes to all three channels; grey in must stay grey out, so the channels
    // must agree to 1e-9.
    const double code = nitsToPQ(nits);
    const auto out = mapper.map({code, code, code});
    EXPECT_NEAR(out[0], out[1], 1e-9);
    EXPECT_NEAR(out[1], out[2], 1e-9);
    return out[0];
}

// Hue angle, in degrees, of a linear colour around the D65 white in CIE xy.
double hueAngle(const std::array<double, 9>& toXYZ, std::array<double, 3> rgb) {
    const double x = toXYZ[0] * rgb[0] + toXYZ[1] * rgb[1] + toXYZ[2] * rgb[2];
    const double y = toXYZ[3] * rgb[0] + toXYZ[4] * rgb[1] + toXYZ[5] * rgb[2];
    const double z = toXYZ[6] * rgb[0] + toXYZ[7] * rgb[1] + toXYZ[8] * rgb[2];
    const double sum = x + y + z;
    // Chromaticity x and y taken relative to the D65 point (0.3127, 0.3290), with the angle turned
    // from radians into degrees.
    return std::atan2(y / sum - 0.3290, x / sum - 0.3127) * 180.0 / std::numbers::pi;
}

TEST(ToneMap, GreyRampKeepsShadowsAndPutsReferenceWhiteNearWhite) {
    const SDRToneMapper mapper(pq2020, 1000);
    EXPECT_EQ(greyOut(mapper, 0), 0.0);
    double previous = 0.0;
    for (const double nits : {0.01, 0.1, 1.0, 5.0, 20.0, 50.0, 80.0, 120.0, 160.0, 203.0}) {
        SCOPED_TRACE(nits);
        const double out = greyOut(mapper, nits);
        // Each brighter grey must come out strictly brighter.
        EXPECT_GT(out, previous);
        previous = out;
        // Example: 20 cd/m² should decode to linear 20 / 203, about 0.099, within 1 %.
        if (nits <= 80) {
            // Below the knee the picture is only rescaled: 203 cd/m² is white.
            EXPECT_NEAR(srgbDecode(out), nits / referenceWhiteNits,
                        0.01 * nits / referenceWhiteNits + 1e-6);
        }
    }
    // Reference white lands near sRGB white, leaving room for highlights.
    EXPECT_GE(previous, 0.85);
    // The last sample, 203 cd/m², must land between 0.85 and 0.95.
    EXPECT_LT(previous, 0.95);
}

TEST(ToneMap, HighlightsUpToTheSourcePeakKeepVisibleSteps) {
    const SDRToneMapper mapper(pq2020, 1000);
    double previous = greyOut(mapper, 203);
    for (const double nits : {300.0, 400.0, 500.0, 600.0, 700.0, 800.0, 900.0, 1000.0}) {
        SCOPED_TRACE(nits);
        const double out = greyOut(mapper, nits);
        // At least one and a half 8-bit steps from the last sample.
        EXPECT_GT(out - previous, 1.5 / 255.0);
        previous = out;
    }
    // The source peak itself maps to full white.
    EXPECT_NEAR(previous, 1.0, 1e-6);
    EXPECT_NEAR(greyOut(mapper, 4000), 1.0, 1e-6); // beyond the peak: white

    // A brighter picture's own peak moves the shoulder; a dimmer one's does not.
    const SDRToneMapper bright(pq2020, 4000);
    // With a peak of 4000, 1000 cd/m² is no longer white, and the step from 3000 to 4000 stays
    // visible.
    EXPECT_LT(greyOut(bright, 1000), 0.99);
    EXPECT_GT(greyOut(bright, 4000) - greyOut(bright, 3000), 1.5 / 255.0);
    const SDRToneMapper dim(pq2020, 300);
    // A peak of 300 gives the same output at 600 cd/m² as a peak of 1000.
    EXPECT_EQ(greyOut(dim, 600), greyOut(mapper, 600));
}

TEST(ToneMap, HLGReferenceWhiteMatchesPQAndTheRampIsMonotonic) {
    const SDRToneMapper pq(pq2020, 1000);
    const SDRToneMapper hlg(hlg2020, 0);
    // 75 % HLG is reference white on a 1000 cd/m² display.
    EXPECT_NEAR(hlg.map({0.75, 0.75, 0.75})[0], greyOut(pq, 203), 0.01);
    // HLG code 1 maps to full white.
    EXPECT_NEAR(hlg.map({1, 1, 1})[0], 1.0, 1e-6);
    double previous = -1.0;
    // 101 evenly spaced codes from 0 to 1 must give strictly rising outputs.
    for (int i = 0; i <= 100; ++i) {
        const double code = i / 100.0;
        const double out = hlg.map({code, code, code})[0];
        EXPECT_GT(out, previous) << code;
        previous = out;
    }
}

TEST(ToneMap, HueStaysPutAcrossLevelsAndGamutMapping) {
    // RGB to XYZ matrices, row by row, for BT.2020 and BT.709 primaries, so hue can be compared
    // across the two gamuts.
    const std::array<double, 9> bt2020ToXYZ{0.6370, 0.1446, 0.1689, 0.2627, 0.6780,
                                            0.0593, 0.0000, 0.0281, 1.0610};
    const std::array<double, 9> bt709ToXYZ{0.4124, 0.3576, 0.1805, 0.2126, 0.7152,
                                           0.0722, 0.0193, 0.1192, 0.9505};
    const SDRToneMapper mapper(pq2020, 1000);
    // Linear BT.2020 colours; the first three lie far outside BT.709.
    const std::vector<std::array<double, 3>> colours = {
        {1, 0, 0},       {0, 1, 0},        {0, 0, 1},    {1, 0.5, 0.1},
        {0.2, 0.9, 0.8}, {0.9, 0.6, 0.45}, {0.5, 0.3, 1}};
    for (const auto& colour : colours) {
        const double hue = hueAngle(bt2020ToXYZ, colour);
        for (const double nits : {5.0, 50.0, 203.0, 600.0, 1000.0}) {
            SCOPED_TRACE(testing::Message()
                         << colour[0] << "," << colour[1] << "," << colour[2] << " at " << nits);
            // Each channel is scaled by the level before PQ encoding, so the same chromaticity is
            // tried from 5 to 1000 cd/m².
            const Code code{nitsToPQ(colour[0] * nits), nitsToPQ(colour[1] * nits),
                            nitsToPQ(colour[2] * nits)};
            const auto out = mapper.map(code);
            const std::array<double, 3> linear{srgbDecode(out[0]), srgbDecode(out[1]),
                                               srgbDecode(out[2])};
            // Back in linear BT.709, the mapped colour must keep the source hue within half a
            // degree.
            EXPECT_NEAR(hueAngle(bt709ToXYZ, linear), hue, 0.5);
        }
    }
}

TEST(ToneMap, ImageOutputIsTaggedSRGBAtTheSourceDepth) {
    // A grey ramp across 0 to 1000 cd/m², plus one BT.2020 green column.
    const int width = 12;
    // Columns 0 to 10 are greys from 0 to 1000 cd/m² in steps of 100; column 11 is a pure BT.2020
    // green at 400.
    const auto paint = [](int x, int) -> Code {
        if (x == 11) {
            return {nitsToPQ(0), nitsToPQ(400), nitsToPQ(0)};
        }
        const double code = nitsToPQ(1000.0 * x / 10.0);
        return {code, code, code};
    };
    for (const bool deep : {true, false}) {
        SCOPED_TRACE(deep ? "16-bit" : "8-bit");
        const fixtures::Image source = codeImage(width, 2, paint, deep);
        // Expected values come from a mapper given a peak of 1000, the brightest grey painted.
        const PixelImage mapped = toneMapToSDR(pixelImage(source), pq2020);
        // Output depth follows the source: 16 bits in gives 16 out, 8 in gives 8 out.
        EXPECT_EQ(mapped.bitsPerComponent(), deep ? 16 : 8);
        EXPECT_EQ(mapped.bands(), 3);
        ASSERT_TRUE(mapped.iccProfile());
        // Full-scale sample value, used to bring output samples to the range 0 to 1.
        const double top = deep ? 65535.0 : 255.0;
        const SDRToneMapper mapper(pq2020, 1000);
        for (int x = 0; x < width; ++x) {
            const auto want = mapper.map(paint(x, 0));
            const auto got = samplesAt(mapped.get(), x, 1);
            for (std::size_t c = 0; c < 3; ++c) {
                // The source was quantised to its own depth first.
                EXPECT_NEAR(got[c] / top, want[c], deep ? 2e-4 : 0.02) << x;
            }
        }
    }
}

TEST(ToneMap, AlphaAndGreyLayoutsAndRefusals) {
    fixtures::startVips();
    VipsImage* grey = nullptr;
    // A 4 by 4 two-band black image, the layout of grey plus alpha.
    vips_black(&grey, 4, 4, "bands", 2, nullptr);
    const fixtures::Image blank(grey);
    VipsImage* lit = nullptr;
    const std::array<double, 2> scale{0, 0};
    const std::array<double, 2> offset{nitsToPQ(203) * 65535, 30000};
    // Scale 0 with per-band offsets sets band 0 to the PQ code of 203 cd/m² at 16-bit scale and
    // band 1 to 30000; the result is float.
    vips_linear(grey, &lit, scale.data(), offset.data(), 2, nullptr);
    const fixtures::Image bright(lit);
    VipsImage* cast = nullptr;
    // Casting to ushort gives the 16-bit grey-alpha input.
    vips_cast(lit, &cast, VIPS_FORMAT_USHORT, nullptr);
    const fixtures::Image greyAlpha(cast);

    const PixelImage mapped = toneMapToSDR(pixelImage(greyAlpha), pq2020);
    // Grey is expanded to three colour bands, with alpha following as the fourth.
    ASSERT_EQ(mapped.bands(), 4);
    const auto pixel = samplesAt(mapped.get(), 1, 1);
    // Compared with a mapper whose peak is 203, the only grey level in the image.
    EXPECT_NEAR(pixel[0] / 65535.0,
                SDRToneMapper(pq2020, 203).map({nitsToPQ(203), nitsToPQ(203), nitsToPQ(203)})[0],
                1e-3);
    EXPECT_EQ(pixel[0], pixel[2]);
    // Alpha passes through untouched.
    EXPECT_EQ(pixel[3], 30000);

    // Float pixels are not PQ or HLG code values.
    EXPECT_THROW(toneMapToSDR(pixelImage(bright), pq2020), ImageOperationError);
}

} // namespace
