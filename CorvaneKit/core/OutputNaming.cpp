#include "CorvaneKit/core/OutputNaming.h"

#include "CorvaneKit/core/CorvaneError.h"
#include "CorvaneKit/platform/foundation/FilePath.h"
#include "CorvaneKit/platform/foundation/NoReplaceMove.h"
#include "CorvaneKit/platform/foundation/Text.h"

#include <algorithm>
#include <set>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <variant>
#include <vector>

namespace corvane {
namespace {

namespace fs = std::filesystem;
using outputnaming::temporaryPrefix;
using platform::standardizedPath;

// A commit that keeps losing the race for a name to other writers gives up
// after this many tries instead of spinning for ever.
constexpr int maximumCommitAttempts = 1000;

// Something is at the path, a dangling symbolic link included.
bool existsAt(const fs::path& path) {
    std::error_code error;
    return fs::exists(fs::symlink_status(path, error));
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

// Files by device and inode.
using FileKeys = std::set<std::pair<dev_t, ino_t>>;

FileKeys keysOf(const std::vector<fs::path>& files) {
    FileKeys keys;
    for (const fs::path& file : files) {
        struct stat status {};
        if (::stat(file.c_str(), &status) == 0) {
            keys.emplace(status.st_dev, status.st_ino);
        }
    }
    return keys;
}

void sweepFolder(const fs::path& folder, std::chrono::system_clock::time_point now,
                 double minimumAgeSeconds, const FileKeys& kept) {
    for (const auto& name : entryNames(folder)) {
        if (!isTemporaryName(name)) {
            continue;
        }
        const fs::path entry = folder / name;
        struct stat status {};
        if (::lstat(entry.c_str(), &status) != 0 || !S_ISREG(status.st_mode) ||
            kept.contains({status.st_dev, status.st_ino})) {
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
                                           double minimumAgeSeconds,
                                           const std::vector<fs::path>& kept) noexcept {
    FileKeys keptKeys;
    try {
        keptKeys = keysOf(kept);
    } catch (...) {
        return; // what to keep is unknown: nothing goes
    }
    for (const auto& folder : folders) {
        try {
            sweepFolder(folder, now, minimumAgeSeconds, keptKeys);
        } catch (...) {
            // Out of memory while listing: the sweep is best effort.
        }
    }
}

void removeItemIgnoringErrors(const fs::path& url) noexcept {
    std::error_code ignored;
    fs::remove_all(url, ignored);
}

void removeFileIgnoringErrors(const fs::path& url) noexcept {
    std::error_code ignored;
    const fs::file_type type = fs::symlink_status(url, ignored).type();
    if (type == fs::file_type::regular || type == fs::file_type::symlink) {
        fs::remove(url, ignored);
    }
}

namespace outputnaming {

bool TakenNames::contains(const fs::path& standardized) const {
    return standardized == source || reserved.contains(standardized.string()) ||
           existsAt(standardized);
}

std::string defaultBaseName(const fs::path& sourceURL) {
    std::string name = platform::lastPathComponent(platform::deletingPathExtension(sourceURL));
    if (std::string_view(name).starts_with(temporaryPrefix)) {
        name.erase(0, 1);
    }
    return name;
}

std::string withExtension(std::string name, const std::string& extension) {
    if (!extension.empty()) {
        name += '.';
        name += extension;
    }
    return name;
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

fs::path candidateIn(const fs::path& folder, const std::string& baseName,
                     const std::string& extension) {
    const fs::path candidate = folder / withExtension(baseName, extension);
    if (standardizedPath(candidate).parent_path() != standardizedPath(folder)) {
        throw ExportFilenameError::invalidName();
    }
    return candidate;
}

fs::path temporaryBeside(const fs::path& destination, const platform::Uuid& id) {
    const std::string name = std::string(temporaryPrefix) + id.string();
    return destination.parent_path() / withExtension(name, platform::pathExtension(destination));
}

// Picks a free name and moves into it. Another writer may take the name
// between the two steps; the move then refuses, and the next free name is
// tried, so a lost race never costs the finished output.
fs::path commit(const fs::path& temporary, const fs::path& destination, const fs::path& sourceURL,
                ChooseName chooseName) {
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

} // namespace outputnaming
} // namespace corvane
