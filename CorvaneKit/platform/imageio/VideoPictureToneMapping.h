#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace corvane::platform {

// A PQ or HLG video picture tone-mapped into SDR sRGB the way converted
// stills are (toneMapToSDR), for posters, strips and frames.
//
// `rgb` holds width x height pixels of packed R'G'B' code values, 16 bits per
// component, full range, rows without padding. `primaries` and `transfer` are
// the picture's H.273 code points (transfer 16 for PQ, 18 for HLG). Returns
// width x height x 4 bytes of 8-bit RGBA with opaque alpha, or nothing when
// the code points are not a PQ or HLG signal this side understands or the
// sizes do not match. Throws ImageOperationError when the image library fails.
std::optional<std::vector<std::uint8_t>> toneMapVideoPicture(std::span<const std::uint16_t> rgb,
                                                             int width, int height,
                                                             std::uint16_t primaries,
                                                             std::uint16_t transfer);

} // namespace corvane::platform
