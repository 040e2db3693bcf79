#pragma once

#include "CorvaneKit/platform/foundation/Data.h"

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace corvane::platform {

// A document could not be read. `codingPath` names where, as dotted keys from
// the document's top ("resizeRule.maxWidth._0"); it is empty for the document
// itself. what() is the path, a colon and the description.
class DecodingError : public std::runtime_error {
public:
    enum class Kind { typeMismatch, valueNotFound, keyNotFound, dataCorrupted };

    DecodingError(Kind kind, std::string codingPath, std::string description);

    Kind kind() const noexcept { return kind_; }
    const std::string& codingPath() const noexcept { return codingPath_; }
    const std::string& description() const noexcept { return description_; }

    // The same error seen from one level up: `key` goes in front of the path.
    DecodingError nestedUnder(std::string_view key) const;

private:
    Kind kind_;
    std::string codingPath_;
    std::string description_;
};

// A value could not be written (a number JSON cannot hold, text that is not
// UTF-8). Writers stop and produce nothing.
class EncodingError : public std::runtime_error {
public:
    EncodingError(std::string codingPath, std::string description);

    const std::string& codingPath() const noexcept { return codingPath_; }
    const std::string& description() const noexcept { return description_; }

private:
    std::string codingPath_;
    std::string description_;
};

// Strict reading and writing over nlohmann::json. nlohmann itself is lenient
// where stored data must not be: get<int64_t>() turns 12.5 into 12 and
// 2^64-1 into -1, and a NaN is written as null. Every reader here checks the
// JSON type first and reports failures as DecodingError naming the key.
namespace json {

// Parses a whole document. Malformed text, invalid UTF-8 inside strings and
// numbers beyond the range of a double give DecodingError (dataCorrupted).
nlohmann::json parse(std::string_view text);

// Compact text of a value; strings that are not UTF-8 give EncodingError.
std::string serialize(const nlohmann::json& value);

// `value` when it is an object; else typeMismatch at `key`.
const nlohmann::json& requireObject(const nlohmann::json& value, std::string_view key);

// The member `key` of `object`: keyNotFound when missing, valueNotFound when
// null. `object` must be an object (typeMismatch otherwise).
const nlohmann::json& requireMember(const nlohmann::json& object, std::string_view key);

// The member `key`, or nullptr when it is missing or null.
const nlohmann::json* optionalMember(const nlohmann::json& object, std::string_view key);

// Conversions of one value; typeMismatch at `key` when the JSON type is wrong.
// An integer is a JSON integer within int64, or a number with no fraction
// within int64 (1600.0 reads as 1600); 12.5 and 2^63 fail.
std::int64_t asInt64(const nlohmann::json& value, std::string_view key);
double asDouble(const nlohmann::json& value, std::string_view key);
bool asBool(const nlohmann::json& value, std::string_view key);
std::string asString(const nlohmann::json& value, std::string_view key);
// A Base64 string (see base64Decode); invalid text gives dataCorrupted.
Data asBase64Data(const nlohmann::json& value, std::string_view key);

// requireMember / optionalMember followed by the conversion above.
std::int64_t requireInt64(const nlohmann::json& object, std::string_view key);
double requireDouble(const nlohmann::json& object, std::string_view key);
bool requireBool(const nlohmann::json& object, std::string_view key);
std::string requireString(const nlohmann::json& object, std::string_view key);
std::optional<std::int64_t> optionalInt64(const nlohmann::json& object, std::string_view key);
std::optional<double> optionalDouble(const nlohmann::json& object, std::string_view key);
std::optional<bool> optionalBool(const nlohmann::json& object, std::string_view key);
std::optional<std::string> optionalString(const nlohmann::json& object, std::string_view key);

// A raw-value enumeration stored as its string: `fromRaw` turns the text into
// a case (std::optional<Enum>); a string naming no case fails with
// dataCorrupted at `key`, naming `typeName`.
template <class Enum, class FromRaw>
Enum asRawValue(const nlohmann::json& value, std::string_view key, std::string_view typeName,
                FromRaw fromRaw) {
    const std::string raw = asString(value, key);
    if (const std::optional<Enum> parsed = fromRaw(raw)) {
        return *parsed;
    }
    throw DecodingError(DecodingError::Kind::dataCorrupted, std::string(key),
                        "Cannot initialize " + std::string(typeName) +
                            " from invalid String value " + raw);
}

// Writing a double: the number when finite, else EncodingError naming `key`.
nlohmann::json finiteNumber(double value, std::string_view key);

// Writing bytes as a Base64 string.
nlohmann::json base64String(const Data& bytes);

// Runs `read`; a DecodingError it throws gets `key` in front of its path.
template <class Read> decltype(auto) nested(std::string_view key, Read&& read) {
    try {
        return std::forward<Read>(read)();
    } catch (const DecodingError& error) {
        throw error.nestedUnder(key);
    }
}

// The member `key` read through T's from_json, which must itself be strict
// (use it for records, never for plain numbers: nlohmann's own conversions
// are lenient). Errors get `key` in front of their path.
template <class T> T requireValue(const nlohmann::json& object, std::string_view key) {
    const nlohmann::json& member = requireMember(object, key);
    return nested(key, [&] { return member.get<T>(); });
}

// As requireValue, but a missing or null member gives nothing.
template <class T>
std::optional<T> optionalValue(const nlohmann::json& object, std::string_view key) {
    const nlohmann::json* member = optionalMember(object, key);
    if (member == nullptr) {
        return std::nullopt;
    }
    return nested(key, [&] { return member->get<T>(); });
}

// A whole document read into T through its from_json. Every failure, whatever
// its source, is a DecodingError.
template <class T> T decode(std::string_view text) {
    const nlohmann::json document = parse(text);
    try {
        return document.get<T>();
    } catch (const nlohmann::json::exception& error) {
        throw DecodingError(DecodingError::Kind::dataCorrupted, {}, error.what());
    }
}

// A value written through its to_json as a compact document.
template <class T> std::string encode(const T& value) {
    nlohmann::json document;
    to_json(document, value);
    return serialize(document);
}

} // namespace json
} // namespace corvane::platform
