#include "CorvaneKit/video/VideoOutputPlanner.h"

#include "CorvaneKit/platform/foundation/FilePath.h"

#include <charconv>
#include <cstdint>
#include <limits>
#include <string_view>

namespace corvane {
namespace {

namespace fs = std::filesystem;
using outputnaming::TakenNames;
using outputnaming::withExtension;
using platform::deletingPathExtension;
using platform::lastPathComponent;
using platform::pathExtension;
using platform::standardizedPath;

struct VideoNumbering {
    std::string base;
    std::int64_t first;
};

// "clip-3" continues as clip-4, clip-5, ...; every other stem (no number,
// a number below 2, or one too large to read) gets -2, -3, ... appended.
VideoNumbering videoNumbering(const std::string& stem) {
    const auto hyphen = stem.rfind('-');
    if (hyphen != std::string::npos && hyphen + 1 < stem.size()) {
        const std::string_view digits = std::string_view(stem).substr(hyphen + 1);
        std::int64_t number = 0;
        const auto [end, error] =
            std::from_chars(digits.data(), digits.data() + digits.size(), number);
        const bool allDigits = error == std::errc() && end == digits.data() + digits.size() &&
                               digits.find_first_not_of("0123456789") == std::string_view::npos;
        if (allDigits && number >= 2 && number < std::numeric_limits<std::int64_t>::max()) {
            return {stem.substr(0, hyphen), number + 1};
        }
    }
    return {stem, 2};
}

fs::path chooseVideoName(const fs::path& candidate, const TakenNames& taken) {
    const fs::path first = standardizedPath(candidate);
    if (!taken.contains(first)) {
        return first;
    }
    const fs::path folder = first.parent_path();
    const std::string extension = pathExtension(first);
    const VideoNumbering numbering =
        videoNumbering(lastPathComponent(deletingPathExtension(first)));
    for (std::int64_t k = numbering.first;; ++k) {
        const fs::path next = standardizedPath(
            folder / withExtension(numbering.base + "-" + std::to_string(k), extension));
        if (!taken.contains(next)) {
            return next;
        }
    }
}

std::string videoDefaultName(const ImportedVideoAsset& asset, const VideoExportSettings& settings,
                             const VideoTrimRange& trim) {
    std::string name = outputnaming::defaultBaseName(asset.sourceURL);
    const bool trimmed = !trim.coversWholeSource(asset.descriptor.durationSeconds(),
                                                 VideoTrimRange::wholeSourceTolerance);
    if (trimmed) {
        name += "-trimmed";
    }
    if (settings.mode != VideoExportMode::passthrough || !trimmed) {
        name += '-';
        name += fileNameTag(settings.mode);
    }
    return name;
}

} // namespace

VideoExportJob OutputPlanner::planVideo(const ImportedVideoAsset& asset,
                                        const VideoExportSettings& settings, const OutputRule& rule,
                                        const std::optional<fs::path>& customFolder,
                                        const ReservedPaths& reserved,
                                        const std::optional<std::string>& customName,
                                        double trimStartSeconds, double trimEndSeconds) {
    const fs::path folder = outputnaming::destinationFolder(rule, customFolder, asset.sourceURL,
                                                            asset.importKind, asset.relativePath);
    outputnaming::createFolder(folder);
    const VideoExportSettings normalized = settings.normalized();
    const VideoTrimRange trim{trimStartSeconds, trimEndSeconds};
    std::optional<std::string> baseName = validateExportName(customName);
    if (!baseName) {
        baseName = videoDefaultName(asset, normalized, trim);
    }
    const fs::path candidate =
        outputnaming::candidateIn(folder, *baseName, normalized.outputExtension(asset.sourceURL));
    const TakenNames taken{reserved, standardizedPath(asset.sourceURL)};
    return VideoExportJob(asset.id, asset, chooseVideoName(candidate, taken), trim, normalized);
}

fs::path OutputPlanner::temporaryURL(const VideoExportJob& job) {
    return outputnaming::temporaryBeside(job.destinationURL(), job.id());
}

fs::path OutputPlanner::commitVideo(const fs::path& temporary, const VideoExportJob& job) {
    return outputnaming::commit(temporary, job.destinationURL(), job.asset().sourceURL,
                                chooseVideoName);
}

} // namespace corvane
