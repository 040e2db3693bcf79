/*
 * Implements rational media times: construction, conversion to seconds, addition, subtraction and
 * ordering. Numeric work widens to 128 bits, so products of 64-bit values and 32-bit timescales
 * cannot overflow, and fromWide turns any result beyond 64 bits into the matching infinity. A sum
 * goes through addSpecial when either side is not numeric and through addNumeric otherwise.
 * Subtraction reuses both, negating the right side as a value for numbers and swapping infinities
 * for the rest. Ordering ranks the kinds first and cross-multiplies only when both sides are
 * numeric.
 */
#include "CorvaneKit/platform/media/MediaTime.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

namespace corvane::platform {
namespace {

// 64-bit values times 32-bit timescales need up to 127 bits.
__extension__ typedef __int128 Wide;

constexpr Wide int64Max = std::numeric_limits<std::int64_t>::max();
constexpr Wide int64Min = std::numeric_limits<std::int64_t>::min();

// Clamps instead of wrapping, so a sum past 2^63 - 1 becomes positive infinity rather than a
// negative number.
MediaTime fromWide(Wide value, std::int32_t timescale) {
    if (value > int64Max) {
        return MediaTime::positiveInfinity();
    }
    if (value < int64Min) {
        return MediaTime::negativeInfinity();
    }
    return MediaTime::make(static_cast<std::int64_t>(value), timescale);
}

// numerator / denominator rounded to nearest, halves away from zero.
Wide divideRounded(Wide numerator, Wide denominator) {
    // Division truncates toward zero and the remainder takes the numerator's sign, and the
    // comparison below needs a positive denominator. E.g. -7 / 2: quotient -3, remainder -1, twice
    // 2 >= 2, so the result is -4.
    Wide quotient = numerator / denominator;
    const Wide remainder = numerator % denominator;
    const Wide twice = remainder < 0 ? -2 * remainder : 2 * remainder;
    if (twice >= denominator) {
        quotient += numerator < 0 ? -1 : 1;
    }
    return quotient;
}

MediaTime negated(const MediaTime& time) {
    switch (time.kind) {
    case MediaTime::Kind::positiveInfinity:
        return MediaTime::negativeInfinity();
    case MediaTime::Kind::negativeInfinity:
        return MediaTime::positiveInfinity();
    default:
        return time;
    }
}

// Non-numeric operands: invalid wins, then indefinite, then the infinities.
MediaTime addSpecial(const MediaTime& lhs, const MediaTime& rhs) {
    using Kind = MediaTime::Kind;
    if (!lhs.isValid() || !rhs.isValid()) {
        return MediaTime::invalid();
    }
    if (lhs.isIndefinite() || rhs.isIndefinite()) {
        return MediaTime::indefinite();
    }
    // A numeric operand has no say here: +inf plus 5 is +inf, and only a mix of both infinities is
    // undefined.
    const bool positive = lhs.kind == Kind::positiveInfinity || rhs.kind == Kind::positiveInfinity;
    const bool negative = lhs.kind == Kind::negativeInfinity || rhs.kind == Kind::negativeInfinity;
    if (positive && negative) {
        return MediaTime::invalid();
    }
    return positive ? MediaTime::positiveInfinity() : MediaTime::negativeInfinity();
}

// Both operands numeric; rhsValue may be the negated value of the right side.
MediaTime addNumeric(Wide lhsValue, std::int32_t lhsScale, Wide rhsValue, std::int32_t rhsScale) {
    // Both scales are positive here, so their lcm is at most their product, below 2^62. E.g. 1/2 +
    // 1/3: lcm 6, sum 1*3 + 1*2 = 5, giving 5/6.
    const std::int64_t lcm = std::lcm(std::int64_t{lhsScale}, std::int64_t{rhsScale});
    if (lcm <= std::numeric_limits<std::int32_t>::max()) {
        const Wide sum = lhsValue * (lcm / lhsScale) + rhsValue * (lcm / rhsScale);
        if (sum <= int64Max && sum >= int64Min) {
            return MediaTime::make(static_cast<std::int64_t>(sum), static_cast<std::int32_t>(lcm));
        }
    }
    // The exact result does not fit: round it to the finer of the two scales.
    const std::int32_t scale = std::max(lhsScale, rhsScale);
    // Computes (l/ls + r/rs) * scale over ls*rs. Values up to 2^63 times two 31-bit scales stay
    // within 127 bits. E.g. 1/3 and 1/2 on this path would give 15 over 6, which rounds to 3, i.e.
    // 3/3.
    const Wide numerator = (lhsValue * rhsScale + rhsValue * lhsScale) * scale;
    const Wide denominator = Wide{lhsScale} * rhsScale;
    return fromWide(divideRounded(numerator, denominator), scale);
}

int rank(MediaTime::Kind kind) {
    switch (kind) {
    case MediaTime::Kind::negativeInfinity:
        return 0;
    case MediaTime::Kind::numeric:
        return 1;
    case MediaTime::Kind::positiveInfinity:
        return 2;
    case MediaTime::Kind::indefinite:
        return 3;
    case MediaTime::Kind::invalid:
        return 4;
    }
    // Reached only for a value outside the enumerators, which then ranks with invalid.
    return 4;
}

} // namespace

MediaTime MediaTime::make(std::int64_t value, std::int32_t timescale) {
    // Zero or negative timescales are refused, so every numeric time divides by a positive number.
    if (timescale <= 0) {
        return invalid();
    }
    return {value, timescale, Kind::numeric};
}

MediaTime MediaTime::fromSeconds(double seconds, std::int32_t timescale) {
    if (timescale <= 0 || std::isnan(seconds)) {
        return invalid();
    }
    const double scaled = std::round(seconds * timescale);
    // 2^63 is already past the int64 maximum, while -2^63 is exactly the minimum, hence >= above
    // and < here. Infinite seconds land in these branches too. E.g. 1.5 s at timescale 2 rounds to
    // 3.
    if (scaled >= 0x1p63) {
        return positiveInfinity();
    }
    if (scaled < -0x1p63) {
        return negativeInfinity();
    }
    return make(static_cast<std::int64_t>(scaled), timescale);
}

double MediaTime::seconds() const {
    switch (kind) {
    case Kind::numeric:
        return static_cast<double>(value) / timescale;
    case Kind::positiveInfinity:
        return std::numeric_limits<double>::infinity();
    case Kind::negativeInfinity:
        return -std::numeric_limits<double>::infinity();
    case Kind::invalid:
    case Kind::indefinite:
        break;
    }
    return std::numeric_limits<double>::quiet_NaN();
}

MediaTime operator+(const MediaTime& lhs, const MediaTime& rhs) {
    if (!lhs.isNumeric() || !rhs.isNumeric()) {
        return addSpecial(lhs, rhs);
    }
    return addNumeric(lhs.value, lhs.timescale, rhs.value, rhs.timescale);
}

MediaTime operator-(const MediaTime& lhs, const MediaTime& rhs) {
    if (!lhs.isNumeric() || !rhs.isNumeric()) {
        return addSpecial(lhs, negated(rhs));
    }
    // Negating in 128 bits keeps INT64_MIN from overflowing; its negation, 2^63, then goes through
    // the same range checks.
    return addNumeric(lhs.value, lhs.timescale, -Wide{rhs.value}, rhs.timescale);
}

std::weak_ordering operator<=>(const MediaTime& lhs, const MediaTime& rhs) {
    const int lhsRank = rank(lhs.kind);
    const int rhsRank = rank(rhs.kind);
    // Different kinds order by rank alone, and two non-numeric times of the same kind compare
    // equivalent.
    if (lhsRank != rhsRank || !lhs.isNumeric()) {
        return lhsRank <=> rhsRank;
    }
    // Compares a/b with c/d as a*d against c*b, exactly in 128 bits; e.g. 1/2 and 500000/1000000
    // both give 1000000.
    const Wide left = Wide{lhs.value} * rhs.timescale;
    const Wide right = Wide{rhs.value} * lhs.timescale;
    if (left < right) {
        return std::weak_ordering::less;
    }
    return left > right ? std::weak_ordering::greater : std::weak_ordering::equivalent;
}

} // namespace corvane::platform
