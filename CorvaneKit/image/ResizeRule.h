#pragma once

#include "CorvaneKit/core/PixelSize.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace corvane {

// How the output size follows from the base size. Equality compares the case
// and its payload; percentages compare as doubles (0 equals -0, NaN equals
// nothing).
class ResizeRule {
public:
    struct Original {
        friend bool operator==(const Original&, const Original&) = default;
    };
    struct Percentage {
        double value = 0;
        friend bool operator==(const Percentage&, const Percentage&) = default;
    };
    struct MaxWidth {
        std::int64_t value = 0;
        friend bool operator==(const MaxWidth&, const MaxWidth&) = default;
    };
    struct MaxHeight {
        std::int64_t value = 0;
        friend bool operator==(const MaxHeight&, const MaxHeight&) = default;
    };
    struct MaxLongEdge {
        std::int64_t value = 0;
        friend bool operator==(const MaxLongEdge&, const MaxLongEdge&) = default;
    };
    struct MaxShortEdge {
        std::int64_t value = 0;
        friend bool operator==(const MaxShortEdge&, const MaxShortEdge&) = default;
    };
    struct FitWithin {
        PixelSize box;
        friend bool operator==(const FitWithin&, const FitWithin&) = default;
    };

    // The alternatives in declared order; the index is the case's position.
    using Value = std::variant<Original, Percentage, MaxWidth, MaxHeight, MaxLongEdge, MaxShortEdge,
                               FitWithin>;

    ResizeRule() = default; // original
    // Implicit from one case, so `ResizeRule rule = ResizeRule::MaxWidth{1600};` reads well.
    template <class Case>
    requires std::is_constructible_v<Value, Case> ResizeRule(Case rule)
        : value_(std::move(rule)) {} // NOLINT(google-explicit-constructor)

    static ResizeRule original() { return Original{}; }
    static ResizeRule percentage(double value) { return Percentage{value}; }
    static ResizeRule maxWidth(std::int64_t value) { return MaxWidth{value}; }
    static ResizeRule maxHeight(std::int64_t value) { return MaxHeight{value}; }
    static ResizeRule maxLongEdge(std::int64_t value) { return MaxLongEdge{value}; }
    static ResizeRule maxShortEdge(std::int64_t value) { return MaxShortEdge{value}; }
    static ResizeRule fitWithin(PixelSize box) { return FitWithin{box}; }

    const Value& value() const noexcept { return value_; }
    // The case's position, 0 (original) to 6 (fitWithin).
    std::size_t caseIndex() const noexcept { return value_.index(); }
    // The case name, which is also its JSON key: "original", "percentage", ...
    std::string_view caseName() const noexcept;

    // The output size for a base size. Without `allowUpscaling` no rule
    // makes a side larger than the base. Sizes no arithmetic can hold
    // saturate; the result never throws and every side is at least 1
    // (except for `original`, which returns the base as it is).
    PixelSize targetSize(PixelSize base, bool allowUpscaling) const noexcept;

    friend bool operator==(const ResizeRule&, const ResizeRule&) = default;

private:
    Value value_;
};

// {"maxWidth": {"_0": 1600}}: one key naming the case, its payload under "_0".
// Writing refuses a non-finite percentage (EncodingError); reading follows the
// stored-data rules (exactly one case key, an object under it, a strictly
// typed payload) and throws DecodingError otherwise.
void to_json(nlohmann::json& json, const ResizeRule& rule);
void from_json(const nlohmann::json& json, ResizeRule& rule);

} // namespace corvane

template <> struct std::hash<corvane::ResizeRule> {
    std::size_t operator()(const corvane::ResizeRule& rule) const noexcept;
};
