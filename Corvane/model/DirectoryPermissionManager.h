#pragma once

#include "Corvane/platform/Bookmark.h"
#include "Corvane/platform/UserDefaults.h"
#include "CorvaneKit/platform/foundation/Data.h"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace corvane {

// One open access to a file or folder the user handed over. There is no
// sandbox here, so starting access only checks that the item exists and can
// be read; the object holds no file descriptor. Shared by whoever keeps the
// access open. GUI thread.
class SecurityScopedAccess {
public:
    explicit SecurityScopedAccess(std::filesystem::path url);
    SecurityScopedAccess(const SecurityScopedAccess&) = delete;
    SecurityScopedAccess& operator=(const SecurityScopedAccess&) = delete;

    const std::filesystem::path& url() const noexcept { return url_; }
    bool didStart() const noexcept { return didStart_; }

private:
    std::filesystem::path url_;
    bool didStart_ = false;
};

using SharedAccess = std::shared_ptr<SecurityScopedAccess>;

// The store of folder grants: accesses held for imported items, folders
// reopened from bookmarks for the rest of the run, and the parent-folder
// bookmarks kept in the user defaults under one key as a dictionary from
// standardized folder path to bookmark bytes. The dictionary is read afresh
// by every operation; a single value that is not bytes makes the whole
// dictionary read as empty. GUI thread only.
class DirectoryPermissionManager {
public:
    using CreateBookmark = std::function<platform::Data(const std::filesystem::path&)>;
    using ResolveBookmark = std::function<platform::ResolvedBookmark(const platform::Data&)>;
    // Called with a fresh bookmark when a stale one was renewed.
    using Renewal = std::function<void(const platform::Data&)>;

    static constexpr const char* parentBookmarksKey = "parent-folder-bookmarks-v1";

    explicit DirectoryPermissionManager(std::shared_ptr<platform::UserDefaults> defaults,
                                        CreateBookmark create = platform::createBookmark,
                                        ResolveBookmark resolve = platform::resolveBookmark);

    // Opens one access per URL, in order, and holds them (no de-duplication).
    void retainImportScopes(const std::vector<std::filesystem::path>& urls);
    // Lets every import access go.
    void releaseImportScopes() noexcept { importScopes_.clear(); }
    const std::vector<SharedAccess>& importScopes() const noexcept { return importScopes_; }

    // The open access of the file's parent folder, or one reopened from its
    // stored bookmark; nothing when neither exists or the bookmark does not
    // resolve. Never throws.
    SharedAccess accessParentFolder(const std::filesystem::path& fileURL);

    // Resolves a stored parent bookmark and keeps the folder open. A stale
    // bookmark is renewed and replaces the stored entry of the resolved path,
    // when there is one. Throws platform::BookmarkError.
    SharedAccess resolveParentBookmark(const platform::Data& bookmark);

    // The same for the custom destination's bookmark; `renewal` receives the
    // renewed bookmark whether or not the dictionary had an entry for it.
    // An already open folder is returned without renewal. Throws
    // platform::BookmarkError.
    SharedAccess accessBookmarkedFolder(const platform::Data& bookmark, const Renewal& renewal);

    // Sets the dictionary entry of the folder's standardized path.
    void storeFolderBookmark(const platform::Data& bookmark, const std::filesystem::path& folder);

    // Keeps `access` open for the rest of the run under `folder`'s
    // standardized path, replacing an earlier one.
    void keepOpen(const std::filesystem::path& folder, SharedAccess access);

    // Makes a bookmark of `folder`; throws platform::BookmarkError.
    platform::Data createBookmark(const std::filesystem::path& folder) const;

    // The stored dictionary as it reads now.
    std::map<std::string, platform::Data> storedBookmarks() const;
    const std::map<std::string, SharedAccess>& activeBookmarkScopes() const noexcept {
        return activeBookmarkScopes_;
    }

private:
    SharedAccess resolveAndOpen(const platform::Data& bookmark, const Renewal* renewal);

    std::shared_ptr<platform::UserDefaults> defaults_;
    CreateBookmark create_;
    ResolveBookmark resolve_;
    std::vector<SharedAccess> importScopes_;
    std::map<std::string, SharedAccess> activeBookmarkScopes_;
};

// True when both name the same folder once standardized and with symbolic
// links resolved: a link to the expected folder matches; its parent, a
// subfolder or a missing path does not.
bool matchesExpectedFolder(const std::filesystem::path& chosen,
                           const std::filesystem::path& expected);

} // namespace corvane
