#pragma once

#include <optional>

namespace corvane::platform {

// Each value names one standard colour description; a stream whose value is
// none of these carries no tag of that kind rather than a wrong one.
enum class ColorPrimaries {
    itu709_2,
    itu2020,
    p3D65,
    ebu3213, // BT.601 625-line (BT.470 B/G)
    smpteC,  // BT.601 525-line (SMPTE 170M, 240M)
    dciP3,   // P3 with the DCI white point (SMPTE 431)
};
enum class TransferFunction {
    itu709_2, // also BT.601 and BT.2020, which share its curve
    smpteST2084PQ,
    itu2100HLG,
    sRGB, // IEC 61966-2-1
    linear,
    smpte240M,
};
enum class YCbCrMatrix { itu709_2, itu601_4, itu2020, smpte240M };

// Colour description of video pixels; an absent tag means "not specified".
struct ColorTags {
    std::optional<ColorPrimaries> primaries;
    std::optional<TransferFunction> transferFunction;
    std::optional<YCbCrMatrix> matrix;

    bool operator==(const ColorTags&) const = default;
};

} // namespace corvane::platform
