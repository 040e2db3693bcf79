/*
 * Checks how AppModel asks for folder access around a batch. The world's panel records each
 * request and gives its queued answers in order, and its unwritable set marks folders that need a
 * grant. imageIn writes a one-frame source file and builds its asset by hand. The tests cover the
 * order and wording of requests, which items need a grant, exact-folder matching, grants surviving
 * into a new run, the destination bookmark's life cycle, and retrying a batch after a requested
 * grant.
 */
#include "ModelFakes.h"

#include <gtest/gtest.h>

namespace corvane::modeltest {
namespace {

// For a folder import, the import root is the folder; for a loose file, it is the file itself. A
// frameCount of 1 keeps first-frame confirmation out of the way.
ImportedAsset imageIn(const Path& folder, const std::string& name,
                      ImportKind kind = ImportKind::looseFile) {
    std::filesystem::create_directories(folder);
    ImportedAsset asset;
    asset.id = platform::Uuid::random();
    asset.sourceURL = folder / name;
    std::ofstream(asset.sourceURL) << "x";
    asset.importRootURL = kind == ImportKind::folder ? folder : asset.sourceURL;
    asset.importKind = kind;
    asset.relativePath = name;
    asset.descriptor.frameCount = 1;
    return asset;
}

class FolderAccessTest : public ::testing::Test {
protected:
    ModelWorld world;
    std::unique_ptr<AppModel> model = world.makeModel();
    Path folderA = world.dir / "A";
    Path folderB = world.dir / "B";

    // Marks the folder as unwritable in the world, so the model has to ask for it.
    void lock(const Path& folder) { world.unwritable->insert(folder.string()); }

