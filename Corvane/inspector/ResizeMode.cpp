/*
 * Maps resize modes to their raw values, titles, default rules and ResizeRule cases. It also
 * supplies ResizeEditing, which turns picker and field entries into new ConversionSettings and
 * checks them. Entries are clamped to at least 1 on the way in. refusal checks the field bounds
 * first, then the output size against the selected image.
 */
#include "Corvane/inspector/ResizeMode.h"

#include "CorvaneKit/platform/foundation/Numeric.h"

#include <algorithm>
#include <cmath>
#include <variant>

namespace corvane {
namespace {

struct ModeRow {
    ResizeMode mode;
    std::string_view raw;
    std::string_view title;
};

// The rows sit in ResizeMode order, because row() indexes this array by the mode's value.
constexpr std::array<ModeRow, 7> modeRows{{
    {ResizeMode::original, "original", "Original dimensions"},
    {ResizeMode::percentage, "percentage", "Percentage"},
    {ResizeMode::maxWidth, "maxWidth", "Maximum width"},
    {ResizeMode::maxHeight, "maxHeight", "Maximum height"},
    {ResizeMode::maxLongEdge, "maxLongEdge", "Maximum long edge"},
    {ResizeMode::maxShortEdge, "maxShortEdge", "Maximum short edge"},
    {ResizeMode::fitWithin, "fitWithin", "Fit within"},
}};

const ModeRow& row(ResizeMode mode) noexcept {
    return modeRows[static_cast<std::size_t>(mode)];
}

// The box a fit-within rule starts with. setFitSide also takes the missing side from it.
const PixelSize defaultBox{1920, 1080};

std::int64_t atLeastOne(std::int64_t value) noexcept {
    return std::max<std::int64_t>(value, 1);
}

// A side over maximumEntryPixels counts as too large, while a side exactly at the limit passes.
bool exceedsOutputCap(PixelSize size) noexcept {
    return size.width > maximumEntryPixels || size.height > maximumEntryPixels;
}

// The bound of the field an entry went into, or none when it is within it.
std::optional<std::string> fieldBoundRefusal(const ResizeRule& rule) {
    // The fit box and the edge fields share this pixel message.
    const std::string pixels = "Enter a size of at most 65,535 pixels.";
    return std::visit(
        [&](const auto& value) -> std::optional<std::string> {
            using Case = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<Case, ResizeRule::Percentage>) {
                // The comparison is written as a negated <= so that a NaN percentage is refused as
                // well.
                if (!(value.value <= static_cast<double>(maximumEntryPercent))) {
                    return "Enter a percentage of at most 1,000.";
                }
            } else if constexpr (std::is_same_v<Case, ResizeRule::FitWithin>) {
                if (exceedsOutputCap(value.box)) {
                    return pixels;
                }
            } else if constexpr (!std::is_same_v<Case, ResizeRule::Original>) {
                if (value.value > maximumEntryPixels) {
                    return pixels;
                }
            }
            return std::nullopt;
        },
        rule.value());
}

} // namespace

std::string_view rawValue(ResizeMode mode) noexcept {
    return row(mode).raw;
}

// A linear search over the rows, giving none for any text that is not in the table.
std::optional<ResizeMode> resizeModeFromRawValue(std::string_view raw) noexcept {
    const auto found = std::find_if(modeRows.begin(), modeRows.end(),
                                    [&](const ModeRow& candidate) { return candidate.raw == raw; });
    if (found == modeRows.end()) {
        return std::nullopt;
    }
    return found->mode;
}

std::string_view title(ResizeMode mode) noexcept {
    return row(mode).title;
}

ResizeRule defaultRule(ResizeMode mode) {
    switch (mode) {
    case ResizeMode::original:
        return ResizeRule::original();
    case ResizeMode::percentage:
        return ResizeRule::percentage(50);
    case ResizeMode::maxWidth:
        return ResizeRule::maxWidth(1920);
    case ResizeMode::maxHeight:
        return ResizeRule::maxHeight(1080);
    case ResizeMode::maxLongEdge:
        return ResizeRule::maxLongEdge(1920);
    case ResizeMode::maxShortEdge:
        return ResizeRule::maxShortEdge(1080);
    case ResizeMode::fitWithin:
        return ResizeRule::fitWithin(defaultBox);
    }
    // Reached only for a value outside the enumerators.
    return ResizeRule::original();
}

