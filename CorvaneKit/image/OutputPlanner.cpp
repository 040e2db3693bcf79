/*
 * Plans where each image output goes and later moves the finished temporary file to its final
 * name. plan works out the folder, creates it, and settles the base name and candidate path. It
 * then picks the first name not taken by the reserved paths or the source file. commit passes the
 * same name chooser to outputnaming::commit, so the final move follows the same suffix rule.
 */
#include "CorvaneKit/image/OutputPlanner.h"

#include "CorvaneKit/platform/foundation/FilePath.h"

#include <cstdint>

namespace corvane {
namespace {

namespace fs = std::filesystem;
using outputnaming::TakenNames;
using outputnaming::withExtension;
using platform::deletingPathExtension;
using platform::lastPathComponent;
using platform::pathExtension;
using platform::standardizedPath;

// The candidate when it is free, else stem-converted, stem-converted-2, ...
fs::path chooseImageName(const fs::path& candidate, const TakenNames& taken) {
    const fs::path first = standardizedPath(candidate);
    // The free candidate is returned standardized, so it can be compared with the standardized
    // paths that TakenNames holds.
    if (!taken.contains(first)) {
        return first;
    }
    const fs::path folder = first.parent_path();
    const std::string stem = lastPathComponent(deletingPathExtension(first));
    const std::string extension = pathExtension(first);
    // Example: if photo.png is taken, the loop tries photo-converted.png, then
    // photo-converted-2.png, then photo-converted-3.png, and it ends only when a name is free.
    for (std::int64_t i = 1;; ++i) {
        const std::string suffix = i == 1 ? "-converted" : "-converted-" + std::to_string(i);
        const fs::path next = standardizedPath(folder / withExtension(stem + suffix, extension));
        if (!taken.contains(next)) {
            return next;
        }
    }
}

} // namespace

ResolvedConversionJob OutputPlanner::plan(const ImportedAsset& asset, const ImageFormat& format,
                                          const ConversionSettings& settings,
                                          const std::optional<fs::path>& customFolder,
                                          const ReservedPaths& reserved,
                                          const std::optional<std::string>& customName) {
    const fs::path folder = outputnaming::destinationFolder(
        settings.outputRule, customFolder, asset.sourceURL, asset.importKind, asset.relativePath);
    // The folder is created during planning, so a folder that cannot be made throws before any job
    // is returned.
    outputnaming::createFolder(folder);
    // When validation gives no name, the base name comes from the source file instead.
    const std::string baseName =
        validateExportName(customName).value_or(outputnaming::defaultBaseName(asset.sourceURL));
    const fs::path candidate =
        outputnaming::candidateIn(folder, baseName, format.preferredExtension);
    // The source's own standardized path counts as taken, so the chosen name never equals the file
    // being converted.
    const TakenNames taken{reserved, standardizedPath(asset.sourceURL)};
    return ResolvedConversionJob(asset.id, asset, chooseImageName(candidate, taken), settings,
                                 std::nullopt);
}

fs::path OutputPlanner::temporaryURL(const ResolvedConversionJob& job) {
    return outputnaming::temporaryBeside(job.destinationURL(), job.id());
}

fs::path OutputPlanner::commit(const fs::path& temporary, const ResolvedConversionJob& job) {
    return outputnaming::commit(temporary, job.destinationURL(), job.asset().sourceURL,
                                chooseImageName);
}

} // namespace corvane
