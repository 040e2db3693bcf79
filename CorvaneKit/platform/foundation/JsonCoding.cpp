/*
 * Strict JSON reading and writing over nlohmann::json, reporting failures as DecodingError or
 * EncodingError with a dotted coding path. Readers are layered: requireMember or optionalMember
 * locates a member, and an as* conversion checks its JSON type before converting. The require* and
 * optional* functions chain the two with the same key, so errors name it. parse and serialize turn
 * nlohmann's own exceptions into these error types. nestedUnder puts a key in front of an error's
 * path as it travels up.
 */
#include "CorvaneKit/platform/foundation/JsonCoding.h"

#include "CorvaneKit/platform/foundation/Base64.h"

#include <cmath>
#include <limits>

namespace corvane::platform {
namespace {

// An empty side drops out, so "_0" nested under "maxWidth" gives "maxWidth._0", and nested under
// "" it stays "_0".
std::string joinedPath(std::string_view front, std::string_view rest) {
    if (rest.empty()) {
        return std::string(front);
    }
    if (front.empty()) {
        return std::string(rest);
    }
    std::string path(front);
    path += '.';
    path += rest;
    return path;
}

std::string whatText(std::string_view path, std::string_view description) {
    return path.empty() ? std::string(description)
                        : std::string(path) + ": " + std::string(description);
}

std::string quoted(std::string_view key) {
    return "\"" + std::string(key) + "\"";
}

// The float check comes first because floats also pass is_number. nlohmann's type_name would call
// every number just "number".
const char* typeName(const nlohmann::json& value) {
    if (value.is_number_float()) {
        return "a number with a fraction";
    }
    if (value.is_number()) {
        return "an integer";
    }
    return value.type_name();
}

// [[noreturn]] lets callers such as asInt64 end on this call without a return statement.
[[noreturn]] void failTypeMismatch(std::string_view key, std::string_view expected,
                                   const nlohmann::json& found) {
    throw DecodingError(DecodingError::Kind::typeMismatch, std::string(key),
                        "Expected " + std::string(expected) + " but found " + typeName(found) +
                            ".");
}

// 2^63 as a double: the first value past the int64 range.
constexpr double int64Limit = 9223372036854775808.0;

} // namespace

// The base class is initialised before the members, so whatText reads codingPath before it is
// moved into codingPath_.
DecodingError::DecodingError(Kind kind, std::string codingPath, std::string description)
    : std::runtime_error(whatText(codingPath, description)), kind_(kind),
      codingPath_(std::move(codingPath)), description_(std::move(description)) {}

// Builds a fresh error that keeps kind and description. For example, path "maxWidth" nested under
// "resizeRule" becomes "resizeRule.maxWidth".
DecodingError DecodingError::nestedUnder(std::string_view key) const {
    return DecodingError(kind_, joinedPath(key, codingPath_), description_);
}

EncodingError::EncodingError(std::string codingPath, std::string description)
    : std::runtime_error(whatText(codingPath, description)), codingPath_(std::move(codingPath)),
      description_(std::move(description)) {}

namespace json {

nlohmann::json parse(std::string_view text) {
    try {
        return nlohmann::json::parse(text.begin(), text.end());
    } catch (const nlohmann::json::exception& error) {
        // The path is empty because a parse failure concerns the document as a whole.
        throw DecodingError(DecodingError::Kind::dataCorrupted, {},
                            std::string("The given data was not valid JSON. ") + error.what());
    }
}

std::string serialize(const nlohmann::json& value) {
    try {
        // dump throws when a string holds invalid UTF-8, and that exception becomes an
        // EncodingError.
        return value.dump();
    } catch (const nlohmann::json::exception& error) {
        throw EncodingError({},
                            std::string("The value cannot be written as JSON. ") + error.what());
    }
}

const nlohmann::json& requireObject(const nlohmann::json& value, std::string_view key) {
    if (!value.is_object()) {
        failTypeMismatch(key, "an object", value);
    }
    return value;
}

const nlohmann::json& requireMember(const nlohmann::json& object, std::string_view key) {
    const nlohmann::json* member = nullptr;
    if (object.is_object()) {
        const auto found = object.find(std::string(key));
        if (found != object.end()) {
            member = &*found;
        }
    } else {
        // A non-object is reported with an empty key, since no member of it was reached.
        failTypeMismatch({}, "an object", object);
    }
    if (member == nullptr) {
        throw DecodingError(DecodingError::Kind::keyNotFound, std::string(key),
                            "No value associated with key " + quoted(key) + ".");
    }
    // A null member gets its own kind, valueNotFound, separate from a missing key.
    if (member->is_null()) {
        throw DecodingError(DecodingError::Kind::valueNotFound, std::string(key),
                            "Expected a value but found null.");
    }
    return *member;
}

const nlohmann::json* optionalMember(const nlohmann::json& object, std::string_view key) {
    if (!object.is_object()) {
        failTypeMismatch({}, "an object", object);
    }
    const auto found = object.find(std::string(key));
    // Null counts as absent, so optional readers treat "key": null exactly like a missing key.
    if (found == object.end() || found->is_null()) {
        return nullptr;
    }
    return &*found;
}

std::int64_t asInt64(const nlohmann::json& value, std::string_view key) {
    // nlohmann stores non-negative integers as unsigned, so values above INT64_MAX are caught here
    // before any signed cast could wrap them.
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            failTypeMismatch(key, "an integer within 64 bits", value);
        }
        return static_cast<std::int64_t>(number);
    }
    if (value.is_number_integer()) {
        return value.get<std::int64_t>();
    }
    if (value.is_number_float()) {
        const double number = value.get<double>();
        // Accepts only whole, finite floats in [-2^63, 2^63). For example, 1600.0 gives 1600,
        // while 12.5 (trunc gives 12), NaN and 2^63 fall through to the failure below.
        if (std::isfinite(number) && std::trunc(number) == number && number >= -int64Limit &&
            number < int64Limit) {
            return static_cast<std::int64_t>(number);
        }
    }
    // Reached for non-numbers and for floats that failed the range or fraction test.
    failTypeMismatch(key, "an integer within 64 bits", value);
}

