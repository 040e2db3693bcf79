/*
 * Formats a signed byte count: zero and counts under 1000 get fixed words, and larger counts try
 * KB to EB in turn, rounding to each unit's decimal places and moving on while the rounded figure
 * reaches 1000 of that unit. Negative counts format their magnitude behind a minus sign.
 */
#include "CorvaneKit/platform/foundation/ByteCountFormatter.h"

#include <array>
#include <string_view>

namespace corvane::platform {

namespace {

struct Unit {
    std::string_view name;
    int decimals;
};

// Position sets the unit's size, 1000 to the power index + 1, so the list must stay in ascending
// order.
constexpr std::array<Unit, 6> units = {{
    {"KB", 0},
    {"MB", 1},
    {"GB", 2},
    {"TB", 2},
    {"PB", 2},
    {"EB", 2},
}};

constexpr std::uint64_t powerOfTen(int exponent) {
    std::uint64_t result = 1;
    for (int i = 0; i < exponent; ++i) {
        result *= 10;
    }
    return result;
}

// `scaled` hundredths (or tenths…) of a unit as text with `decimals`
// places, trailing zeros dropped.
std::string decimalText(std::uint64_t scaled, int decimals) {
    const std::uint64_t divisor = powerOfTen(decimals);
    std::string text = std::to_string(scaled / divisor);
    if (decimals == 0) {
        return text;
    }
    std::string fraction = std::to_string(scaled % divisor);
    fraction.insert(0, static_cast<std::size_t>(decimals) - fraction.size(), '0');
    while (!fraction.empty() && fraction.back() == '0') {
        fraction.pop_back();
    }
    if (!fraction.empty()) {
        text += '.';
        text += fraction;
    }
    return text;
}

std::string magnitudeText(std::uint64_t bytes) {
    if (bytes == 1) {
        return "1 byte";
    }
    if (bytes < 1000) {
        return std::to_string(bytes) + " bytes";
    }
    for (std::size_t index = 0; index < units.size(); ++index) {
        const Unit& unit = units[index];
        const std::uint64_t unitBytes = powerOfTen(3 * static_cast<int>(index + 1));
        // For MB, step = 1,000,000 / 10 = 100,000. 999,500 bytes round to 1000 KB, which fails the
        // test below, then to 10 tenths of a MB, printed "1 MB".
        const std::uint64_t step = unitBytes / powerOfTen(unit.decimals);
        // Halves round up; the sum cannot overflow since bytes < 2^63.
        const std::uint64_t scaled = (bytes + step / 2) / step;
        // EB takes any count that reaches it, so the largest int64 still prints in EB.
        const bool isLastUnit = index + 1 == units.size();
        if (scaled < 1000 * powerOfTen(unit.decimals) || isLastUnit) {
            return decimalText(scaled, unit.decimals) + " " + std::string(unit.name);
        }
    }
    return {};
}

} // namespace

std::string formatFileByteCount(std::int64_t bytes) {
    if (bytes == 0) {
        return "Zero KB";
    }
    if (bytes < 0) {
        // The magnitude of INT64_MIN fits an unsigned 64-bit value.
        const std::uint64_t magnitude = std::uint64_t{0} - static_cast<std::uint64_t>(bytes);
        return "-" + magnitudeText(magnitude);
    }
    return magnitudeText(static_cast<std::uint64_t>(bytes));
}

} // namespace corvane::platform
