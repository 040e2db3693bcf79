/*
 * Exercises DirectoryPermissionManager against a real settings file in a temporary directory. It
 * covers storing folder bookmarks, reopening them in a later run, renewing stale ones, rejecting
 * unresolvable data, reading a store that holds foreign values, holding import scopes and matching
 * a chosen folder to an expected one. A later run is simulated by syncing the UserDefaults,
 * opening a new one on the same file and building a manager over it. Bookmarks are made and
 * resolved with the platform helpers on real folders, so renaming a folder and recreating it at
 * the same path yields a stale bookmark.
 */
#include "Corvane/model/DirectoryPermissionManager.h"
#include "CorvaneKit/platform/foundation/FilePath.h"
#include "tests/support/TempDir.h"

#include <fstream>
#include <gtest/gtest.h>

namespace corvane {
namespace {

using Path = std::filesystem::path;
using testsupport::TempDir;

class DirectoryPermissionTest : public ::testing::Test {
protected:
    TempDir dir;
    Path storeFile = dir / "grants.conf";
    // Every manager built in a test shares this store until nextRun replaces it.
    std::shared_ptr<platform::UserDefaults> defaults =
        std::make_shared<platform::UserDefaults>(storeFile);

    Path makeFolder(const std::string& name) {
        const Path folder = dir / name;
        std::filesystem::create_directories(folder);
        return folder;
    }

