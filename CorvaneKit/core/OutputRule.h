#pragma once

#include "CorvaneKit/platform/foundation/Data.h"

#include <cstddef>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

namespace corvane {

// Where outputs are written. `customDirectory` carries the chosen folder's
// bookmark, opaque bytes that the application makes and resolves.
class OutputRule {
public:
    struct SourceDirectory {
        friend bool operator==(const SourceDirectory&, const SourceDirectory&) = default;
    };
    struct ConvertedSubfolder {
        friend bool operator==(const ConvertedSubfolder&, const ConvertedSubfolder&) = default;
    };
    struct CustomDirectory {
        platform::Data bookmarkData;
        friend bool operator==(const CustomDirectory&, const CustomDirectory&) = default;
    };

    // The alternatives in declared order; the index is the case's position.
    using Value = std::variant<SourceDirectory, ConvertedSubfolder, CustomDirectory>;

    OutputRule() = default; // sourceDirectory
    // Implicit from one case.
    template <class Case>
    requires std::is_constructible_v<Value, Case> OutputRule(Case rule)
        : value_(std::move(rule)) {} // NOLINT(google-explicit-constructor)

    static OutputRule sourceDirectory() { return SourceDirectory{}; }
    static OutputRule convertedSubfolder() { return ConvertedSubfolder{}; }
    static OutputRule customDirectory(platform::Data bookmarkData) {
        return CustomDirectory{std::move(bookmarkData)};
    }

    const Value& value() const noexcept { return value_; }
    std::size_t caseIndex() const noexcept { return value_.index(); }
    // The case name, which is also its JSON key.
    std::string_view caseName() const noexcept;
    // The bookmark of a customDirectory rule, else nullptr.
    const platform::Data* bookmarkData() const noexcept;

    friend bool operator==(const OutputRule&, const OutputRule&) = default;

private:
    Value value_;
};

// {"sourceDirectory": {}}, {"customDirectory": {"bookmarkData": "AAECAw=="}}:
// one key naming the case; the bookmark as padded Base64 under its label.
void to_json(nlohmann::json& json, const OutputRule& rule);
void from_json(const nlohmann::json& json, OutputRule& rule);

} // namespace corvane

template <> struct std::hash<corvane::OutputRule> {
    std::size_t operator()(const corvane::OutputRule& rule) const noexcept;
};