    std::vector<std::string> askedTitles() const {
        std::vector<std::string> titles;
        for (const auto& request : world.panel->requests) {
            titles.push_back(request.title.toStdString());
        }
        return titles;
    }
};

TEST_F(FolderAccessTest, FoldersAreAskedForInPathOrderAndEarlierGrantsSurviveALaterRefusal) {
    const auto b1 = imageIn(folderB, "1.png");
    const auto a1 = imageIn(folderA, "1.png");
    const auto b2 = imageIn(folderB, "2.png");
    lock(folderA);
    lock(folderB);
    model->setAssets({b1, a1, b2});
    // Requests go in path order, so A is asked first and granted, then B is refused.
    world.panel->answers = {folderA, std::nullopt};

    model->startConversion(false);
    EXPECT_EQ(askedTitles(), (std::vector<std::string>{"Grant PlumoxEdit access to A",
                                                       "Grant PlumoxEdit access to B"}));
    EXPECT_EQ(world.panel->requests[0].prompt, "Grant Access");
    EXPECT_EQ(world.panel->requests[0].directory, folderA);
    EXPECT_EQ(model->errorMessage(),
              "Conversion was cancelled because PlumoxEdit needs access to " + folderB.string() +
                  ".");
    QTest::qWait(20);
    EXPECT_FALSE(model->isConverting());
    // A's grant is stored and kept open despite the later refusal of B.
    EXPECT_EQ(model->permissions().storedBookmarks().count(folderA.string()), 1u);
    EXPECT_EQ(model->permissions().activeBookmarkScopes().count(folderA.string()), 1u);

    // The next batch asks only for B.
    world.panel->requests.clear();
    // Only B's answer is queued, because A's grant is reused.
    world.panel->answers = {folderB};
    model->startConversion(false);
    EXPECT_EQ(askedTitles(), std::vector<std::string>{"Grant PlumoxEdit access to B"});
    ASSERT_TRUE(waitUntil([&] { return model->results().size() == 3; }));
}

TEST_F(FolderAccessTest, OnlyLooseItemsInFoldersThatCannotBeWrittenAreAskedFor) {
    lock(folderA);
    const std::vector<ImportedAsset> items = {
        imageIn(folderA, "from-folder.png", ImportKind::folder),
        imageIn(folderB, "writable.png"),
    };
    // A folder import and a writable folder need no grant, so access succeeds without any panel.
    EXPECT_TRUE(QCoro::waitFor(model->ensureParentAccess(items)));
    EXPECT_TRUE(world.panel->requests.empty());
}

TEST_F(FolderAccessTest, TheExactFolderOrALinkToItIsAcceptedAndRemembered) {
    lock(folderA);
    const auto item = imageIn(folderA, "1.png");
    std::filesystem::create_directory_symlink(folderA, world.dir / "link-to-A");

    // The parent of A is rejected, while a link to A is accepted.
    world.panel->answers = {world.dir.path()};
    EXPECT_FALSE(QCoro::waitFor(model->ensureParentAccess({item})));
    EXPECT_EQ(model->errorMessage(), "Choose the exact parent folder named A.");

    world.panel->answers = {world.dir / "link-to-A"};
    EXPECT_TRUE(QCoro::waitFor(model->ensureParentAccess({item})));

    // Asked once: neither this run nor the next asks again.
    world.panel->requests.clear();
    EXPECT_TRUE(QCoro::waitFor(model->ensureParentAccess({item})));
    // Destroying the model and reopening the store on the same file simulates a new run, which
    // must find the grant without a panel.
    model.reset();
    world.permissionDefaults->sync();
    world.permissionDefaults = std::make_shared<platform::UserDefaults>(world.dir / "grants.conf");
    model = world.makeModel();
    EXPECT_TRUE(QCoro::waitFor(model->ensureParentAccess({item})));
    EXPECT_TRUE(world.panel->requests.empty());
}

TEST_F(FolderAccessTest, TheDestinationIsChosenStoredRenewedAndReset) {
    const Path destination = world.dir / "Out";
    std::filesystem::create_directories(destination);

    // No answer is queued, so the panel is dismissed and the rule stays at the source directory.
    model->chooseDestination();
    EXPECT_EQ(world.panel->requests.at(0).title, "Choose conversion destination");
    EXPECT_EQ(model->settings().outputRule, OutputRule::sourceDirectory()) << "dismissed";

    world.panel->answers = {destination};
    model->chooseDestination();
    const platform::Data* bookmark = model->settings().outputRule.bookmarkData();
    ASSERT_NE(bookmark, nullptr);
    EXPECT_EQ(platform::resolveBookmark(*bookmark).url, destination);
    // A fresh SettingsStore reads the persisted rule, showing that it was saved.
    EXPECT_EQ(SettingsStore(world.defaults).loadImageSettings().outputRule,
              model->settings().outputRule);

    // The folder is replaced: the stale bookmark is renewed when a batch
    // starts, saved once, and the batch writes there.
    std::filesystem::rename(destination, world.dir / "Out-old");
    // Recreating the folder at the same path makes the destination bookmark stale.
    std::filesystem::create_directories(destination);
    model->setAssets({imageIn(folderA, "1.png")});
    QSignalSpy saved(model.get(), &AppModel::settingsChanged);
    model->startConversion(false);
    ASSERT_TRUE(waitUntil([&] { return model->results().size() == 1; }));
    // Renewing the stale bookmark saves the settings exactly once.
    EXPECT_EQ(saved.count(), 1);
    EXPECT_FALSE(platform::resolveBookmark(*model->settings().outputRule.bookmarkData()).isStale);
    EXPECT_TRUE(std::filesystem::exists(destination / "1.png"));

    // Resetting also persists the source-directory rule.
    model->resetDestination();
    EXPECT_EQ(SettingsStore(world.defaults).loadImageSettings().outputRule,
              OutputRule::sourceDirectory());
}

TEST_F(FolderAccessTest, AGrantedRequestClearsTheAlertAndRetriesTheBatchOnScreen) {
    // With no requested URL, nothing is shown.
    model->grantRequestedParentAccess();
    EXPECT_TRUE(world.panel->requests.empty()) << "no request, no panel";

    const auto item = imageIn(folderA, "anim.gif");
    ImportedAsset animated = item;
    // Four frames would normally call for confirmation, which the retry must not ask for again.
    animated.descriptor.frameCount = 4;
    model->setAssets({animated});
    model->setRequestedParentAccessURL(folderA);
    model->setErrorMessage("Could not create " + folderA.string() + ".");

    // B is not the requested folder, so the grant is refused with a message naming A, and the
    // request stays.
    world.panel->answers = {folderB};
    std::filesystem::create_directories(folderB);
    model->grantRequestedParentAccess();
    EXPECT_EQ(model->errorMessage(), "Choose the exact parent folder named A.");
    EXPECT_EQ(model->requestedParentAccessURL(), folderA) << "the request stays";

    world.panel->answers = {folderA};
    // The matching answer clears both the request and the alert, then reruns the batch.
    model->grantRequestedParentAccess();
    EXPECT_FALSE(model->requestedParentAccessURL().has_value());
    EXPECT_FALSE(model->errorMessage().has_value());
    EXPECT_FALSE(model->shouldConfirmFirstFrameExport()) << "not asked again";
    ASSERT_TRUE(waitUntil([&] { return model->results().size() == 1; }));
    EXPECT_EQ(model->permissions().storedBookmarks().count(folderA.string()), 1u);
}

} // namespace
} // namespace corvane::modeltest
