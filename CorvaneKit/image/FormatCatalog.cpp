/*
 * Builds the catalog's output format list. Each writable identifier has the AOMedia AVIF spelling
 * folded into avifIdentifier and is deduplicated. It is then turned into an ImageFormat carrying
 * fixed or type-table names plus capability flags. Finally the list is sorted: common formats
 * first, in the order of commonIdentifiers, then the rest by name. makeImageFormat decides
 * acceptance: a type that conforms to image or PDF, or the WebP identifier even when the type
 * table has no entry for it. The constructor can append WebP to the writable list and keeps the
 * readable identifiers unchanged as the input types.
 */
#include "CorvaneKit/image/FormatCatalog.h"

#include "CorvaneKit/platform/foundation/Text.h"
#include "CorvaneKit/platform/imageio/ImageLibrary.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace corvane {
namespace {

constexpr std::string_view webPMetadataNote =
    "WebP preserves the color profile, but EXIF and XMP may not be carried across.";

// The formats whose capabilities report a quality setting. Both AVIF spellings are listed, so
// either one qualifies.
constexpr std::array<std::string_view, 6> qualityIdentifiers{
    platform::uttype::jpeg, platform::uttype::heic, platform::uttype::pdf,
    platform::uttype::webP, platform::uttype::avif, platform::uttype::aomediaAVIF};

// PNG and TIFF are the only formats marked lossless.
constexpr std::array<std::string_view, 2> losslessIdentifiers{platform::uttype::png,
                                                              platform::uttype::tiff};

// Formats whose extension and name are fixed rather than the type table's.
struct FixedNames {
    std::string_view identifier;
    std::string_view extension;
    std::string_view displayName;
};

// Formats listed here take these names instead of the type table's. The two AVIF spellings share
// one extension and name, so they present alike.
constexpr std::array<FixedNames, 7> fixedNames{{
    {platform::uttype::png, "png", "PNG"},
    {platform::uttype::jpeg, "jpg", "JPEG"},
    {platform::uttype::heic, "heic", "HEIC"},
    {platform::uttype::tiff, "tiff", "TIFF"},
    {platform::uttype::webP, "webp", "WebP"},
    {platform::uttype::avif, "avif", "AVIF"},
    {platform::uttype::aomediaAVIF, "avif", "AVIF"},
}};

template <std::size_t N>
bool isAmong(const std::array<std::string_view, N>& list, std::string_view identifier) {
    return std::find(list.begin(), list.end(), identifier) != list.end();
}

// The position in commonIdentifiers serves as the sort key; nullopt marks a format outside the
// common list.
std::optional<std::size_t> commonRank(std::string_view identifier) {
    const auto& common = FormatCatalog::commonIdentifiers;
    auto found = std::find(common.begin(), common.end(), identifier);
    if (found == common.end()) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(found - common.begin());
}

// Strict weak order for the stable sort. Two common formats compare by rank, and a common format
// comes before any uncommon one. Two uncommon formats compare by display name, ignoring ASCII
// case. Example: a common format at any rank sorts before an uncommon one named "BMP".
bool comesBefore(const ImageFormat& first, const ImageFormat& second) {
    const auto firstRank = commonRank(first.identifier);
    const auto secondRank = commonRank(second.identifier);
    if (firstRank && secondRank) {
        return *firstRank < *secondRank;
    }
    if (firstRank || secondRank) {
        return firstRank.has_value();
    }
    return platform::compareIgnoringAsciiCase(first.displayName, second.displayName) < 0;
}

// A type unknown to the table arrives as null and is rejected unless its identifier is WebP.
bool isAccepted(std::string_view identifier, const platform::UTType* type) {
    if (type != nullptr &&
        (type->conforms(platform::uttype::image) || type->conforms(platform::uttype::pdf))) {
        return true;
    }
    return identifier == FormatCatalog::webPIdentifier;
}

} // namespace

std::optional<ImageFormat> makeImageFormat(std::string_view identifier) {
    return makeImageFormat(identifier, platform::TypeTable::standard());
}

