#pragma once

#include <optional>
#include <string>

namespace corvane {

// The image form's quality slider and its percentage text.
struct QualityValue {
    // What the slider shows when no quality is stored.
    static constexpr double unsetQuality = 0.82;
    static constexpr double minimum = 0.05;
    static constexpr double maximum = 1.0;

    // The stored quality, or 0.82 when none is stored.
    static double shown(const std::optional<double>& stored) noexcept;
    // What a slider position stores: x to two decimals, halves away from zero
    // (0.825 stores 0.83, 0.8249 stores 0.82).
    static double stored(double sliderValue) noexcept;
    // The integer part of quality x 100 followed by "%". The product is read
    // with a tolerance far below one hundredth, so a stored 0.57 (whose
    // binary value x 100 is 56.99999...) reads "57%" while 0.8249 still
    // reads "82%". A value that is not finite reads "0%".
    static std::string percentText(double quality);
};

} // namespace corvane
