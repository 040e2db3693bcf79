#pragma once

#include "CorvaneKit/core/PixelSize.h"
#include "CorvaneKit/image/ConversionSettings.h"
#include "CorvaneKit/image/ResizeRule.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace corvane {

// The resize picker's view of a ResizeRule: one case per kind of rule,
// without its value. Raw values are the case names.
enum class ResizeMode {
    original,
    percentage,
    maxWidth,
    maxHeight,
    maxLongEdge,
    maxShortEdge,
    fitWithin,
};

inline constexpr std::array<ResizeMode, 7> allResizeModes{
    ResizeMode::original,    ResizeMode::percentage,   ResizeMode::maxWidth,  ResizeMode::maxHeight,
    ResizeMode::maxLongEdge, ResizeMode::maxShortEdge, ResizeMode::fitWithin,
};

std::string_view rawValue(ResizeMode mode) noexcept;
// None for a text that names no case.
std::optional<ResizeMode> resizeModeFromRawValue(std::string_view raw) noexcept;
// The picker's item text ("Original dimensions", "Percentage", ...).
std::string_view title(ResizeMode mode) noexcept;
// The rule a pick of `mode` stores: 50 %, 1920 or 1080 px, a 1920 x 1080 box.
ResizeRule defaultRule(ResizeMode mode);
// The case of `rule`.
ResizeMode resizeMode(const ResizeRule& rule) noexcept;

// Which side of a "fit within" box an entry edits.
enum class FitSide { width, height };

// The largest side, in pixels, that the image engine writes.
inline constexpr std::int64_t maximumEntryPixels = 65535;
// The largest percentage the "Percent" field takes.
inline constexpr std::int64_t maximumEntryPercent = 1000;

// The editor's setters. Each returns the settings with a complete new rule;
// the caller writes them back in one store. Pure; never throw.
struct ResizeEditing {
    // The mode's default rule, whatever the rule was.
    static ConversionSettings pickMode(ConversionSettings settings, ResizeMode mode);
    // A single-value rule of the current case with max(value, 1); a rule
    // without a single value (original, fitWithin) is left as it is.
    static ConversionSettings setValue(ConversionSettings settings, std::int64_t value);
    // A fitWithin box with the edited side set to max(value, 1) and the other
    // side taken from the rule as stored now (at least 1), so editing one
    // side never reverts the other. Any other rule becomes a box whose other
    // side is the default's.
    static ConversionSettings setFitSide(ConversionSettings settings, FitSide side,
                                         std::int64_t value);

    // The value the "Percent" or "Pixels" field shows for `rule`: a
    // percentage truncated toward zero, a maximum as it is; none for a
    // percentage that is not a finite number and for rules without one.
    static std::optional<std::int64_t> shownValue(const ResizeRule& rule) noexcept;

    // Why `candidate` may not be stored, or none when it may: an entry above
    // its field's bound, or one that would make the selected image's output
    // larger than the engine writes. `source` is the selected image's
    // (cropped) size, none when no image is selected.
    static std::optional<std::string> refusal(const ConversionSettings& candidate,
                                              const std::optional<PixelSize>& source);
    // The second half of `refusal`: why `settings` would make the selected
    // image's output larger than the engine writes, or none.
    static std::optional<std::string> outputCapRefusal(const ConversionSettings& settings,
                                                       const std::optional<PixelSize>& source);
};

} // namespace corvane