double asDouble(const nlohmann::json& value, std::string_view key) {
    if (!value.is_number()) {
        failTypeMismatch(key, "a number", value);
    }
    // Integers of either sign are accepted and converted to double.
    return value.get<double>();
}

bool asBool(const nlohmann::json& value, std::string_view key) {
    if (!value.is_boolean()) {
        failTypeMismatch(key, "a boolean", value);
    }
    return value.get<bool>();
}

std::string asString(const nlohmann::json& value, std::string_view key) {
    if (!value.is_string()) {
        failTypeMismatch(key, "a string", value);
    }
    return value.get<std::string>();
}

Data asBase64Data(const nlohmann::json& value, std::string_view key) {
    // asString runs first, so a non-string reports typeMismatch rather than dataCorrupted.
    auto bytes = base64Decode(asString(value, key));
    if (!bytes) {
        throw DecodingError(DecodingError::Kind::dataCorrupted, std::string(key),
                            "Encountered Data is not valid Base64.");
    }
    return std::move(*bytes);
}

std::int64_t requireInt64(const nlohmann::json& object, std::string_view key) {
    // requireMember rejects missing and null values with their own kinds before the conversion
    // checks the type.
    return asInt64(requireMember(object, key), key);
}

double requireDouble(const nlohmann::json& object, std::string_view key) {
    return asDouble(requireMember(object, key), key);
}

bool requireBool(const nlohmann::json& object, std::string_view key) {
    return asBool(requireMember(object, key), key);
}

std::string requireString(const nlohmann::json& object, std::string_view key) {
    return asString(requireMember(object, key), key);
}

std::optional<std::int64_t> optionalInt64(const nlohmann::json& object, std::string_view key) {
    const auto* member = optionalMember(object, key);
    // A missing or null member gives nothing, but a present member of the wrong type still throws.
    return member ? std::optional(asInt64(*member, key)) : std::nullopt;
}

std::optional<double> optionalDouble(const nlohmann::json& object, std::string_view key) {
    const auto* member = optionalMember(object, key);
    return member ? std::optional(asDouble(*member, key)) : std::nullopt;
}

std::optional<bool> optionalBool(const nlohmann::json& object, std::string_view key) {
    const auto* member = optionalMember(object, key);
    return member ? std::optional(asBool(*member, key)) : std::nullopt;
}

std::optional<std::string> optionalString(const nlohmann::json& object, std::string_view key) {
    const auto* member = optionalMember(object, key);
    return member ? std::optional(asString(*member, key)) : std::nullopt;
}

nlohmann::json finiteNumber(double value, std::string_view key) {
    // This guard is needed because nlohmann's dump would write NaN and infinities as null and
    // silently change the data.
    if (!std::isfinite(value)) {
        throw EncodingError(std::string(key), "Unable to encode a non-finite number in JSON.");
    }
    return value;
}

// Encodes the bytes with base64Encode and wraps the text as a JSON string.
nlohmann::json base64String(const Data& bytes) {
    return base64Encode(bytes);
}

} // namespace json
} // namespace corvane::platform