std::optional<ImageFormat> makeImageFormat(std::string_view identifier,
                                           const platform::TypeTable& types) {
    const platform::UTType* type = types.type(identifier);
    if (!isAccepted(identifier, type)) {
        return std::nullopt;
    }
    ImageFormat format;
    format.identifier = std::string(identifier);
    auto fixed = std::find_if(fixedNames.begin(), fixedNames.end(),
                              [&](const FixedNames& f) { return f.identifier == identifier; });
    // The fixed names take priority, even when the type table has a description of its own for the
    // identifier.
    if (fixed != fixedNames.end()) {
        format.preferredExtension = std::string(fixed->extension);
        format.displayName = std::string(fixed->displayName);
    } else {
        // Only WebP is accepted without a type, and it has fixed names.
        format.preferredExtension = type->preferredFilenameExtension().value_or("image");
        // When the type table gives no extension, it falls back to "image". When it gives no
        // description, the name falls back to the extension upper-cased in ASCII.
        format.displayName = type->localizedDescription.value_or(
            platform::asciiUppercased(format.preferredExtension));
    }
    format.capabilities.supportsQuality = isAmong(qualityIdentifiers, identifier);
    // Every format except JPEG is reported to support alpha, and every accepted format to support
    // metadata.
    format.capabilities.supportsAlpha = identifier != platform::uttype::jpeg;
    format.capabilities.supportsMetadata = true;
    format.capabilities.isLossless = isAmong(losslessIdentifiers, identifier);
    // WebP is the only format that carries a metadata note.
    if (identifier == FormatCatalog::webPIdentifier) {
        format.capabilities.metadataNote = std::string(webPMetadataNote);
    }
    format.isCommon = commonRank(identifier).has_value();
    return format;
}

FormatCatalog::FormatCatalog(bool includeWebP)
    : FormatCatalog(includeWebP, platform::readableImageTypeIdentifiers(),
                    platform::writableImageTypeIdentifiers()) {}

FormatCatalog::FormatCatalog(bool includeWebP, const std::vector<std::string>& readableIdentifiers,
                             std::vector<std::string> writableIdentifiers,
                             const platform::TypeTable& types)
    : inputTypeIdentifiers(readableIdentifiers.begin(), readableIdentifiers.end()) {
    // WebP is appended only when asked for and not already writable, so it never appears twice.
    const bool hasWebP = std::find(writableIdentifiers.begin(), writableIdentifiers.end(),
                                   webPIdentifier) != writableIdentifiers.end();
    if (includeWebP && !hasWebP) {
        writableIdentifiers.emplace_back(webPIdentifier);
    }
    outputFormats = makeOutputFormats(std::move(writableIdentifiers), types);
}

std::vector<ImageFormat> FormatCatalog::commonFormats() const {
    std::vector<ImageFormat> formats;
    std::copy_if(outputFormats.begin(), outputFormats.end(), std::back_inserter(formats),
                 [](const ImageFormat& f) { return f.isCommon; });
    return formats;
}

std::vector<ImageFormat> FormatCatalog::otherFormats() const {
    std::vector<ImageFormat> formats;
    std::copy_if(outputFormats.begin(), outputFormats.end(), std::back_inserter(formats),
                 [](const ImageFormat& f) { return !f.isCommon; });
    return formats;
}

std::optional<ImageFormat> FormatCatalog::format(std::string_view identifier) const {
    auto found = std::find_if(outputFormats.begin(), outputFormats.end(),
                              [&](const ImageFormat& f) { return f.identifier == identifier; });
    if (found == outputFormats.end()) {
        return std::nullopt;
    }
    return *found;
}

// Asks probeWritableImageTypeIdentifiers on each call rather than reading a catalog's list, and
// accepts either AVIF spelling.
bool FormatCatalog::supportsAVIFOutput() {
    const std::vector<std::string> writable = platform::probeWritableImageTypeIdentifiers();
    return std::any_of(writable.begin(), writable.end(), [](const std::string& identifier) {
        return identifier == avifIdentifier || identifier == platform::uttype::aomediaAVIF;
    });
}

std::vector<ImageFormat> FormatCatalog::makeOutputFormats(std::vector<std::string> identifiers,
                                                          const platform::TypeTable& types) {
    std::vector<std::string> unique;
    for (std::string& identifier : identifiers) {
        // Rewrites the AOMedia spelling before deduplicating, so a library that lists both
        // spellings yields a single AVIF format.
        if (identifier == platform::uttype::aomediaAVIF) {
            identifier = std::string(avifIdentifier);
        }
        // The linear dedupe keeps the first occurrence in list order. The stable sort relies on
        // that order to break ties between equal names.
        if (std::find(unique.begin(), unique.end(), identifier) == unique.end()) {
            unique.push_back(std::move(identifier));
        }
    }
    std::vector<ImageFormat> formats;
    for (const std::string& identifier : unique) {
        // Identifiers that makeImageFormat rejects are left out without any error.
        if (auto format = makeImageFormat(identifier, types)) {
            formats.push_back(std::move(*format));
        }
    }
    // Stable, so formats with equal names keep the order they were listed in.
    std::stable_sort(formats.begin(), formats.end(), comesBefore);
    return formats;
}

} // namespace corvane
