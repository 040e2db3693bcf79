/*
 * Turns each resize case into an output size and gives the cases their names, JSON form and hash.
 * targetSize picks a scale for the case through std::visit, limits it to 1 when the case is capped
 * and upscaling is off, then scales both sides by it. Both JSON directions go through caseNames,
 * which is indexed by case position, so its order must match the variant's alternatives. The hash
 * starts from the case index and mixes in the payload.
 */
#include "CorvaneKit/image/ResizeRule.h"

#include "CorvaneKit/core/RuleCoding.h"
#include "CorvaneKit/platform/foundation/Hashing.h"
#include "CorvaneKit/platform/foundation/JsonCoding.h"
#include "CorvaneKit/platform/foundation/Numeric.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace corvane {
namespace {

// Indexed by the variant's index, so the order must follow ResizeRule::Value exactly; a reordered
// entry would give a case the wrong JSON key.
constexpr std::array<std::string_view, 7> caseNames = {
    "original", "percentage", "maxWidth", "maxHeight", "maxLongEdge", "maxShortEdge", "fitWithin"};

constexpr double minimumScale = 0.01;

// Merges the lambdas into one callable so std::visit picks the overload for each alternative; the
// deduction guide lets it be built from a braced list.
template <class... F> struct Overloaded : F... { using F::operator()...; };
template <class... F> Overloaded(F...) -> Overloaded<F...>;

double asDouble(std::int64_t value) {
    return static_cast<double>(value);
}

// Rounds to the nearest pixel and floors at 1, so a tiny scale never gives an empty side: scale
// 0.01 on a 40-pixel side gives round(0.4) = 0, returned as 1.
std::int64_t scaledSide(double scale, std::int64_t side) {
    const auto value = platform::saturatingInt64(std::round(scale * asDouble(side)));
    return std::max<std::int64_t>(value, 1);
}

// A target below 1 counts as 1. maxWidth 1600 on a 4000-pixel width gives 0.4, so a 4000 by 3000
// base becomes 1600 by 1200.
double limitScale(std::int64_t target, std::int64_t side) {
    return asDouble(std::max<std::int64_t>(target, 1)) / asDouble(side);
}

} // namespace

std::string_view ResizeRule::caseName() const noexcept {
    return caseNames[value_.index()];
}

PixelSize ResizeRule::targetSize(PixelSize base, bool allowUpscaling) const noexcept {
    if (std::holds_alternative<Original>(value_)) {
        return base;
    }
    const std::int64_t w = base.width;
    const std::int64_t h = base.height;
    bool capped = true;
    double scale = std::visit(
        Overloaded{
            [](const Original&) { return 1.0; },
            [&](const Percentage& rule) {
                // A value of 150 gives 1.5; a NaN value fails the comparison below.
                const double s = rule.value / 100;
                if (s >= minimumScale) {
                    return s;
                }
                capped = false; // below the minimum, or NaN: the minimum, uncapped
                return minimumScale;
            },
            [&](const MaxWidth& rule) { return limitScale(rule.value, w); },
            [&](const MaxHeight& rule) { return limitScale(rule.value, h); },
            [&](const MaxLongEdge& rule) { return limitScale(rule.value, std::max(w, h)); },
            [&](const MaxShortEdge& rule) { return limitScale(rule.value, std::min(w, h)); },
            [&](const FitWithin& rule) {
                const double a = asDouble(rule.box.width) / asDouble(w);
                const double b = asDouble(rule.box.height) / asDouble(h);
                // The smaller ratio, so both sides fit the box: box 800 by 800 over base 4000 by
                // 2000 gives 0.2 and 0.4, hence 0.2 and 800 by 400.
                return b < a ? b : a;
            },
        },
        value_);
    // Without upscaling, maxWidth 1600 on a 1000-pixel width (scale 1.6) keeps the base size. A
    // NaN scale becomes 1 because std::min would hand the NaN through.
    if (capped && !allowUpscaling) {
        scale = std::isnan(scale) ? 1.0 : std::min(scale, 1.0);
    }
    PixelSize result;
    result.width = scaledSide(scale, w);
    result.height = scaledSide(scale, h);
    return result;
}

void to_json(nlohmann::json& json, const ResizeRule& rule) {
    using platform::json::finiteNumber;
    const auto key = std::string(rule.caseName());
    nlohmann::json payload = nlohmann::json::object();
    std::visit(Overloaded{
                   [](const ResizeRule::Original&) {},
                   [&](const ResizeRule::Percentage& p) {
                       payload["_0"] = finiteNumber(p.value, "percentage._0");
                   },
                   [&](const ResizeRule::MaxWidth& p) { payload["_0"] = p.value; },
                   [&](const ResizeRule::MaxHeight& p) { payload["_0"] = p.value; },
                   [&](const ResizeRule::MaxLongEdge& p) { payload["_0"] = p.value; },
                   [&](const ResizeRule::MaxShortEdge& p) { payload["_0"] = p.value; },
                   [&](const ResizeRule::FitWithin& p) { payload["_0"] = p.box; },
               },
               rule.value());
    json = nlohmann::json::object();
    json[key] = std::move(payload);
}

void from_json(const nlohmann::json& json, ResizeRule& rule) {
    namespace js = platform::json;
    const detail::RuleCase found = detail::readRuleCase(json, caseNames);
    const nlohmann::json* payload = found.payload;
    rule = js::nested(caseNames[found.index], [&]() -> ResizeRule {
        // Indices are positions in caseNames; 0 (original) takes the default branch.
        switch (found.index) {
        case 1:
            return ResizeRule::percentage(js::requireDouble(*payload, "_0"));
        case 2:
            return ResizeRule::maxWidth(js::requireInt64(*payload, "_0"));
        case 3:
            return ResizeRule::maxHeight(js::requireInt64(*payload, "_0"));
        case 4:
            return ResizeRule::maxLongEdge(js::requireInt64(*payload, "_0"));
        case 5:
            return ResizeRule::maxShortEdge(js::requireInt64(*payload, "_0"));
        case 6:
            return ResizeRule::fitWithin(js::requireValue<PixelSize>(*payload, "_0"));
        default:
            return ResizeRule::original(); // a case without payload ignores its object
        }
    });
}

} // namespace corvane

std::size_t
std::hash<corvane::ResizeRule>::operator()(const corvane::ResizeRule& rule) const noexcept {
    using corvane::platform::hashCombine;
    // Seeding with the case index makes maxWidth 100 and maxHeight 100 start from different seeds
    // although their payloads hash alike.
    std::size_t seed = std::hash<std::size_t>{}(rule.caseIndex());
    std::visit(corvane::Overloaded{
                   [](const corvane::ResizeRule::Original&) {},
                   [&](const corvane::ResizeRule::Percentage& p) {
                       hashCombine(seed, corvane::platform::hashDouble(p.value));
                   },
                   [&](const corvane::ResizeRule::FitWithin& p) {
                       hashCombine(seed, std::hash<corvane::PixelSize>{}(p.box));
                   },
                   [&](const auto& p) { hashCombine(seed, std::hash<std::int64_t>{}(p.value)); },
               },
               rule.value());
    return seed;
}
