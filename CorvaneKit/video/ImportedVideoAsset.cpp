#include "CorvaneKit/video/ImportedVideoAsset.h"

#include "CorvaneKit/platform/foundation/Hashing.h"

#include <string_view>

std::size_t std::hash<corvane::ImportedVideoAsset>::operator()(
    const corvane::ImportedVideoAsset& asset) const noexcept {
    using corvane::platform::hashCombine;
    std::size_t seed = std::hash<corvane::platform::Uuid>{}(asset.id);
    hashCombine(seed, std::filesystem::hash_value(asset.sourceURL));
    hashCombine(seed, std::filesystem::hash_value(asset.importRootURL));
    // The kind hashes by its stored text, as it does wherever it is persisted.
    hashCombine(seed, std::hash<std::string_view>{}(corvane::rawValue(asset.importKind)));
    hashCombine(seed, std::hash<std::string>{}(asset.relativePath));
    hashCombine(seed, std::hash<corvane::VideoDescriptor>{}(asset.descriptor));
    hashCombine(seed, asset.thumbnailData.has_value());
    if (asset.thumbnailData) {
        const auto& bytes = *asset.thumbnailData;
        hashCombine(seed, std::hash<std::string_view>{}(std::string_view(
                              reinterpret_cast<const char*>(bytes.data()), bytes.size())));
    }
    return seed;
}
