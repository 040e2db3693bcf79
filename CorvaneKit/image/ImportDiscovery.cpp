#include "CorvaneKit/image/ImportDiscovery.h"

#include "CorvaneKit/image/CorvaneError.h"
#include "CorvaneKit/image/ImageInspector.h"
#include "CorvaneKit/platform/foundation/Cancellation.h"
#include "CorvaneKit/platform/foundation/FilePath.h"
#include "CorvaneKit/platform/foundation/Hashing.h"
#include "CorvaneKit/platform/foundation/Text.h"
#include "CorvaneKit/platform/uttype/UTType.h"

#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace corvane {

namespace {

namespace fs = std::filesystem;
using platform::checkCancellation;

// The five facts read for every item, with the semantics of an item that is
// not followed when it is a symbolic link.
struct ResourceValues {
    bool isDirectory = false;
    bool isRegularFile = false;
    bool isHidden = false;
    bool isPackage = false;
    bool isSymbolicLink = false;
};

ResourceValues valuesFromStatus(const struct stat& status, std::string_view name) {
    ResourceValues values;
    values.isDirectory = S_ISDIR(status.st_mode);
    values.isRegularFile = S_ISREG(status.st_mode);
    values.isSymbolicLink = S_ISLNK(status.st_mode);
    values.isHidden = name.starts_with('.');
    values.isPackage = values.isDirectory && platform::TypeTable::standard().isPackageExtension(
                                                 platform::pathExtension(fs::path(name)));
    return values;
}

// A chosen item is looked at through a symbolic link: on Linux a folder is
// often chosen by way of one, and it must be walked rather than dropped.
std::optional<ResourceValues> chosenItemValues(const fs::path& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        return std::nullopt;
    }
    return valuesFromStatus(status, platform::lastPathComponent(path));
}

struct CloseDirectory {
    void operator()(DIR* directory) const noexcept { ::closedir(directory); }
};

struct Entry {
    std::string name;
    std::optional<ResourceValues> values; // absent when they could not be read
};

// The visible entries of one folder, in the order the file system lists
// them. The root may be reached through a symbolic link; folders inside are
// opened only when they are still real folders. Nothing when the folder
// cannot be read: the walk passes over it.
std::vector<Entry> listFolder(const fs::path& folder, bool followLink) {
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW);
    const int fd = ::open(folder.c_str(), flags);
    if (fd < 0) {
        return {};
    }
    std::unique_ptr<DIR, CloseDirectory> directory(::fdopendir(fd));
    if (!directory) {
        ::close(fd);
        return {};
    }
    std::vector<Entry> entries;
    while (const dirent* item = ::readdir(directory.get())) {
        const std::string_view name(item->d_name);
        if (name == "." || name == ".." || name.starts_with('.')) {
            continue; // hidden items are not listed at all
        }
        struct stat status {};
        Entry entry{std::string(name), std::nullopt};
        if (::fstatat(::dirfd(directory.get()), item->d_name, &status, AT_SYMLINK_NOFOLLOW) == 0) {
            entry.values = valuesFromStatus(status, name);
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

bool isConvertedFolderName(std::string_view name) {
    return platform::equalsIgnoringAsciiCase(name, "Converted");
}

void appendOnce(std::vector<DiscoveredInput>& result, std::unordered_set<std::string>& seen,
                DiscoveredInput input) {
    if (seen.insert(platform::standardizedPath(input.sourceURL).string()).second) {
        result.push_back(std::move(input));
    }
}

} // namespace

std::vector<DiscoveredInput> ImportDiscovery::discover(const std::vector<fs::path>& urls,
                                                       std::stop_token token) {
    checkCancellation(token);
    std::vector<DiscoveredInput> result;
    std::unordered_set<std::string> seen;
    for (const fs::path& url : urls) {
        checkCancellation(token);
        const fs::path chosen = platform::standardizedPath(url);
        const auto values = chosenItemValues(chosen);
        if (values && values->isDirectory) {
            walkFolder(chosen, result, seen, token);
            continue;
        }
        appendOnce(result, seen,
                   {chosen, chosen, ImportKind::looseFile, platform::lastPathComponent(chosen)});
    }
    return result;
}

// Depth first, each folder's entries in listing order, a folder's contents
// right after the folder itself. An explicit stack keeps deep trees off the
// call stack.
void ImportDiscovery::walkFolder(const fs::path& root, std::vector<DiscoveredInput>& result,
                                 std::unordered_set<std::string>& seen,
                                 const std::stop_token& token) {
    struct Level {
        fs::path folder;
        std::string relativePath; // of the folder; empty for the root
        std::vector<Entry> entries;
        std::size_t next = 0;
    };
    std::vector<Level> stack;
    stack.push_back({root, {}, listFolder(root, true)});
    while (!stack.empty()) {
        Level& level = stack.back();
        if (level.next == level.entries.size()) {
            stack.pop_back();
            continue;
        }
        const Entry& entry = level.entries[level.next++];
        checkCancellation(token);
        if (!entry.values) {
            continue;
        }
        const ResourceValues& values = *entry.values;
        const fs::path item = level.folder / entry.name;
        std::string relative =
            level.relativePath.empty() ? entry.name : level.relativePath + "/" + entry.name;
        if (values.isDirectory) {
            if (!isConvertedFolderName(entry.name) && !values.isPackage) {
                auto entries = listFolder(item, false);
                stack.push_back({item, std::move(relative), std::move(entries)});
            }
            continue;
        }
        if (!values.isRegularFile || values.isSymbolicLink || values.isHidden) {
            continue;
        }
        appendOnce(result, seen, {item, root, ImportKind::folder, std::move(relative)});
    }
}

std::vector<ImportedAsset> ImportDiscovery::makeAssets(const std::vector<DiscoveredInput>& inputs,
                                                       std::stop_token token) {
    checkCancellation(token);
    std::vector<ImportedAsset> assets;
    for (const DiscoveredInput& input : inputs) {
        checkCancellation(token);
        std::optional<ImageDescriptor> descriptor;
        try {
            descriptor = ImageInspector::inspect(input.sourceURL);
        } catch (const CorvaneError&) {
            continue; // not an image we can read: dropped without a word
        }
        checkCancellation(token);
        std::optional<platform::Data> thumbnail;
        try {
            thumbnail = ImageInspector::thumbnail(input.sourceURL, thumbnailPixelSize);
        } catch (const CorvaneError&) {
            // a readable image without a thumbnail is still imported
        }
        checkCancellation(token);
        assets.push_back({platform::Uuid::random(), input.sourceURL, input.importRootURL,
                          input.importKind, input.relativePath, *descriptor, std::move(thumbnail)});
    }
    return assets;
}

} // namespace corvane

std::size_t std::hash<corvane::DiscoveredInput>::operator()(
    const corvane::DiscoveredInput& input) const noexcept {
    using corvane::platform::hashCombine;
    std::size_t seed = std::hash<std::string>{}(input.sourceURL.string());
    hashCombine(seed, std::hash<std::string>{}(input.importRootURL.string()));
    hashCombine(seed, std::hash<std::string_view>{}(corvane::rawValue(input.importKind)));
    hashCombine(seed, std::hash<std::string>{}(input.relativePath));
    return seed;
}
