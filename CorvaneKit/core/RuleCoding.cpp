/*
 * Checks that a JSON object holds exactly one of the given case keys, and that the value under
 * that key is an object. Returns that key's position together with a pointer to its payload.
 */
#include "CorvaneKit/core/RuleCoding.h"

#include "CorvaneKit/platform/foundation/JsonCoding.h"

#include <string>

namespace corvane::detail {

RuleCase readRuleCase(const nlohmann::json& json, std::span<const std::string_view> names) {
    using platform::DecodingError;
    platform::json::requireObject(json, {});
    std::size_t matches = 0;
    std::size_t index = 0;
    // Every name is checked, not only up to the first match, so an object carrying two case keys
    // is caught.
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (json.contains(std::string(names[i]))) {
            ++matches;
            index = i;
        }
    }
    if (matches != 1) {
        throw DecodingError(DecodingError::Kind::typeMismatch, {},
                            "Invalid number of keys found, expected one.");
    }
    const nlohmann::json& payload = json.at(std::string(names[index]));
    platform::json::nested(names[index], [&] { platform::json::requireObject(payload, {}); });
    // The payload pointer points into `json` and is valid only as long as `json` is.
    return {index, &payload};
}

} // namespace corvane::detail
