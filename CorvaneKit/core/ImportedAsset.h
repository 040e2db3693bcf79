#pragma once

#include "CorvaneKit/core/ImageDescriptor.h"
#include "CorvaneKit/platform/foundation/SharedData.h"
#include "CorvaneKit/platform/foundation/Uuid.h"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace corvane {

// How an imported file was found: chosen by itself, or under a chosen folder
// (only then are its subfolders recreated in a chosen output folder).
enum class ImportKind { looseFile, folder };

std::string_view rawValue(ImportKind kind) noexcept;
std::optional<ImportKind> importKindFromRawValue(std::string_view raw) noexcept;

// The JSON string "looseFile" or "folder"; any other value fails the read.
void to_json(nlohmann::json& json, ImportKind kind);
void from_json(const nlohmann::json& json, ImportKind& kind);

// One image in the application's library. Equality covers every field, the
// thumbnail included. Stored as given, unchecked.
struct ImportedAsset {
    platform::Uuid id;                   // also the identity of its job and result
    std::filesystem::path sourceURL;     // the image file
    std::filesystem::path importRootURL; // the chosen folder, or the chosen file itself
    ImportKind importKind = ImportKind::looseFile;
    std::string relativePath; // below the chosen folder, joined with "/"
    ImageDescriptor descriptor;
    std::optional<platform::SharedData> thumbnailData; // PNG, longer side at most 480 pixels

    friend bool operator==(const ImportedAsset&, const ImportedAsset&) = default;
};

} // namespace corvane

template <> struct std::hash<corvane::ImportedAsset> {
    std::size_t operator()(const corvane::ImportedAsset& asset) const noexcept;
};
