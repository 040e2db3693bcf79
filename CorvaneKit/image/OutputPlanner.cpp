#include "CorvaneKit/image/OutputPlanner.h"

#include "CorvaneKit/image/CorvaneError.h"
#include "CorvaneKit/platform/foundation/FilePath.h"
#include "CorvaneKit/platform/foundation/NoReplaceMove.h"
#include "CorvaneKit/platform/foundation/Text.h"
#include "CorvaneKit/platform/foundation/Uuid.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <variant>
#include <vector>

namespace corvane {
namespace {

namespace fs = std::filesystem;
using platform::deletingPathExtension;
using platform::lastPathComponent;
using platform::pathExtension;
using platform::standardizedPath;

constexpr std::string_view temporaryPrefix = ".corvane-";

// A commit that keeps losing the race for a name to other writers gives up
// after this many tries instead of spinning for ever.
constexpr int maximumCommitAttempts = 1000;

// ---- Names --------------------------------------------------------------

std::string withExtension(std::string name, const std::string& extension) {
    if (!extension.empty()) {
        name += '.';
        name += extension;
    }
    return name;
}

// Something is at the path, a dangling symbolic link included.
bool existsAt(const fs::path& path) {
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error));
}

struct TakenNames {
    const OutputPlanner::ReservedPaths& reserved;
    fs::path source;

    bool contains(const fs::path& standardized) const {
        return standardized == source || reserved.contains(standardized.string()) ||
               existsAt(standardized);
    }
};

// The candidate when it is free, else stem-converted, stem-converted-2, ...
fs::path chooseImageName(const fs::path& candidate, const TakenNames& taken) {
    const fs::path first = standardizedPath(candidate);
    if (!taken.contains(first)) {
        return first;
    }
    const fs::path folder = first.parent_path();
    const std::string stem = lastPathComponent(deletingPathExtension(first));
    const std::string extension = pathExtension(first);
    for (std::int64_t i = 1;; ++i) {
        const std::string suffix = i == 1 ? "-converted" : "-converted-" + std::to_string(i);
        const fs::path next = standardizedPath(folder / withExtension(stem + suffix, extension));
        if (!taken.contains(next)) {
            return next;
        }
    }
}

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

bool isNewlineScalar(char32_t scalar) {
    return (scalar >= 0x0A && scalar <= 0x0D) || scalar == 0x85 || scalar == 0x2028 ||
           scalar == 0x2029;
}

bool isRefusedScalar(char32_t scalar) {
    return scalar == U'/' || scalar == U':' || scalar == 0 || isNewlineScalar(scalar);
}

// Every scalar is checked, not only the first of each user-perceived
// character, so a "/" followed by a combining mark is still a "/". Bytes that
// are not UTF-8 are refused as well.
bool holdsRefusedScalar(std::string_view name) {
    for (std::size_t offset = 0; offset < name.size();) {
        const auto scalar = platform::decodeUtf8Scalar(name, offset);
        if (!scalar || isRefusedScalar(scalar->value)) {
            return true;
        }
        offset += scalar->length;
    }
    return false;
}

// ".corvane-" + a UUID, up to the first dot or the end of the name.
bool isTemporaryName(std::string_view name) {
    if (!name.starts_with(temporaryPrefix)) {
        return false;
    }
    const std::string_view rest = name.substr(temporaryPrefix.size());
    return platform::Uuid::parse(rest.substr(0, rest.find('.'))).has_value();
}

// ---- Folders ------------------------------------------------------------

fs::path sourceFolder(const fs::path& sourceURL) {
    return standardizedPath(sourceURL).parent_path();
}

// The subfolders of a folder import, without the file's own name. Pieces
// that would climb out of the chosen folder are dropped; discovery never
// makes them, but the record is public.
fs::path mirroredSubfolders(const std::string& relativePath) {
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (start <= relativePath.size()) {
        const auto slash = std::min(relativePath.find('/', start), relativePath.size());
        std::string piece = relativePath.substr(start, slash - start);
        if (!piece.empty()) {
            pieces.push_back(std::move(piece));
        }
        start = slash + 1;
    }
    if (!pieces.empty()) {
        pieces.pop_back();
    }
    fs::path subfolders;
    for (const auto& piece : pieces) {
        if (piece != "." && piece != "..") {
            subfolders /= piece;
        }
    }
    return subfolders;
}

