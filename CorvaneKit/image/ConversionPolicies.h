#pragma once

#include <array>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string_view>

// The raw-value enumerations of the conversion settings. Each converts to its
// raw string and back (case-sensitively; a string naming no case gives
// nothing), and its JSON form is the raw string.
namespace corvane {

enum class MetadataPolicy { preserveWhenSupported, stripPrivateData };
enum class ColorPolicy { preserveAppearance, convertToSRGB, toneMapToSDR };
enum class MultipleImagePolicy { askThenFirst };
enum class ExistingFilePolicy { keepBoth };

// Every case in declared order, for pickers.
inline constexpr std::array allMetadataPolicies = {MetadataPolicy::preserveWhenSupported,
                                                   MetadataPolicy::stripPrivateData};
inline constexpr std::array allColorPolicies = {
    ColorPolicy::preserveAppearance, ColorPolicy::convertToSRGB, ColorPolicy::toneMapToSDR};

std::string_view rawValue(MetadataPolicy policy) noexcept;
std::string_view rawValue(ColorPolicy policy) noexcept;
std::string_view rawValue(MultipleImagePolicy policy) noexcept;
std::string_view rawValue(ExistingFilePolicy policy) noexcept;

std::optional<MetadataPolicy> metadataPolicyFromRawValue(std::string_view raw) noexcept;
std::optional<ColorPolicy> colorPolicyFromRawValue(std::string_view raw) noexcept;
std::optional<MultipleImagePolicy> multipleImagePolicyFromRawValue(std::string_view raw) noexcept;
std::optional<ExistingFilePolicy> existingFilePolicyFromRawValue(std::string_view raw) noexcept;

// A string that names no case fails the read (DecodingError, dataCorrupted).
void to_json(nlohmann::json& json, MetadataPolicy policy);
void from_json(const nlohmann::json& json, MetadataPolicy& policy);
void to_json(nlohmann::json& json, ColorPolicy policy);
void from_json(const nlohmann::json& json, ColorPolicy& policy);
void to_json(nlohmann::json& json, MultipleImagePolicy policy);
void from_json(const nlohmann::json& json, MultipleImagePolicy& policy);
void to_json(nlohmann::json& json, ExistingFilePolicy policy);
void from_json(const nlohmann::json& json, ExistingFilePolicy& policy);

} // namespace corvane
