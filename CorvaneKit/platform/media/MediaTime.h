#pragma once

#include <compare>
#include <cstdint>

namespace corvane::platform {

// A point or span on a media timeline: value / timescale seconds, or one of
// the non-numeric states. Numeric times of different timescales add and
// subtract exactly (the result uses the least common timescale) as long as
// that timescale fits in 32 bits and the value in 64; beyond that the result
// is rounded to the larger of the two timescales.
struct MediaTime {
    enum class Kind : std::uint8_t {
        invalid,
        numeric,
        positiveInfinity,
        negativeInfinity,
        indefinite,
    };

    std::int64_t value = 0;
    std::int32_t timescale = 0;
    Kind kind = Kind::invalid;

    // value / timescale; invalid unless the timescale is positive.
    static MediaTime make(std::int64_t value, std::int32_t timescale);
    // Nearest representable time at the timescale (halves away from zero).
    // NaN gives invalid; an infinite or out-of-range value the matching infinity.
    static MediaTime fromSeconds(double seconds, std::int32_t timescale);
    static MediaTime zero() { return make(0, 1); }
    static MediaTime invalid() { return {}; }
    static MediaTime indefinite() { return {0, 0, Kind::indefinite}; }
    static MediaTime positiveInfinity() { return {0, 0, Kind::positiveInfinity}; }
    static MediaTime negativeInfinity() { return {0, 0, Kind::negativeInfinity}; }

    bool isValid() const { return kind != Kind::invalid; }
    bool isNumeric() const { return kind == Kind::numeric; }
    bool isIndefinite() const { return kind == Kind::indefinite; }
    bool isPositiveInfinity() const { return kind == Kind::positiveInfinity; }
    bool isNegativeInfinity() const { return kind == Kind::negativeInfinity; }

    // Seconds as a double: +-infinity for the infinities, NaN for invalid and
    // indefinite times.
    double seconds() const;

    // Invalid wins over everything, then indefinite; +inf plus -inf is invalid.
    friend MediaTime operator+(const MediaTime& lhs, const MediaTime& rhs);
    friend MediaTime operator-(const MediaTime& lhs, const MediaTime& rhs);

    // Ordering by position on the timeline: -inf < numeric < +inf <
    // indefinite < invalid. 1/2 and 500000/1000000 compare equal.
    friend std::weak_ordering operator<=>(const MediaTime& lhs, const MediaTime& rhs);
    friend bool operator==(const MediaTime& lhs, const MediaTime& rhs) {
        return (lhs <=> rhs) == std::weak_ordering::equivalent;
    }
};

} // namespace corvane::platform
