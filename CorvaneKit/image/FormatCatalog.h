#pragma once

#include "CorvaneKit/platform/uttype/UTType.h"

#include <array>
#include <cstddef>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

// What an output format can hold.
struct FormatCapabilities {
    bool supportsQuality = false;
    bool supportsAlpha = false;
    bool supportsMetadata = false;
    bool isLossless = false;
    // Shown under the format menu; only WebP has one.
    std::optional<std::string> metadataNote;

    bool operator==(const FormatCapabilities&) const = default;
};

// One output format, identified by its type identifier.
struct ImageFormat {
    std::string identifier;
    std::string preferredExtension; // without the dot
    std::string displayName;
    FormatCapabilities capabilities;
    bool isCommon = false;

    bool operator==(const ImageFormat&) const = default;

    // The row for one identifier, or nothing when the type is neither an
    // image nor PDF (WebP is accepted even when the type table lacks it).
    // The identifier is kept as given.
    static std::optional<ImageFormat> make(std::string_view identifier);
    static std::optional<ImageFormat> make(std::string_view identifier,
                                           const platform::TypeTable& types);
};

// The image types that can be read and the output formats that can be
// written on this computer. Built once at start-up; never changes after.
struct FormatCatalog {
    std::set<std::string> inputTypeIdentifiers;
    std::vector<ImageFormat> outputFormats; // catalog order

    static constexpr std::string_view webPIdentifier = "org.webmproject.webp";
    static constexpr std::string_view avifIdentifier = "public.avif";
    static constexpr std::array<std::string_view, 4> commonIdentifiers{
        "public.png", "public.jpeg", "public.heic", "public.tiff"};

    // From what the image library reports here, plus WebP (written by its own
    // backend) when `includeWebP` is true.
    explicit FormatCatalog(bool includeWebP);

    // From given answers instead of the image library's.
    FormatCatalog(bool includeWebP, const std::vector<std::string>& readableIdentifiers,
                  std::vector<std::string> writableIdentifiers,
                  const platform::TypeTable& types = platform::TypeTable::standard());

    std::vector<ImageFormat> commonFormats() const;
    std::vector<ImageFormat> otherFormats() const;

    // The output format with exactly this identifier (case matters).
    std::optional<ImageFormat> format(std::string_view identifier) const;

    // Probes the writable types afresh on every call.
    static bool supportsAVIFOutput();

    // Rows for writable identifiers: AVIF under one name, no duplicates,
    // types without a row dropped; PNG, JPEG, HEIC, TIFF first, the rest by
    // display name ignoring case.
    static std::vector<ImageFormat>
    makeOutputFormats(std::vector<std::string> identifiers,
                      const platform::TypeTable& types = platform::TypeTable::standard());
};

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
