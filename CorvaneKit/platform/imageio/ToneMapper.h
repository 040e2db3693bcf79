#pragma once

#include "CorvaneKit/platform/imageio/HDREncoding.h"
#include "CorvaneKit/platform/imageio/PixelImage.h"

#include <array>

// Tone mapping of PQ and HLG pictures into SDR sRGB.
//
// The luminance curve is the BT.2390 EETF, worked in the PQ domain from the
// source peak down to an SDR display whose white is the HDR reference white
// (203 cd/m²). Its Hermite shoulder ends with a small slope instead of a flat
// top (the knee moves down just enough to keep the spline monotonic), so
// highlights up to the source peak still differ from one another in 8 bits.
// HLG goes through its inverse OETF and the BT.2100 OOTF of a 1000 cd/m²
// display first, and then takes the same curve.
//
// The curve is applied to the largest of the three linear components and the
// pixel is scaled by the ratio, so every pixel keeps its chromaticity. The
// result moves to BT.709 primaries; colours outside that gamut are
// desaturated towards the grey of equal luminance (never clipped per
// channel, which would turn hues), and the sRGB transfer encodes it.
namespace corvane::platform {

inline constexpr double referenceWhiteNits = 203.0;
inline constexpr double hlgDisplayPeakNits = 1000.0;
// Peaks below this are treated as this, so a dim picture is not brightened.
inline constexpr double minimumSourcePeakNits = 1000.0;

// The per-pixel mapping, for one source peak.
class SDRToneMapper {
public:
    // `sourcePeakNits` is raised to minimumSourcePeakNits and limited to the
    // PQ maximum; HLG always uses hlgDisplayPeakNits.
    SDRToneMapper(const HDREncoding& encoding, double sourcePeakNits);

    // Code values normalised to [0, 1] in, sRGB-encoded values in [0, 1] out.
    std::array<double, 3> map(std::array<double, 3> signal) const;

    // Display luminance (cd/m²) to linear SDR, 1 being sRGB white.
    double mapLuminance(double nits) const;

    // The peak the curve was built for, after the limits above.
    double peakNits() const { return peakNits_; }
    const HDREncoding& encoding() const { return encoding_; }

private:
    HDREncoding encoding_;
    double peakNits_ = 1000.0;
    double peakPQ_ = 1.0;  // PQ code of the source peak
    double whitePQ_ = 0.0; // of the reference white, relative to peakPQ_
    double knee_ = 0.0;    // relative to peakPQ_
};

// `image` tone-mapped into SDR sRGB and tagged with the sRGB profile: 16 bits
// per component when the image has more than 8, else 8; RGB whatever the
// source bands, alpha kept. Throws ImageOperationError for pixels other than
// 8- or 16-bit grey or RGB.
PixelImage toneMapToSDR(const PixelImage& image, const HDREncoding& encoding);

} // namespace corvane::platform
