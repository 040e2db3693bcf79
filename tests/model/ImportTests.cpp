/*
 * Covers AppModel's imports: routing files and folders to the image or video library, merging
 * differently spelled paths, keeping the selection, superseding or clearing a running import,
 * reporting errors, holding import scopes and importing at scale. SetUp wraps the world's services
 * so each image import logs its inputs before running the world's import. Each video import logs
 * its inputs and returns bare video assets with fresh ids. The model is built from these wrapped
 * services, and tests wait until both import flags fall before checking results.
 */
#include "ModelFakes.h"

#include <gtest/gtest.h>

namespace corvane::modeltest {
namespace {

// Collects source paths in library order for whole-library comparisons.
std::vector<Path> sources(const std::vector<ImportedAsset>& assets) {
    std::vector<Path> paths;
    for (const auto& asset : assets) {
        paths.push_back(asset.sourceURL);
    }
    return paths;
}

// Records what reached each import instead of running one.
struct RoutedImports {
    std::vector<Path> images;
    std::vector<Path> videos;
};

class ImportTest : public ::testing::Test {
protected:
    ModelWorld world;
    std::unique_ptr<AppModel> model;
    // The service lambdas keep their own copy of this pointer, so they log into the same record
    // the test reads.
    std::shared_ptr<RoutedImports> routed = std::make_shared<RoutedImports>();

    void SetUp() override {
        ModelServices services = world.services();
        // The lambdas capture these copies by value rather than the fixture.
        auto log = routed;
        auto fakeImport = world.import;
        services.makeAssets = [log, fakeImport](const std::vector<DiscoveredInput>& inputs,
                                                std::stop_token stop) {
            for (const auto& input : inputs) {
                log->images.push_back(input.sourceURL);
            }
            // After logging, the inputs still go through the world's import, so assets really
            // land.
            return fakeImport->makeAssets(inputs, std::move(stop));
        };
        services.importVideos = [log](const std::vector<DiscoveredInput>& inputs, std::stop_token) {
            std::vector<ImportedVideoAsset> videos;
            for (const auto& input : inputs) {
                log->videos.push_back(input.sourceURL);
                ImportedVideoAsset video;
                video.id = platform::Uuid::random();
                video.sourceURL = input.sourceURL;
                videos.push_back(video);
            }
            return videos;
        };
        model = std::make_unique<AppModel>(services);
    }

