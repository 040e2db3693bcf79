#pragma once

#include "CorvaneKit/platform/imageio/HDRSignalScan.h"
#include "CorvaneKit/platform/imageio/PixelImage.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

// How the code values of a PQ or HLG picture turn into light, read from the
// signals its file carries.
namespace corvane::platform {

enum class HDRTransfer { pq, hlg };

inline constexpr double pqMaximumNits = 10000.0;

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
    // are ones listed here (unspecified counts as BT.2020).
    static std::optional<HDREncoding> fromCICP(const hdrscan::CICP& cicp);

    // From an RGB or grey ICC profile: its cicp tag when that is known,
    // else a matrix/curves profile whose tone curves are PQ's or HLG's, with
    // the profile's own colorants (grey stays neutral). Absent for every
    // other profile.
    static std::optional<HDREncoding> fromICCProfile(std::span<const std::byte> profile);

    bool operator==(const HDREncoding&) const = default;
};

// 16 (PQ) or 18 (HLG) when all three tone curves of an RGB matrix/curves ICC
// profile, or the one curve of a grey profile, follow that transfer's curve;
// absent for every other profile.
std::optional<std::uint8_t> hdrTransferOfToneCurves(std::span<const std::byte> profile);

// The PQ or HLG encoding of `image`, decoded from `file`: the cICP chunk of a
// PNG, the nclx box of a HEIF/AVIF file (both override an ICC profile, as
// their formats say), else the image's own ICC profile. Absent for SDR
// pictures, gain-map pictures (their base image is SDR already) and for
// signals with unknown values.
std::optional<HDREncoding> hdrEncodingOf(const std::filesystem::path& file,
                                         const PixelImage& image);

// PQ EOTF: code value in [0, 1] to cd/m², and back.
double pqToNits(double signal);
double nitsToPQ(double nits);
// HLG inverse OETF: code value in [0, 1] to relative scene light in [0, 1].
double hlgToSceneLight(double signal);

} // namespace corvane::platform
