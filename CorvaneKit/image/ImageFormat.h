#pragma once

#include <cstddef>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

namespace corvane {

// What an output format can do.
struct FormatCapabilities {
    bool supportsQuality = false;            // takes a quality setting
    bool supportsAlpha = false;              // keeps transparency (else flattened onto white)
    bool supportsMetadata = false;           // can carry metadata
    bool isLossless = false;                 // stores pixels without loss
    std::optional<std::string> metadataNote; // shown under the format menu

    friend bool operator==(const FormatCapabilities&, const FormatCapabilities&) = default;
};

// One output format of the catalog; identified by `identifier`.
struct ImageFormat {
    std::string identifier;         // uniform type identifier, e.g. "public.png"
    std::string preferredExtension; // without the dot
    std::string displayName;
    FormatCapabilities capabilities;
    bool isCommon = false; // in the common group of the format menu

    friend bool operator==(const ImageFormat&, const ImageFormat&) = default;
};

// Keys are the field names; "metadataNote" is left out when absent and read
// as absent when missing or null; every other key is required.
void to_json(nlohmann::json& json, const FormatCapabilities& capabilities);
void from_json(const nlohmann::json& json, FormatCapabilities& capabilities);
void to_json(nlohmann::json& json, const ImageFormat& format);
void from_json(const nlohmann::json& json, ImageFormat& format);

} // namespace corvane

template <> struct std::hash<corvane::FormatCapabilities> {
    std::size_t operator()(const corvane::FormatCapabilities& capabilities) const noexcept;
};

template <> struct std::hash<corvane::ImageFormat> {
    std::size_t operator()(const corvane::ImageFormat& format) const noexcept;
};