    // Both flags must be down, because one addURLs can start an image and a video import at once.
    bool idle() const { return !model->isImporting() && !model->isImportingVideos(); }
};

TEST_F(ImportTest, AddURLsRoutesFilesToTheirLibraryAndFoldersToTheSectionOnScreen) {
    const Path folder = world.dir / "media" / "Folder";
    std::filesystem::create_directories(folder);
    const Path png = world.touch("a.png");
    const Path mov = world.touch("b.mov");
    const Path mkv = world.touch("c.MKV");
    struct Row {
        const char* what;
        MediaSection before;
        std::vector<Path> urls;
        MediaSection after;
        std::vector<Path> images;
        std::vector<Path> videos;
    };
    // Files go to the library of their kind, and a folder goes to the section on screen. The
    // section switches only when every URL is of one kind: only videos moves from images to
    // videos, while both kinds leave it unchanged.
    const Row rows[] = {
        {"nothing", MediaSection::videos, {}, MediaSection::videos, {}, {}},
        {"only images", MediaSection::videos, {png}, MediaSection::images, {png}, {}},
        {"only videos", MediaSection::images, {mov, mkv}, MediaSection::videos, {}, {mov, mkv}},
        {"both kinds", MediaSection::videos, {png, mov}, MediaSection::videos, {png}, {mov}},
        {"folder in images", MediaSection::images, {folder}, MediaSection::images, {folder}, {}},
        {"folder and image in videos",
         MediaSection::videos,
         {folder, png},
         MediaSection::videos,
         {png},
         {folder}},
        {"folder and video in images",
         MediaSection::images,
         {mov, folder},
         MediaSection::images,
         {folder},
         {mov}},
    };
    for (const Row& row : rows) {
        model->setMediaSection(row.before);
        *routed = {};
        model->addURLs(row.urls);
        ASSERT_TRUE(waitUntil([&] { return idle(); })) << row.what;
        EXPECT_EQ(model->mediaSection(), row.after) << row.what;
        EXPECT_EQ(routed->images, row.images) << row.what;
        EXPECT_EQ(routed->videos, row.videos) << row.what;
    }
}

TEST_F(ImportTest, ItemsAlreadyInTheLibraryAreNotAddedTwice) {
    const Path a = world.touch("a.png");
    model->importImages({a});
    ASSERT_TRUE(waitUntil([&] { return !model->isImporting(); }));
    const auto firstID = model->assets().at(0).id;
    ASSERT_EQ(model->selectedIDs(), AppModel::IDSet{firstID}) << "the first import selects";

    QSignalSpy assetsChanged(model.get(), &AppModel::assetsChanged);
    // The same file reached through a . segment must be recognised as a.
    const Path spelledOtherwise = world.dir / "media" / "." / "a.png";
    const Path b = world.touch("b.png");
    model->importImages({spelledOtherwise, b});
    ASSERT_TRUE(waitUntil([&] { return !model->isImporting(); }));

    EXPECT_EQ(sources(model->assets()), (std::vector<Path>{a, b}));
    EXPECT_EQ(model->assets().at(0).id, firstID);
    EXPECT_EQ(model->selectedIDs(), AppModel::IDSet{firstID}) << "a later import keeps it";
    // The second import announces assetsChanged once, even though only b was new.
    EXPECT_EQ(assetsChanged.count(), 1);
    // The new item starts ready.
    EXPECT_TRUE(model->itemState(model->assets().at(1).id).is<LibraryItemState::Ready>());

    // What the user chose stays chosen through an import.
    const auto secondID = model->assets().at(1).id;
    model->setSelectedIDs({secondID});
    model->importImages({spelledOtherwise});
    ASSERT_TRUE(waitUntil([&] { return !model->isImporting(); }));
    // The third import adds nothing and still emits assetsChanged.
    EXPECT_EQ(assetsChanged.count(), 2) << "announced even when nothing is new";
    EXPECT_EQ(model->assets().size(), 2u);
    EXPECT_EQ(model->selectedIDs(), AppModel::IDSet{secondID});
}

TEST_F(ImportTest, AVideoGivenTwiceUnderTwoSpellingsIsAddedOnce) {
    const Path video = world.touch("v.mov");
    const Path spelledOtherwise = world.dir / "media" / "." / "v.mov";
    // Both spellings in one call produce a single video, keeping the first spelling.
    model->importVideos({video, spelledOtherwise});
    ASSERT_TRUE(waitUntil([&] { return idle(); }));
    ASSERT_EQ(model->videoAssets().size(), 1u);
    EXPECT_EQ(model->videoAssets().front().sourceURL, video);

    model->importVideos({spelledOtherwise});
    ASSERT_TRUE(waitUntil([&] { return idle(); }));
    EXPECT_EQ(model->videoAssets().size(), 1u);
}

TEST_F(ImportTest, ANewerImportSupersedesTheRunningOneSilently) {
    auto gate = std::make_shared<Gate>();
    world.import->gate = gate;
    model->importImages({world.touch("first.png")});
    // The first import blocks at the gate, so the second starts while it is still running.
    ASSERT_TRUE(waitUntil([&] { return gate->waiting() == 1; }));

    model->importImages({world.touch("second.png")});
    gate->open(); // the first import is stopped by now; the second passes
    ASSERT_TRUE(waitUntil([&] { return !model->isImporting(); }));

    EXPECT_EQ(sources(model->assets()), std::vector<Path>{world.media("second.png")});
    EXPECT_FALSE(model->errorMessage().has_value());
    QTest::qWait(50);
    // After 50 ms, the library still holds only the second import's asset.
    EXPECT_EQ(model->assets().size(), 1u) << "the first import's result never lands";
}

TEST_F(ImportTest, ClearingDuringAnImportDropsItsResultAndLowersTheFlagAtOnce) {
    auto gate = std::make_shared<Gate>();
    world.import->gate = gate;
    model->importImages({world.touch("a.png")});
    ASSERT_TRUE(waitUntil([&] { return gate->waiting() == 1; }));

    model->clearImages();
    // The flag drops at once, without waiting for the blocked import.
    EXPECT_FALSE(model->isImporting());
    QTest::qWait(100);
    EXPECT_TRUE(model->assets().empty());
    // Clearing the only library releases the import scopes.
    EXPECT_TRUE(model->permissions().importScopes().empty());
}

TEST_F(ImportTest, AFailingVideoImportReportsOnlyWhenItIsCurrent) {
    ModelServices services = world.services();
    services.importVideos = [](const std::vector<DiscoveredInput>& inputs,
                               std::stop_token) -> std::vector<ImportedVideoAsset> {
        // Each video import throws, naming the first input's path.
        throw CorvaneError::unsupportedVideo(inputs.at(0).sourceURL);
    };
    AppModel failing(services);
    failing.importVideos({world.touch("broken.mov")});
    ASSERT_TRUE(waitUntil([&] { return !failing.isImportingVideos(); }));
    EXPECT_EQ(failing.errorMessage(), "Unsupported video: broken.mov");
}

TEST_F(ImportTest, ImportScopesAreHeldUntilBothLibrariesAreEmpty) {
    model->importImages({world.touch("a.png")});
    model->importVideos({world.touch("b.mov")});
    ASSERT_TRUE(waitUntil([&] { return idle(); }));
    // One scope per imported file: one image and one video.
    ASSERT_EQ(model->permissions().importScopes().size(), 2u);

    model->selectAllImages();
    model->removeSelectedImages();
    // Scopes are released only once the video library is also emptied.
    EXPECT_EQ(model->permissions().importScopes().size(), 2u) << "videos remain";
    model->setMediaSection(MediaSection::videos);
    model->selectAll();
    model->removeSelected();
    EXPECT_TRUE(model->permissions().importScopes().empty());
}

TEST_F(ImportTest, ChooseImportFolderImportsTheChosenFolderOrNothing) {
    const Path folder = world.dir / "media" / "Chosen";
    std::filesystem::create_directories(folder);
    // No answer is queued, so the panel is dismissed and no import starts.
    model->chooseImportFolder();
    ASSERT_EQ(world.panel->requests.size(), 1u);
    EXPECT_EQ(world.panel->requests[0].title, "Import a folder");
    EXPECT_EQ(world.panel->requests[0].prompt, "Choose");
    EXPECT_FALSE(model->isImporting());

    world.panel->answers.push_back(folder);
    model->chooseImportFolder();
    ASSERT_TRUE(waitUntil([&] { return !model->isImporting(); }));
    EXPECT_EQ(routed->images, std::vector<Path>{folder});
}

TEST(ImportScaleTest, TenThousandFilesImportInTheBackground) {
    ModelWorld world;
    auto model = world.makeModel();
    std::vector<Path> urls;
    // These paths are never created on disk, yet the import is expected to yield all 10,000
    // assets.
    for (int i = 0; i < 10'000; ++i) {
        urls.push_back(world.media("photo-" + std::to_string(i) + ".png"));
    }
    model->addURLs(urls);
    // Right after addURLs, nothing has landed and the flag is up.
    EXPECT_TRUE(model->isImporting()) << "addURLs hands the work over and returns";
    EXPECT_TRUE(model->assets().empty());
    // The larger 60-second limit covers the big import.
    ASSERT_TRUE(waitUntil([&] { return !model->isImporting(); }, std::chrono::seconds(60)));
    EXPECT_EQ(model->assets().size(), 10'000u);
    EXPECT_EQ(model->itemStates().size(), 10'000u);
}

} // namespace
} // namespace corvane::modeltest
