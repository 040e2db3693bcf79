#include "Corvane/model/DirectoryPermissionManager.h"

#include "Corvane/model/DebugLog.h"
#include "CorvaneKit/platform/foundation/FilePath.h"

#include <system_error>
#include <unistd.h>
#include <utility>

namespace corvane {

namespace {

std::string folderKey(const std::filesystem::path& folder) {
    return platform::standardizedPath(folder).string();
}

QByteArray toBytes(const platform::Data& data) {
    return QByteArray(reinterpret_cast<const char*>(data.data()),
                      static_cast<qsizetype>(data.size()));
}

platform::Data toData(const QByteArray& bytes) {
    return platform::Data(bytes.begin(), bytes.end());
}

} // namespace

SecurityScopedAccess::SecurityScopedAccess(std::filesystem::path url) : url_(std::move(url)) {
    std::error_code error;
    const bool isFolder = std::filesystem::is_directory(url_, error);
    didStart_ = ::access(url_.c_str(), isFolder ? (R_OK | X_OK) : R_OK) == 0;
}

DirectoryPermissionManager::DirectoryPermissionManager(
    std::shared_ptr<platform::UserDefaults> defaults, CreateBookmark create,
    ResolveBookmark resolve)
    : defaults_(std::move(defaults)), create_(std::move(create)), resolve_(std::move(resolve)) {}

void DirectoryPermissionManager::retainImportScopes(
    const std::vector<std::filesystem::path>& urls) {
    importScopes_.reserve(importScopes_.size() + urls.size());
    for (const auto& url : urls) {
        importScopes_.push_back(std::make_shared<SecurityScopedAccess>(url));
    }
}

std::map<std::string, platform::Data> DirectoryPermissionManager::storedBookmarks() const {
    std::map<std::string, platform::Data> result;
    const std::optional<QVariantMap> stored = defaults_->dictionary(parentBookmarksKey);
    if (!stored) {
        return result;
    }
    for (auto entry = stored->constBegin(); entry != stored->constEnd(); ++entry) {
        if (entry.value().typeId() != QMetaType::QByteArray) {
            return {}; // one foreign value hides them all
        }
        result.emplace(entry.key().toStdString(), toData(entry.value().toByteArray()));
    }
    return result;
}

void DirectoryPermissionManager::storeFolderBookmark(const platform::Data& bookmark,
                                                     const std::filesystem::path& folder) {
    QVariantMap dictionary;
    for (const auto& [path, data] : storedBookmarks()) {
        dictionary.insert(QString::fromStdString(path), toBytes(data));
    }
    dictionary.insert(QString::fromStdString(folderKey(folder)), toBytes(bookmark));
    defaults_->setDictionary(parentBookmarksKey, dictionary);
}

void DirectoryPermissionManager::keepOpen(const std::filesystem::path& folder,
                                          SharedAccess access) {
    activeBookmarkScopes_[folderKey(folder)] = std::move(access);
}

platform::Data
DirectoryPermissionManager::createBookmark(const std::filesystem::path& folder) const {
    return create_(folder);
}

SharedAccess DirectoryPermissionManager::accessParentFolder(const std::filesystem::path& fileURL) {
    const std::string key = folderKey(platform::standardizedPath(fileURL).parent_path());
    if (const auto open = activeBookmarkScopes_.find(key); open != activeBookmarkScopes_.end()) {
        return open->second;
    }
    const auto stored = storedBookmarks();
    const auto entry = stored.find(key);
    if (entry == stored.end()) {
        return nullptr;
    }
    try {
        return resolveParentBookmark(entry->second);
    } catch (const std::exception&) {
        logFailureCause("Opening a stored folder grant", std::current_exception());
        return nullptr;
    }
}

SharedAccess DirectoryPermissionManager::resolveParentBookmark(const platform::Data& bookmark) {
    return resolveAndOpen(bookmark, nullptr);
}

SharedAccess DirectoryPermissionManager::accessBookmarkedFolder(const platform::Data& bookmark,
                                                                const Renewal& renewal) {
    return resolveAndOpen(bookmark, &renewal);
}

SharedAccess DirectoryPermissionManager::resolveAndOpen(const platform::Data& bookmark,
                                                        const Renewal* renewal) {
    const platform::ResolvedBookmark resolved = resolve_(bookmark);
    const std::string key = folderKey(resolved.url);
    if (const auto open = activeBookmarkScopes_.find(key); open != activeBookmarkScopes_.end()) {
        return open->second;
    }
    auto access = std::make_shared<SecurityScopedAccess>(resolved.url);
    activeBookmarkScopes_[key] = access;
    if (!resolved.isStale) {
        return access;
    }
    platform::Data renewed;
    try {
        renewed = create_(resolved.url);
    } catch (const std::exception&) {
        logFailureCause("Renewing a folder grant", std::current_exception());
        return access; // the stale bookmark stays stored
    }
    if (storedBookmarks().count(key) != 0) {
        storeFolderBookmark(renewed, resolved.url);
    }
    if (renewal != nullptr && *renewal) {
        (*renewal)(renewed);
    }
    return access;
}

bool matchesExpectedFolder(const std::filesystem::path& chosen,
                           const std::filesystem::path& expected) {
    std::error_code error;
    const auto resolvedChosen =
        std::filesystem::weakly_canonical(platform::standardizedPath(chosen), error);
    if (error) {
        return false;
    }
    const auto resolvedExpected =
        std::filesystem::weakly_canonical(platform::standardizedPath(expected), error);
    if (error) {
        return false;
    }
    return platform::standardizedPath(resolvedChosen) ==
           platform::standardizedPath(resolvedExpected);
}

} // namespace corvane
