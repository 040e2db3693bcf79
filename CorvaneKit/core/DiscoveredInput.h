#pragma once

#include "CorvaneKit/core/ImportedAsset.h"

#include <filesystem>
#include <string>

namespace corvane {

// One file to import, and how it was reached; image and video imports share it.
struct DiscoveredInput {
    std::filesystem::path sourceURL;     // the file
    std::filesystem::path importRootURL; // the chosen folder, or the chosen file itself
    ImportKind importKind = ImportKind::looseFile;
    std::string relativePath; // below the chosen folder, joined with "/"; or the file name

    friend bool operator==(const DiscoveredInput&, const DiscoveredInput&) = default;
};

} // namespace corvane