fs::path destinationFolder(const OutputRule& rule, const std::optional<fs::path>& customFolder,
                           const fs::path& sourceURL, ImportKind importKind,
                           const std::string& relativePath) {
    if (!std::holds_alternative<OutputRule::CustomDirectory>(rule.value())) {
        return sourceFolder(sourceURL);
    }
    if (!customFolder) {
        throw CorvaneError::sandboxAccessRequired(sourceFolder(sourceURL));
    }
    if (importKind != ImportKind::folder) {
        return standardizedPath(*customFolder);
    }
    return standardizedPath(*customFolder / mirroredSubfolders(relativePath));
}

void createFolder(const fs::path& folder) {
    std::error_code error;
    fs::create_directories(folder, error);
    if (error || !fs::is_directory(folder, error)) {
        throw CorvaneError::cannotCreateOutputDirectory(folder);
    }
}

// Joins the folder and a one-component name; a name that would land anywhere
// but directly inside the folder is refused.
fs::path candidateIn(const fs::path& folder, const std::string& baseName,
                     const std::string& extension) {
    const fs::path candidate = folder / withExtension(baseName, extension);
    if (standardizedPath(candidate).parent_path() != standardizedPath(folder)) {
        throw ExportFilenameError::invalidName();
    }
    return candidate;
}

// ---- Video naming -------------------------------------------------------

std::string videoDefaultName(const ImportedVideoAsset& asset, const VideoExportSettings& settings,
                             const VideoTrimRange& trim) {
    std::string name = lastPathComponent(deletingPathExtension(asset.sourceURL));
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

// ---- Commit -------------------------------------------------------------

// Picks a free name and moves into it. Another writer may take the name
// between the two steps; the move then refuses, and the next free name is
// tried, so a lost race never costs the finished output.
template <typename ChooseName>
fs::path commitWith(const fs::path& temporary, const fs::path& destination,
                    const fs::path& sourceURL, ChooseName chooseName) {
    const OutputPlanner::ReservedPaths none;
    const TakenNames taken{none, standardizedPath(sourceURL)};
    fs::path finalURL;
    for (int attempt = 0; attempt < maximumCommitAttempts; ++attempt) {
        finalURL = chooseName(destination, taken);
        const std::error_code error = platform::moveNoReplace(temporary, finalURL);
        if (!error) {
            return finalURL;
        }
        if (error != std::errc::file_exists) {
            break;
        }
    }
    throw CorvaneError::cannotCommit(finalURL);
}

fs::path temporaryBeside(const fs::path& destination, const platform::Uuid& id) {
    const std::string name = std::string(temporaryPrefix) + id.string();
    return destination.parent_path() / withExtension(name, pathExtension(destination));
}

// ---- Sweep --------------------------------------------------------------

std::chrono::system_clock::time_point modificationTime(const struct stat& status) {
    using namespace std::chrono;
    return system_clock::from_time_t(status.st_mtim.tv_sec) +
           duration_cast<system_clock::duration>(nanoseconds(status.st_mtim.tv_nsec));
}

std::vector<std::string> entryNames(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code error;
    fs::directory_iterator entries(folder, error);
    for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
        names.push_back(entries->path().filename().string());
    }
    if (error) {
        names.clear();
    }
    return names;
}

void sweepFolder(const fs::path& folder, std::chrono::system_clock::time_point now,
                 double minimumAgeSeconds) {
    for (const auto& name : entryNames(folder)) {
        if (!isTemporaryName(name)) {
            continue;
        }
        const fs::path entry = folder / name;
        struct stat status {};
        if (::lstat(entry.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
            continue;
        }
        const std::chrono::duration<double> age = now - modificationTime(status);
        if (age.count() >= minimumAgeSeconds) {
            // unlink, not a recursive removal: should a folder have taken the
            // name since the check, it stays.
            ::unlink(entry.c_str());
        }
    }
}

} // namespace

ExportFilenameError::ExportFilenameError(Case errorCase)
    : std::runtime_error("Enter a file name without slashes, colons, or line breaks. The name "
                         "cannot be . or .."),
      case_(errorCase) {}

