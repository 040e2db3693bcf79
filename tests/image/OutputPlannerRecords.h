/*
 * Builds minimal planner inputs with fixed defaults, so tests set only the fields they check.
 * Assets get a fresh random id. Folder imports get the root "/", while loose files use their own
 * source path as the root. An empty relativePath falls back to the source's file name. Video
 * assets carry a fixed descriptor in which only the duration varies. Image settings default to the
 * beside-source rule and the png format id.
 */
#pragma once

// Small builders for the records the planner takes, so the tests can say
// only what matters to them.

#include "CorvaneKit/image/OutputPlanner.h"
#include "CorvaneKit/video/VideoOutputPlanner.h"

#include <filesystem>
#include <string>

namespace corvane::test {

inline ImportedAsset imageAsset(const std::filesystem::path& source,
                                ImportKind kind = ImportKind::looseFile,
                                std::string relativePath = {}) {
    ImportedAsset asset;
    asset.id = platform::Uuid::random();
    asset.sourceURL = source;
    // A folder import's root is "/", so relativePath alone decides the mirrored subfolders.
    asset.importRootURL = kind == ImportKind::folder ? std::filesystem::path("/") : source;
    asset.importKind = kind;
    // A loose file with no path given records just its file name.
    asset.relativePath = relativePath.empty() ? source.filename().string() : relativePath;
    return asset;
}

inline ImportedVideoAsset videoAsset(const std::filesystem::path& source, double durationSeconds,
                                     ImportKind kind = ImportKind::looseFile,
                                     std::string relativePath = {}) {
    ImportedVideoAsset asset;
    asset.id = platform::Uuid::random();
    asset.sourceURL = source;
    asset.importRootURL = kind == ImportKind::folder ? std::filesystem::path("/") : source;
    asset.importKind = kind;
    asset.relativePath = relativePath.empty() ? source.filename().string() : relativePath;
    // Only the duration comes from the caller; the other descriptor values are fixed for every
    // test.
    asset.descriptor =
        VideoDescriptor(PixelSize(1920, 1080), durationSeconds, 30, 1000, "H.264", false);
    return asset;
}

inline ImageFormat formatWithExtension(const std::string& extension) {
    ImageFormat format;
    // The identifier is "public." plus the extension, matching the outputFormatID that
    // imageSettings sets for png.
    format.identifier = "public." + extension;
    format.preferredExtension = extension;
    return format;
}

inline OutputRule besideSource() {
    return OutputRule::sourceDirectory();
}

inline OutputRule customFolderRule() {
    return OutputRule::customDirectory({0, 1, 2, 3});
}

inline OutputRule convertedSubfolderRule() {
    return OutputRule::convertedSubfolder();
}

// Callers pass only a rule; the format id is always png here.
inline ConversionSettings imageSettings(const OutputRule& rule = besideSource()) {
    ConversionSettings settings;
    settings.outputFormatID = "public.png";
    settings.outputRule = rule;
    return settings;
}

} // namespace corvane::test
