#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

// Readers of the HDR signals that libvips does not surface. Each one reads
// only the container's boxes or chunks, never pixels, and answers "nothing
// found" for anything malformed.
namespace corvane::platform::hdrscan {

// H.273 transfer characteristics.
inline constexpr std::uint8_t transferPQ = 16;
inline constexpr std::uint8_t transferHLG = 18;

// The four H.273 code points of an nclx box, a PNG cICP chunk or an ICC
// cicp tag.
struct CICP {
    std::uint16_t primaries = 2;
    std::uint16_t transfer = 2;
    std::uint16_t matrix = 2;
    std::uint16_t fullRange = 1;

    bool operator==(const CICP&) const = default;
};

// Whether every code point is one H.273 defines. A signal with a reserved or
// unknown value says nothing reliable, so it counts as no signal at all.
// RGB carriers (PNG, ICC) also need the identity matrix, 0.
bool isKnownCICP(const CICP& cicp, bool rgbCarrier);

struct HeifFindings {
    std::optional<CICP> nclx; // only a known one
    bool gainMap = false;
};

// The cICP chunk of the PNG open on fd, when it is well formed and known.
std::optional<CICP> pngCICP(int fd);

// The nclx colour box and gain-map auxiliary images of the primary image of
// the HEIF/AVIF file open on fd.
HeifFindings heifFindings(int fd);

// Whether an XMP packet declares a gain map (the ISO/Adobe or the Apple
// namespace).
bool xmpDeclaresGainMap(std::string_view xmp);

} // namespace corvane::platform::hdrscan
