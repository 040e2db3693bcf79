/*
 * Maps ImportKind to and from its JSON string, and hashes ImportedAsset field by field so assets
 * can key hashed containers.
 */
#include "CorvaneKit/core/ImportedAsset.h"

#include "CorvaneKit/platform/foundation/Hashing.h"
#include "CorvaneKit/platform/foundation/JsonCoding.h"

namespace corvane {

std::string_view rawValue(ImportKind kind) noexcept {
    // Any value other than folder maps to looseFile.
    return kind == ImportKind::folder ? "folder" : "looseFile";
}

std::optional<ImportKind> importKindFromRawValue(std::string_view raw) noexcept {
    // Matching is exact and case-sensitive. Anything else, the empty string included, gives
    // nullopt, and that makes from_json fail.
    if (raw == "looseFile") {
        return ImportKind::looseFile;
    }
    if (raw == "folder") {
        return ImportKind::folder;
    }
    return std::nullopt;
}

void to_json(nlohmann::json& json, ImportKind kind) {
    json = rawValue(kind);
}

void from_json(const nlohmann::json& json, ImportKind& kind) {
    kind = platform::json::asRawValue<ImportKind>(json, {}, "ImportKind", importKindFromRawValue);
}

} // namespace corvane

std::size_t
std::hash<corvane::ImportedAsset>::operator()(const corvane::ImportedAsset& asset) const noexcept {
    using corvane::platform::hashCombine;
    std::size_t seed = std::hash<corvane::platform::Uuid>{}(asset.id);
    hashCombine(seed, std::filesystem::hash_value(asset.sourceURL));
    hashCombine(seed, std::filesystem::hash_value(asset.importRootURL));
    hashCombine(seed, std::hash<corvane::ImportKind>{}(asset.importKind));
    hashCombine(seed, std::hash<std::string>{}(asset.relativePath));
    hashCombine(seed, std::hash<corvane::ImageDescriptor>{}(asset.descriptor));
    // A missing thumbnail adds nothing to the seed; a present one is hashed over its raw bytes.
    if (asset.thumbnailData) {
        const auto& bytes = *asset.thumbnailData;
        hashCombine(seed, std::hash<std::string_view>{}(std::string_view(
                              reinterpret_cast<const char*>(bytes.data()), bytes.size())));
    }
    return seed;
}
