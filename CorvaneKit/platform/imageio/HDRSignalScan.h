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

struct HeifFindings {
    std::optional<std::uint16_t> nclxTransfer;
    bool gainMap = false;
};

// Transfer characteristics of the cICP chunk of the PNG open on fd.
std::optional<std::uint8_t> pngCICPTransfer(int fd);

// The nclx colour box and gain-map auxiliary images of the primary image of
// the HEIF/AVIF file open on fd.
HeifFindings heifFindings(int fd);

// Whether an XMP packet declares a gain map (the ISO/Adobe or the Apple
// namespace).
bool xmpDeclaresGainMap(std::string_view xmp);

} // namespace corvane::platform::hdrscan
