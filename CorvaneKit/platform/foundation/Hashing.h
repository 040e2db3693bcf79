#pragma once

#include <cstddef>
#include <functional>

namespace corvane::platform {

// Mixes `value` into `seed` (the boost recipe, with a 64-bit constant).
inline void hashCombine(std::size_t& seed, std::size_t value) noexcept {
    seed ^= value + 0x9E3779B97F4A7C15ULL + (seed << 6) + (seed >> 2);
}

// Hashes a double so that 0 and -0, which compare equal, hash alike.
inline std::size_t hashDouble(double value) noexcept {
    return std::hash<double>{}(value == 0.0 ? 0.0 : value);
}

} // namespace corvane::platform
