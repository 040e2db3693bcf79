#pragma once

#include "CorvaneKit/core/PixelSize.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

namespace corvane {

// What inspection learned about a source image. Stored as given, unchecked.
struct ImageDescriptor {
    PixelSize pixelSize;         // upright, orientation applied
    std::int64_t frameCount = 0; // images (frames, pages) in the source
    std::int64_t bitDepth = 0;   // bits per colour component
    bool hasAlpha = false;
    bool isHDR = false;
    std::optional<std::string> colorProfileName; // embedded profile's name
    std::int64_t fileSize = 0;                   // bytes
    std::int64_t orientation = 1;                // EXIF orientation code, 1 to 8
    std::optional<std::string> typeIdentifier;   // uniform type identifier

    friend bool operator==(const ImageDescriptor&, const ImageDescriptor&) = default;
};

// Keys are the field names; the two optional names are left out when absent
// and read as absent when missing or null.
void to_json(nlohmann::json& json, const ImageDescriptor& descriptor);
void from_json(const nlohmann::json& json, ImageDescriptor& descriptor);

} // namespace corvane

template <> struct std::hash<corvane::ImageDescriptor> {
    std::size_t operator()(const corvane::ImageDescriptor& descriptor) const noexcept;
};
