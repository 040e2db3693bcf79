#include "CorvaneKit/image/ImportDiscovery.h"

#include "CorvaneKit/core/CorvaneError.h"
#include "CorvaneKit/image/ImageInspector.h"
#include "CorvaneKit/platform/foundation/Cancellation.h"
#include "CorvaneKit/platform/foundation/DebugLog.h"
#include "CorvaneKit/platform/foundation/FilePath.h"
#include "CorvaneKit/platform/foundation/Hashing.h"
#include "CorvaneKit/platform/foundation/SystemInfo.h"
#include "CorvaneKit/platform/foundation/Text.h"
#include "CorvaneKit/platform/uttype/UTType.h"

#include <algorithm>
#include <atomic>
#include <dirent.h>
#include <exception>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <thread>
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

namespace {

// One input's asset, or nothing when it does not inspect as an image.
std::optional<ImportedAsset> makeAsset(const DiscoveredInput& input, std::int64_t thumbnailSide) {
    std::optional<ImageDescriptor> descriptor;
    try {
        descriptor = ImageInspector::inspect(input.sourceURL);
    } catch (const CorvaneError& error) {
        platform::debugLog("import", std::string("skipped: ") + error.what());
        return std::nullopt; // not an image we can read: dropped without a word
    }
    std::optional<platform::Data> thumbnail;
    try {
        thumbnail = ImageInspector::thumbnail(input.sourceURL, thumbnailSide);
    } catch (const CorvaneError& error) {
        // a readable image without a thumbnail is still imported
        platform::debugLog("import", std::string("no thumbnail: ") + error.what());
    }
    return ImportedAsset{platform::Uuid::random(), input.sourceURL,    input.importRootURL,
                         input.importKind,         input.relativePath, *descriptor,
                         std::move(thumbnail)};
}

// Workers for a batch of inputs: one per processor, never more than inputs.
// Each holds one file's reduced decode at a time, so memory stays bounded by
// the worker count, not by the folder.
std::size_t assetWorkerCount(std::size_t inputs) {
    const auto processors = static_cast<std::size_t>(std::max(1, platform::activeProcessorCount()));
    return std::max<std::size_t>(1, std::min(processors, inputs));
}

// Hands out input indices to the workers and collects what they make, in
// input order, together with the first unexpected failure.
class AssetMaker {
public:
    AssetMaker(const std::vector<DiscoveredInput>& inputs, std::stop_token caller,
               const ImportDiscovery::AssetProgress& progress)
        : inputs_(inputs), made_(inputs.size()), caller_(std::move(caller)), progress_(progress) {}

    void run() {
        std::vector<std::jthread> workers;
        const std::size_t count = assetWorkerCount(inputs_.size());
        workers.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
            workers.emplace_back([this] { work(); });
        }
        workers.clear(); // joins
        if (failure_) {
            std::rethrow_exception(failure_);
        }
        checkCancellation(caller_);
    }

    std::vector<ImportedAsset> take() {
        std::vector<ImportedAsset> assets;
        for (auto& asset : made_) {
            if (asset) {
                assets.push_back(std::move(*asset));
            }
        }
        return assets;
    }

private:
    bool stopped() const { return caller_.stop_requested() || abort_.stop_requested(); }

    void work() {
        try {
            for (std::size_t i = next_++; i < inputs_.size() && !stopped(); i = next_++) {
                made_[i] = makeAsset(inputs_[i], ImportDiscovery::thumbnailPixelSize);
                report();
            }
        } catch (...) {
            std::lock_guard lock(mutex_);
            if (!failure_) {
                failure_ = std::current_exception();
            }
            abort_.request_stop();
        }
    }

    void report() {
        std::lock_guard lock(mutex_);
        ++done_;
        if (progress_ && !stopped()) {
            progress_(done_, inputs_.size());
        }
    }

    const std::vector<DiscoveredInput>& inputs_;
    std::vector<std::optional<ImportedAsset>> made_; // each slot written by one worker
    std::stop_token caller_;
    const ImportDiscovery::AssetProgress& progress_;
    std::stop_source abort_;
    std::atomic<std::size_t> next_{0};
    std::mutex mutex_;
    std::size_t done_ = 0;       // holds mutex_
    std::exception_ptr failure_; // holds mutex_
};

} // namespace

std::vector<ImportedAsset> ImportDiscovery::makeAssets(const std::vector<DiscoveredInput>& inputs,
                                                       std::stop_token token,
                                                       const AssetProgress& progress) {
    checkCancellation(token);
    AssetMaker maker(inputs, std::move(token), progress);
    maker.run();
    return maker.take();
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