ResolvedConversionJob OutputPlanner::plan(const ImportedAsset& asset, const ImageFormat& format,
                                          const ConversionSettings& settings,
                                          const std::optional<fs::path>& customFolder,
                                          const ReservedPaths& reserved,
                                          const std::optional<std::string>& customName) {
    const fs::path folder = destinationFolder(settings.outputRule, customFolder, asset.sourceURL,
                                              asset.importKind, asset.relativePath);
    createFolder(folder);
    const std::string baseName =
        validateExportName(customName)
            .value_or(lastPathComponent(deletingPathExtension(asset.sourceURL)));
    const fs::path candidate = candidateIn(folder, baseName, format.preferredExtension);
    const TakenNames taken{reserved, standardizedPath(asset.sourceURL)};
    return ResolvedConversionJob(asset.id, asset, chooseImageName(candidate, taken), settings,
                                 std::nullopt);
}

VideoExportJob OutputPlanner::planVideo(const ImportedVideoAsset& asset,
                                        const VideoExportSettings& settings, const OutputRule& rule,
                                        const std::optional<fs::path>& customFolder,
                                        const ReservedPaths& reserved,
                                        const std::optional<std::string>& customName,
                                        double trimStartSeconds, double trimEndSeconds) {
    const fs::path folder = destinationFolder(rule, customFolder, asset.sourceURL, asset.importKind,
                                              asset.relativePath);
    createFolder(folder);
    const VideoExportSettings normalized = settings.normalized();
    const VideoTrimRange trim{trimStartSeconds, trimEndSeconds};
    std::optional<std::string> baseName = validateExportName(customName);
    if (!baseName) {
        baseName = videoDefaultName(asset, normalized, trim);
    }
    const fs::path candidate =
        candidateIn(folder, *baseName, normalized.outputExtension(asset.sourceURL));
    const TakenNames taken{reserved, standardizedPath(asset.sourceURL)};
    return VideoExportJob(asset.id, asset, chooseVideoName(candidate, taken), trim, normalized);
}

fs::path OutputPlanner::temporaryURL(const ResolvedConversionJob& job) {
    return temporaryBeside(job.destinationURL(), job.id());
}

fs::path OutputPlanner::temporaryURL(const VideoExportJob& job) {
    return temporaryBeside(job.destinationURL(), job.id());
}

fs::path OutputPlanner::commit(const fs::path& temporary, const ResolvedConversionJob& job) {
    return commitWith(temporary, job.destinationURL(), job.asset().sourceURL, chooseImageName);
}

fs::path OutputPlanner::commitVideo(const fs::path& temporary, const VideoExportJob& job) {
    return commitWith(temporary, job.destinationURL(), job.asset().sourceURL, chooseVideoName);
}

void OutputPlanner::discard(const fs::path& url) noexcept {
    removeItemIgnoringErrors(url);
}

std::optional<std::string>
OutputPlanner::validateExportName(const std::optional<std::string>& name) {
    if (!name) {
        return std::nullopt;
    }
    std::string trimmed = platform::trimmingWhitespaceAndNewlines(*name);
    if (trimmed.empty()) {
        return std::nullopt;
    }
    if (trimmed == "." || trimmed == ".." || holdsRefusedScalar(trimmed)) {
        throw ExportFilenameError::invalidName();
    }
    // The prefix of our hidden temporary files: an output named like one
    // would be swept away as a leftover a day later.
    if (std::string_view(trimmed).starts_with(temporaryPrefix)) {
        throw ExportFilenameError::invalidName();
    }
    return trimmed;
}

void OutputPlanner::removeStaleTemporaries(const std::set<fs::path>& folders,
                                           std::chrono::system_clock::time_point now,
                                           double minimumAgeSeconds) noexcept {
    for (const auto& folder : folders) {
        try {
            sweepFolder(folder, now, minimumAgeSeconds);
        } catch (...) {
            // Out of memory while listing: the sweep is best effort.
        }
    }
}

void removeItemIgnoringErrors(const fs::path& url) noexcept {
    std::error_code ignored;
    fs::remove_all(url, ignored);
}

} // namespace corvane
