#pragma once

#include <optional>

namespace corvane::platform {

enum class ColorPrimaries { itu709_2, itu2020, p3D65 };
enum class TransferFunction { itu709_2, smpteST2084PQ, itu2100HLG };
enum class YCbCrMatrix { itu709_2, itu601_4, itu2020 };

// Colour description of video pixels; an absent tag means "not specified".
struct ColorTags {
    std::optional<ColorPrimaries> primaries;
    std::optional<TransferFunction> transferFunction;
    std::optional<YCbCrMatrix> matrix;

    bool operator==(const ColorTags&) const = default;
};

} // namespace corvane::platform
