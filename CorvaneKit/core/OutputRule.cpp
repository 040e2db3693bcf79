/*
 * Turns an OutputRule into its JSON form and back, and hashes it. to_json writes one key named
 * after the case, with a Base64 bookmark only for a custom folder. from_json leaves choosing the
 * single case key to detail::readRuleCase and then rebuilds the rule from the position it returns.
 */
#include "CorvaneKit/core/OutputRule.h"

#include "CorvaneKit/core/RuleCoding.h"
#include "CorvaneKit/platform/foundation/Hashing.h"
#include "CorvaneKit/platform/foundation/JsonCoding.h"

#include <array>
#include <string_view>

namespace corvane {
namespace {

// Kept in the variant's declared order: caseName indexes this by value_.index(), and from_json
// switches on the position found here.
constexpr std::array<std::string_view, 3> caseNames = {"sourceDirectory", "convertedSubfolder",
                                                       "customDirectory"};
// Position of customDirectory, the only case with a payload.
constexpr std::size_t customIndex = 2;

} // namespace

std::string_view OutputRule::caseName() const noexcept {
    return caseNames[value_.index()];
}

const platform::Data* OutputRule::bookmarkData() const noexcept {
    const auto* custom = std::get_if<CustomDirectory>(&value_);
    return custom ? &custom->bookmarkData : nullptr;
}

void to_json(nlohmann::json& json, const OutputRule& rule) {
    nlohmann::json payload = nlohmann::json::object();
    if (const auto* bookmark = rule.bookmarkData()) {
        payload["bookmarkData"] = platform::json::base64String(*bookmark);
    }
    json = nlohmann::json::object();
    json[std::string(rule.caseName())] = std::move(payload);
}

void from_json(const nlohmann::json& json, OutputRule& rule) {
    namespace js = platform::json;
    const detail::RuleCase found = detail::readRuleCase(json, caseNames);
    switch (found.index) {
    case 0:
        rule = OutputRule::sourceDirectory();
        return;
    case 1:
        rule = OutputRule::convertedSubfolder();
        return;
    // readRuleCase only returns positions within caseNames, so this branch is the customDirectory
    // case.
    default:
        // Reading inside nested reports a missing or non-Base64 bookmark under the customDirectory
        // key.
        rule = js::nested(caseNames[customIndex], [&] {
            return OutputRule::customDirectory(js::asBase64Data(
                js::requireMember(*found.payload, "bookmarkData"), "bookmarkData"));
        });
        return;
    }
}

} // namespace corvane

std::size_t
std::hash<corvane::OutputRule>::operator()(const corvane::OutputRule& rule) const noexcept {
    // Seeding from the case index keeps the two payload-free cases apart, since neither adds
    // bytes.
    std::size_t seed = std::hash<std::size_t>{}(rule.caseIndex());
    if (const auto* bookmark = rule.bookmarkData()) {
        const std::string_view bytes(reinterpret_cast<const char*>(bookmark->data()),
                                     bookmark->size());
        corvane::platform::hashCombine(seed, std::hash<std::string_view>{}(bytes));
    }
    return seed;
}
