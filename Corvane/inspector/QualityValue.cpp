/*
 * Converts between the stored optional quality, the slider position and the percentage label.
 */
#include "Corvane/inspector/QualityValue.h"

#include "CorvaneKit/platform/foundation/Numeric.h"

#include <cmath>

namespace corvane {

double QualityValue::shown(const std::optional<double>& stored) noexcept {
    return stored.value_or(unsetQuality);
}

double QualityValue::stored(double sliderValue) noexcept {
    return std::round(sliderValue * 100) / 100;
}

std::string QualityValue::percentText(double quality) {
    constexpr double tolerance = 1e-9;
    const double product = quality * 100;
    // The tolerance takes the sign of the product, so -0.57 likewise reads "-57%".
    const std::int64_t whole =
        std::isfinite(product)
            ? platform::saturatingInt64(std::trunc(product + std::copysign(tolerance, product)))
            : 0;
    return std::to_string(whole) + "%";
}

} // namespace corvane
