#pragma once

#include "CorvaneKit/platform/imageio/HDRSignalScan.h"
#include "CorvaneKit/platform/imageio/PixelImage.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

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

enum class HDRTransfer { pq, hlg };

// How the code values of a PQ or HLG picture are to be read.
struct HDREncoding {
    HDRTransfer transfer = HDRTransfer::pq;
    // Linear RGB in the picture's primaries to linear BT.709 RGB, row-major,
    // white kept white.
    std::array<double, 9> toBT709{};
    // Relative luminance of each linear component (the picture's own Y row).
    std::array<double, 3> luminance{};
    // Narrow-range code values (16 to 235 in 8-bit terms) when false.
    bool fullRange = true;

    // Absent unless the transfer is PQ (16) or HLG (18) and the primaries
    // are ones this mapper knows (unspecified counts as BT.2020).
    static std::optional<HDREncoding> fromCICP(const hdrscan::CICP& cicp);

    // From an RGB ICC profile: its cicp tag when that is known, else a
    // matrix/curves profile whose tone curves are PQ's or HLG's, with the
    // profile's own colorants. Absent for every other profile.
    static std::optional<HDREncoding> fromICCProfile(std::span<const std::byte> profile);

    bool operator==(const HDREncoding&) const = default;
};

inline constexpr double referenceWhiteNits = 203.0;
inline constexpr double hlgDisplayPeakNits = 1000.0;
// Peaks below this are treated as this, so a dim picture is not brightened.
inline constexpr double minimumSourcePeakNits = 1000.0;

// 16 (PQ) or 18 (HLG) when all three tone curves of an RGB matrix/curves ICC
// profile follow that transfer's curve; absent for every other profile.
std::optional<std::uint8_t> hdrTransferOfToneCurves(std::span<const std::byte> profile);

// The PQ or HLG encoding of `image`, decoded from `file`: the cICP chunk of a
// PNG, the nclx box of a HEIF/AVIF file (both override an ICC profile, as
// their formats say), else the image's own ICC profile. Absent for SDR
// pictures, gain-map pictures (their base image is SDR already) and for
// signals with unknown values.
std::optional<HDREncoding> hdrEncodingOf(const std::filesystem::path& file,
                                         const PixelImage& image);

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

// PQ EOTF: code value in [0, 1] to cd/m², and back.
double pqToNits(double signal);
double nitsToPQ(double nits);
// HLG inverse OETF: code value in [0, 1] to relative scene light in [0, 1].
double hlgToSceneLight(double signal);

// `image` tone-mapped into SDR sRGB and tagged with the sRGB profile: 16 bits
// per component when the image has more than 8, else 8; RGB whatever the
// source bands, alpha kept. Throws ImageOperationError for pixels other than
// 8- or 16-bit grey or RGB.
PixelImage toneMapToSDR(const PixelImage& image, const HDREncoding& encoding);

} // namespace corvane::platform