    // A fresh manager on a fresh store over the same file: a new run.
    DirectoryPermissionManager nextRun() {
        // Syncing first lets the new store read everything the previous manager wrote.
        defaults->sync();
        defaults = std::make_shared<platform::UserDefaults>(storeFile);
        return DirectoryPermissionManager(defaults);
    }
};

TEST_F(DirectoryPermissionTest, AGrantOfOneRunIsReopenedByTheNextWithoutAsking) {
    const Path folder = makeFolder("Trip");
    {
        // The scope destroys the first manager before the second run opens.
        DirectoryPermissionManager first(defaults);
        first.storeFolderBookmark(platform::createBookmark(folder), folder);
    }
    DirectoryPermissionManager second = nextRun();
    // The file's access is found through the grant stored for its parent folder.
    const SharedAccess access = second.accessParentFolder(folder / "photo.png");
    ASSERT_NE(access, nullptr);
    EXPECT_EQ(access->url(), folder);
    EXPECT_TRUE(access->didStart());
    // A second file in the same folder returns the same shared access rather than a new one.
    EXPECT_EQ(second.accessParentFolder(folder / "other.png"), access) << "kept open";
    // A folder with no stored grant yields null.
    EXPECT_EQ(second.accessParentFolder(dir / "Elsewhere" / "photo.png"), nullptr);
}

TEST_F(DirectoryPermissionTest, AStaleGrantIsRenewedUnderItsOwnPathOnly) {
    const Path folder = makeFolder("Trip");
    const platform::Data original = platform::createBookmark(folder);
    DirectoryPermissionManager manager(defaults);
    manager.storeFolderBookmark(original, folder);
    // The folder is replaced by another one of the same name: same path, new inode.
    std::filesystem::rename(folder, dir / "Trip-old");
    // Recreating a folder at the same path makes the stored bookmark stale.
    makeFolder("Trip");

    // Resolving the stale bookmark still opens the folder and replaces the stored data under the
    // same path key.
    ASSERT_NE(manager.accessParentFolder(folder / "photo.png"), nullptr);
    const platform::Data renewed = manager.storedBookmarks().at(folder.string());
    EXPECT_NE(renewed, original);
    EXPECT_FALSE(platform::resolveBookmark(renewed).isStale);

    // The destination's bookmark of a folder without an entry: opened and
    // renewed through the callback, but nothing is stored.
    const Path destination = makeFolder("Out");
    const platform::Data destinationBookmark = platform::createBookmark(destination);
    std::filesystem::rename(destination, dir / "Out-old");
    makeFolder("Out");
    std::vector<platform::Data> renewals;
    // A new run has no entry for Out, so the renewed bookmark reaches only the callback.
    DirectoryPermissionManager fresh = nextRun();
    const SharedAccess opened = fresh.accessBookmarkedFolder(
        destinationBookmark, [&](const platform::Data& data) { renewals.push_back(data); });
    EXPECT_EQ(opened->url(), destination);
    ASSERT_EQ(renewals.size(), 1u);
    EXPECT_EQ(fresh.storedBookmarks().count(destination.string()), 0u);

    // A second bookmark of a folder already open returns the open access
    // without renewing, stale or not.
    renewals.clear();
    // The folder is already open, so the same access comes back and the callback is not called.
    EXPECT_EQ(
        fresh.accessBookmarkedFolder(destinationBookmark,
                                     [&](const platform::Data& data) { renewals.push_back(data); }),
        opened);
    EXPECT_TRUE(renewals.empty());
}

TEST_F(DirectoryPermissionTest, BookmarksThatDoNotResolveOpenNothing) {
    const Path folder = makeFolder("Gone");
    const platform::Data bookmark = platform::createBookmark(folder);
    DirectoryPermissionManager manager(defaults);
    manager.storeFolderBookmark(bookmark, folder);
    // Removing the folder makes its bookmark fail to resolve.
    std::filesystem::remove(folder);
    EXPECT_EQ(manager.accessParentFolder(folder / "a.png"), nullptr);
    // A failed resolve returns null but keeps the stored entry.
    EXPECT_EQ(manager.storedBookmarks().count(folder.string()), 1u) << "the entry stays";

    // A folder that became a file is gone as far as the bookmark goes.
    { std::ofstream(folder) << "x"; }
    EXPECT_THROW(platform::resolveBookmark(bookmark), platform::BookmarkError);
    EXPECT_THROW(platform::createBookmark(folder), platform::BookmarkError);

    // Empty data, four bytes, 200 bytes of 0xff and the real bookmark missing its last byte each
    // throw from accessBookmarkedFolder instead of returning null.
    for (const platform::Data& junk :
         {platform::Data{}, platform::Data{'C', 'V', 'B', 'M'}, platform::Data(200, 0xff), [&] {
              platform::Data truncated = bookmark;
              truncated.pop_back();
              return truncated;
          }()}) {
        EXPECT_THROW(manager.accessBookmarkedFolder(junk, {}), platform::BookmarkError);
    }
}

TEST_F(DirectoryPermissionTest, OneForeignValueHidesEveryGrantUntilTheNextOneReplacesThem) {
    const Path a = makeFolder("A");
    const Path b = makeFolder("B");
    // One value of the wrong type, text instead of bytes, makes the manager report no bookmarks at
    // all, not even A's.
    defaults->setDictionary(
        DirectoryPermissionManager::parentBookmarksKey,
        {{QString::fromStdString(a.string()), QVariant(QByteArray::fromStdString("bytes"))},
         {"/somewhere", QVariant(QString("text"))}});
    DirectoryPermissionManager manager(defaults);
    EXPECT_TRUE(manager.storedBookmarks().empty());

    // Storing a new bookmark replaces the whole dictionary. The key drops the trailing separator
    // that b / "" adds.
    manager.storeFolderBookmark(platform::createBookmark(b), b / "");
    const auto stored = manager.storedBookmarks();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored.begin()->first, b.string()) << "keyed by the standardized path";
}

TEST_F(DirectoryPermissionTest, ImportScopesHoldOneAccessPerURL) {
    const Path folder = makeFolder("In");
    DirectoryPermissionManager manager(defaults);
    // The duplicate folder and the missing file each get their own scope, so three URLs give three
    // scopes.
    manager.retainImportScopes({folder, folder, dir / "missing.png"});
    ASSERT_EQ(manager.importScopes().size(), 3u);
    EXPECT_TRUE(manager.importScopes()[0]->didStart());
    EXPECT_FALSE(manager.importScopes()[2]->didStart()) << "kept although it did not start";
    manager.releaseImportScopes();
    EXPECT_TRUE(manager.importScopes().empty());
}

TEST_F(DirectoryPermissionTest, OnlyTheExpectedFolderItselfMatches) {
    const Path folder = makeFolder("Photos");
    const Path sub = makeFolder("Photos/Sub");
    std::filesystem::create_directory_symlink(folder, dir / "link");
    struct Row {
        Path chosen;
        bool matches;
    };
    // A symlink, a path whose . and .. lead back, and a trailing separator all match. The parent,
    // a subfolder and a missing path do not.
    const Row rows[] = {
        {folder, true},           {dir / "link", true}, {dir / "Photos/./Sub/..", true},
        {folder / "", true},      {dir.path(), false},  {sub, false},
        {dir / "Missing", false},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(matchesExpectedFolder(row.chosen, folder), row.matches) << row.chosen;
    }
}

} // namespace
} // namespace corvane
