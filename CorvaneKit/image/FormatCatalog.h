#pragma once

#include "CorvaneKit/image/ImageFormat.h"
#include "CorvaneKit/platform/uttype/UTType.h"

#include <array>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

// The row for one identifier, or nothing when the type is neither an image
// nor PDF (WebP is accepted even when the type table lacks it). The
// identifier is kept as given.
std::optional<ImageFormat> makeImageFormat(std::string_view identifier);
std::optional<ImageFormat> makeImageFormat(std::string_view identifier,
                                           const platform::TypeTable& types);

// The image types that can be read and the output formats that can be
// written on this computer. Built once at start-up; never changes after.
struct FormatCatalog {
    std::set<std::string> inputTypeIdentifiers;
    std::vector<ImageFormat> outputFormats; // catalog order

    static constexpr std::string_view webPIdentifier = platform::uttype::webP;
    static constexpr std::string_view avifIdentifier = platform::uttype::avif;
    static constexpr std::array<std::string_view, 4> commonIdentifiers{
        platform::uttype::png, platform::uttype::jpeg, platform::uttype::heic,
        platform::uttype::tiff};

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

} // namespace corvane
