#pragma once

#include "CorvaneKit/core/ImportedAsset.h"
#include "CorvaneKit/platform/foundation/SharedData.h"
#include "CorvaneKit/platform/foundation/Uuid.h"
#include "CorvaneKit/video/VideoDescriptor.h"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace corvane {

// One video in the library. Identified by `id`, new for every import; equality and hashing
// cover all seven fields, so two assets that differ only in their thumbnail are unequal.
struct ImportedVideoAsset {
    platform::Uuid id;
    std::filesystem::path sourceURL;
    std::filesystem::path importRootURL; // the file or folder the user chose
    ImportKind importKind = ImportKind::looseFile;
    std::string relativePath; // "/"-separated below the root; the file name for a loose file
    VideoDescriptor descriptor;
    std::optional<platform::SharedData> thumbnailData; // PNG, at most 480 pixels a side

    friend bool operator==(const ImportedVideoAsset&, const ImportedVideoAsset&) = default;
};

} // namespace corvane

template <> struct std::hash<corvane::ImportedVideoAsset> {
    std::size_t operator()(const corvane::ImportedVideoAsset& asset) const noexcept;
};
