/*
 * Maps each policy enumeration to its raw string and back through one small constexpr table per
 * enumeration, searched linearly in both directions. The JSON functions are thin layers over those
 * lookups. to_json writes the raw string. from_json hands the JSON and the type's FromRawValue
 * function to the shared asRawValue reader. So each table is the only list of accepted strings,
 * for writing and for reading alike.
 */
#include "CorvaneKit/image/ConversionPolicies.h"

#include "CorvaneKit/platform/foundation/JsonCoding.h"

#include <string>
#include <utility>

namespace corvane {
namespace {

// Rows of case and raw string. N must equal the number of rows, so adding a case means growing N
// and adding its row together. A case left out of its table makes rawValue return an empty view.
template <class E, std::size_t N> using RawTable = std::array<std::pair<E, std::string_view>, N>;

constexpr RawTable<MetadataPolicy, 2> metadataRaw = {{
    {MetadataPolicy::preserveWhenSupported, "preserveWhenSupported"},
    {MetadataPolicy::stripPrivateData, "stripPrivateData"},
}};
constexpr RawTable<ColorPolicy, 3> colorRaw = {{
    {ColorPolicy::preserveAppearance, "preserveAppearance"},
    {ColorPolicy::convertToSRGB, "convertToSRGB"},
    {ColorPolicy::toneMapToSDR, "toneMapToSDR"},
}};
constexpr RawTable<MultipleImagePolicy, 1> multipleRaw = {{
    {MultipleImagePolicy::askThenFirst, "askThenFirst"},
}};
constexpr RawTable<ExistingFilePolicy, 1> existingRaw = {{
    {ExistingFilePolicy::keepBoth, "keepBoth"},
}};

// Scans the rows in order and returns the first row's string whose case matches. With one to three
// rows, a linear scan is all the lookup needs. A value with no row, such as one cast from an
// out-of-range integer, gives an empty view instead of failing, which keeps the noexcept rawValue
// functions free of throws.
template <class E, std::size_t N> std::string_view rawOf(const RawTable<E, N>& table, E value) {
    for (const auto& [candidate, raw] : table) {
        if (candidate == value) {
            return raw;
        }
    }
    return {};
}

// Reverse lookup by exact, case-sensitive comparison of the whole string. For example,
// "convertToSRGB" matches, but "converttosrgb" or "convertToSRGB " gives nullopt, and the
// FromRawValue functions pass that on unchanged.
template <class E, std::size_t N>
std::optional<E> caseOf(const RawTable<E, N>& table, std::string_view raw) {
    for (const auto& [candidate, text] : table) {
        if (text == raw) {
            return candidate;
        }
    }
    return std::nullopt;
}

} // namespace

std::string_view rawValue(MetadataPolicy policy) noexcept {
    return rawOf(metadataRaw, policy);
}
std::string_view rawValue(ColorPolicy policy) noexcept {
    return rawOf(colorRaw, policy);
}
std::string_view rawValue(MultipleImagePolicy policy) noexcept {
    return rawOf(multipleRaw, policy);
}
std::string_view rawValue(ExistingFilePolicy policy) noexcept {
    return rawOf(existingRaw, policy);
}

std::optional<MetadataPolicy> metadataPolicyFromRawValue(std::string_view raw) noexcept {
    return caseOf(metadataRaw, raw);
}
std::optional<ColorPolicy> colorPolicyFromRawValue(std::string_view raw) noexcept {
    return caseOf(colorRaw, raw);
}
std::optional<MultipleImagePolicy> multipleImagePolicyFromRawValue(std::string_view raw) noexcept {
    return caseOf(multipleRaw, raw);
}
std::optional<ExistingFilePolicy> existingFilePolicyFromRawValue(std::string_view raw) noexcept {
    return caseOf(existingRaw, raw);
}

// Stores the raw string as a JSON string, so the stored form always matches rawValue and
// round-trips through from_json.
void to_json(nlohmann::json& json, MetadataPolicy policy) {
    json = rawValue(policy);
}
void to_json(nlohmann::json& json, ColorPolicy policy) {
    json = rawValue(policy);
}
void to_json(nlohmann::json& json, MultipleImagePolicy policy) {
    json = rawValue(policy);
}
void to_json(nlohmann::json& json, ExistingFilePolicy policy) {
    json = rawValue(policy);
}

// Reading goes through the shared raw-value reader with the type's name and its FromRawValue
// function. Which strings are valid is decided only by the table above. The same shape repeats for
// the other three policies.
void from_json(const nlohmann::json& json, MetadataPolicy& policy) {
    policy = platform::json::asRawValue<MetadataPolicy>(json, {}, "MetadataPolicy",
                                                        metadataPolicyFromRawValue);
}
void from_json(const nlohmann::json& json, ColorPolicy& policy) {
    policy =
        platform::json::asRawValue<ColorPolicy>(json, {}, "ColorPolicy", colorPolicyFromRawValue);
}
void from_json(const nlohmann::json& json, MultipleImagePolicy& policy) {
    policy = platform::json::asRawValue<MultipleImagePolicy>(json, {}, "MultipleImagePolicy",
                                                             multipleImagePolicyFromRawValue);
}
void from_json(const nlohmann::json& json, ExistingFilePolicy& policy) {
    policy = platform::json::asRawValue<ExistingFilePolicy>(json, {}, "ExistingFilePolicy",
                                                            existingFilePolicyFromRawValue);
}

} // namespace corvane
