#pragma once

#include "CorvaneKit/core/OutputRule.h"
#include "CorvaneKit/image/ConversionPolicies.h"
#include "CorvaneKit/image/ResizeRule.h"

#include <cstddef>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace corvane {

// How a batch of images is converted. The library defines no defaults: the
// member initialisers below only keep a default-constructed value defined.
struct ConversionSettings {
    std::string outputFormatID;
    ResizeRule resizeRule;
    bool allowUpscaling = false;
    std::optional<double> quality;
    MetadataPolicy metadataPolicy = MetadataPolicy::preserveWhenSupported;
    ColorPolicy colorPolicy = ColorPolicy::preserveAppearance;
    MultipleImagePolicy multipleImagePolicy = MultipleImagePolicy::askThenFirst;
    OutputRule outputRule;
    ExistingFilePolicy existingFilePolicy = ExistingFilePolicy::keepBoth;

    // Field by field; qualities compare as doubles (0 equals -0, NaN nothing).
    friend bool operator==(const ConversionSettings&, const ConversionSettings&) = default;
};

// The user-defaults key under which the application stores the document.
inline constexpr std::string_view conversionSettingsDefaultsKey = "conversion-settings-v1";

// The stored JSON form. Writing leaves out an absent quality and refuses a
// non-finite quality or percentage (EncodingError). Reading accepts keys in
// any order, ignores unknown keys, treats a null quality as absent and fails
// with DecodingError on anything else the stored form does not allow.
void to_json(nlohmann::json& json, const ConversionSettings& settings);
void from_json(const nlohmann::json& json, ConversionSettings& settings);

// The whole document as text, and back. Reading never throws anything but
// DecodingError, whatever the text holds.
std::string encodeConversionSettings(const ConversionSettings& settings);
ConversionSettings decodeConversionSettings(std::string_view document);

} // namespace corvane

template <> struct std::hash<corvane::ConversionSettings> {
    std::size_t operator()(const corvane::ConversionSettings& settings) const noexcept;
};