ResizeMode resizeMode(const ResizeRule& rule) noexcept {
    // ResizeRule's alternatives are declared in the same order as the modes.
    return static_cast<ResizeMode>(rule.caseIndex());
}

ConversionSettings ResizeEditing::pickMode(ConversionSettings settings, ResizeMode mode) {
    // The other settings, the upscaling flag included, pass through unchanged.
    settings.resizeRule = defaultRule(mode);
    return settings;
}

ConversionSettings ResizeEditing::setValue(ConversionSettings settings, std::int64_t value) {
    // Entries below one become one, so 0 or -5 stores 1.
    const std::int64_t v = atLeastOne(value);
    switch (resizeMode(settings.resizeRule)) {
    case ResizeMode::percentage:
        settings.resizeRule = ResizeRule::percentage(static_cast<double>(v));
        break;
    case ResizeMode::maxWidth:
        settings.resizeRule = ResizeRule::maxWidth(v);
        break;
    case ResizeMode::maxHeight:
        settings.resizeRule = ResizeRule::maxHeight(v);
        break;
    case ResizeMode::maxLongEdge:
        settings.resizeRule = ResizeRule::maxLongEdge(v);
        break;
    case ResizeMode::maxShortEdge:
        settings.resizeRule = ResizeRule::maxShortEdge(v);
        break;
    // These modes take no single value, so the settings come back unchanged and commit treats the
    // edit as a no-op.
    case ResizeMode::original:
    case ResizeMode::fitWithin:
        break;
    }
    return settings;
}

ConversionSettings ResizeEditing::setFitSide(ConversionSettings settings, FitSide side,
                                             std::int64_t value) {
    const auto* stored = std::get_if<ResizeRule::FitWithin>(&settings.resizeRule.value());
    // When the rule is not fit-within, the other side comes from the default box. Entering width
    // 800 on a maximum-width rule gives 800 × 1080.
    const PixelSize current = stored ? stored->box : defaultBox;
    PixelSize box;
    // Both sides are clamped, the kept one included, so a stored zero side becomes 1.
    box.width = side == FitSide::width ? atLeastOne(value) : atLeastOne(current.width);
    box.height = side == FitSide::height ? atLeastOne(value) : atLeastOne(current.height);
    // The new fit-within rule replaces whatever rule was stored.
    settings.resizeRule = ResizeRule::fitWithin(box);
    return settings;
}

std::optional<std::int64_t> ResizeEditing::shownValue(const ResizeRule& rule) noexcept {
    return std::visit(
        [](const auto& value) -> std::optional<std::int64_t> {
            using Case = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<Case, ResizeRule::Percentage>) {
                if (!std::isfinite(value.value)) {
                    return std::nullopt;
                }
                // A finite percentage is converted with saturatingInt64, so 50.0 shows 50.
                return platform::saturatingInt64(value.value);
            } else if constexpr (std::is_same_v<Case, ResizeRule::Original> ||
                                 std::is_same_v<Case, ResizeRule::FitWithin>) {
                return std::nullopt;
            } else {
                // The maximum-edge cases show their pixel value as stored.
                return value.value;
            }
        },
        rule.value());
}

std::optional<std::string> ResizeEditing::refusal(const ConversionSettings& candidate,
                                                  const std::optional<PixelSize>& source) {
    // A field-bound refusal wins, so an entry over a field's limit names that field rather than
    // the image.
    if (auto bound = fieldBoundRefusal(candidate.resizeRule)) {
        return bound;
    }
    return outputCapRefusal(candidate, source);
}

std::optional<std::string> ResizeEditing::outputCapRefusal(const ConversionSettings& settings,
                                                           const std::optional<PixelSize>& source) {
    // Without a selected image there is no output size to check, so nothing is refused.
    if (source &&
        exceedsOutputCap(settings.resizeRule.targetSize(*source, settings.allowUpscaling))) {
        return "The selected image would be larger than 65,535 pixels on a side.";
    }
    return std::nullopt;
}

} // namespace corvane
