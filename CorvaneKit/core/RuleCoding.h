#pragma once

#include <cstddef>
#include <nlohmann/json_fwd.hpp>
#include <span>
#include <string_view>

// Shared reading of the one-key objects that hold an enumeration with
// payloads: {"caseName": {...payload...}}.
namespace corvane::detail {

struct RuleCase {
    std::size_t index;             // position of the case in `names`
    const nlohmann::json* payload; // the object under the case key
};

// Finds the single key of `json` that names a case; other keys are ignored.
// None or several give a type-mismatch DecodingError "Invalid number of keys
// found, expected one."; a value under the key that is not an object gives a
// type mismatch at that key.
RuleCase readRuleCase(const nlohmann::json& json, std::span<const std::string_view> names);

} // namespace corvane::detail
