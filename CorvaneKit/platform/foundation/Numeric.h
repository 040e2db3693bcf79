#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace corvane::platform {

// Converts a double to int64 without undefined behaviour: values beyond the
// range saturate at its ends and NaN gives 0. The value is truncated, so round
// or floor it first.
inline std::int64_t saturatingInt64(double value) noexcept {
    constexpr double limit = 9223372036854775808.0; // 2^63
    if (std::isnan(value)) {
        return 0;
    }
    if (value >= limit) {
        return std::numeric_limits<std::int64_t>::max();
    }
    if (value < -limit) {
        return std::numeric_limits<std::int64_t>::min();
    }
    return static_cast<std::int64_t>(value);
}

// a - b, saturating instead of overflowing.
inline std::int64_t saturatingSubtract(std::int64_t a, std::int64_t b) noexcept {
    std::int64_t result = 0;
    if (__builtin_sub_overflow(a, b, &result)) {
        return b < 0 ? std::numeric_limits<std::int64_t>::max()
                     : std::numeric_limits<std::int64_t>::min();
    }
    return result;
}

} // namespace corvane::platform
