#include "ModelFakes.h"

#include <gtest/gtest.h>

namespace corvane::modeltest {
namespace {

using Signals = std::map<std::string, int>;

ImportedAsset image(const std::string& name) {
    ImportedAsset asset;
    asset.id = platform::Uuid::random();
    asset.sourceURL = Path("/pictures") / name;
    asset.importRootURL = asset.sourceURL;
    asset.relativePath = name;
    asset.descriptor.frameCount = 1;
    return asset;
}

ImportedVideoAsset video(const std::string& name, double duration = 10) {
    ImportedVideoAsset asset;
    asset.id = platform::Uuid::random();
    asset.sourceURL = Path("/movies") / name;
    asset.importRootURL = asset.sourceURL;
    asset.relativePath = name;
    asset.descriptor = VideoDescriptor({640, 480}, duration, 30, 1000, "H.264", false);
    return asset;
}

class AppModelStateTest : public ::testing::Test {
protected:
    ModelWorld world;
    std::unique_ptr<AppModel> model = world.makeModel();
};

TEST_F(AppModelStateTest, EveryObservedFieldHasOneChangeSignal) {
    ChangeSpies spies(*model);
    EXPECT_EQ(spies.size(), 33u);
}

// What each store announces. Fields with equality announce only a change;
// the others announce every store; in-place changes always announce; the
// selection and settings stores refresh the preview (which announces the
// preview state) even when nothing changed.
TEST_F(AppModelStateTest, StoresAnnounceByTheRulesOfTheirField) {
    const ImportedAsset first = image("a.png");
    model->setAssets({first});
    model->setSelectedIDs({first.id});
    ChangeSpies spies(*model);

    struct Row {
        const char* what;
        std::function<void()> store;
        Signals expected;
    };
    const ConversionSettings sameSettings = model->settings();
    ConversionSettings otherSettings = sameSettings;
    otherSettings.quality = 0.5;
    const Row rows[] = {
        {"same section", [&] { model->setMediaSection(MediaSection::images); }, {}},
        {"other section",
         [&] { model->setMediaSection(MediaSection::videos); },
         {{"mediaSectionChanged", 1}}},
        {"same library", [&] { model->setAssets({first}); }, {}},
        {"same selection",
         [&] { model->setSelectedIDs({first.id}); },
         {{"previewStateChanged", 1}}},
        {"other selection",
         [&] { model->setSelectedIDs({}); },
         {{"selectedIDsChanged", 1}, {"previewStateChanged", 1}}},
        {"same settings", [&] { model->setSettings(sameSettings); }, {{"previewStateChanged", 1}}},
        {"other settings",
         [&] { model->setSettings(otherSettings); },
         {{"settingsChanged", 1}, {"previewStateChanged", 1}}},
        {"settings in place",
         [&] { model->mutateSettings([](ConversionSettings&) {}); },
         {{"settingsChanged", 1}, {"previewStateChanged", 1}}},
        {"same video settings",
         [&] { model->setVideoExportSettings(model->videoExportSettings()); },
         {}},
        {"same item states",
         [&] { model->setItemStates(model->itemStates()); },
         {{"itemStatesChanged", 1}}},
        {"one item state in place",
         [&] { model->setItemState(first.id, LibraryItemState::queued()); },
         {{"itemStatesChanged", 1}}},
        {"same video item states",
         [&] { model->setVideoItemStates({}); },
         {{"videoItemStatesChanged", 1}}},
        {"same preview state",
         [&] { model->setPreviewState(model->previewState()); },
         {{"previewStateChanged", 1}}},
        {"same progress", [&] { model->setProgress({}); }, {{"progressChanged", 1}}},
        {"same results", [&] { model->setResults({}); }, {{"resultsChanged", 1}}},
        {"same timing", [&] { model->setImageBatchTiming({}); }, {{"imageBatchTimingChanged", 1}}},
        {"same video progress",
         [&] { model->setVideoProgress({}); },
         {{"videoProgressChanged", 1}}},
        {"same video timing",
         [&] { model->setVideoBatchTiming({}); },
         {{"videoBatchTimingChanged", 1}}},
        {"same crops", [&] { model->setCropRegions({}); }, {}},
        {"same trims", [&] { model->setVideoTrimRanges({}); }, {}},
        {"same flag", [&] { model->setIsConverting(false); }, {}},
        {"other flag", [&] { model->setIsDropTargeted(true); }, {{"isDropTargetedChanged", 1}}},
        {"same error", [&] { model->setErrorMessage(std::nullopt); }, {}},
        {"other error", [&] { model->setErrorMessage("Boom"); }, {{"errorMessageChanged", 1}}},
        {"equal error text", [&] { model->setErrorMessage(std::string("Boom")); }, {}},
        {"same export name", [&] { model->setImageExportName(""); }, {}},
        {"other export name",
         [&] { model->setVideoExportName("Trip"); },
         {{"videoExportNameChanged", 1}}},
        {"same editing ID", [&] { model->setEditingVideoID(std::nullopt); }, {}},
        {"other editing ID",
         [&] { model->setEditingAssetID(first.id); },
         {{"editingAssetIDChanged", 1}}},
        {"other requested folder",
         [&] { model->setRequestedParentAccessURL(Path("/pictures")); },
         {{"requestedParentAccessURLChanged", 1}}},
    };
    for (const Row& row : rows) {
        row.store();
        EXPECT_EQ(spies.take(), row.expected) << row.what;
    }
}

TEST_F(AppModelStateTest, SettingsStoresSaveWhetherOrNotTheyChangeAnything) {
    world.defaults->remove("conversion-settings-v1");
    world.defaults->remove("video-export-settings-v1");

    model->setSettings(model->settings());
    model->setVideoExportSettings(model->videoExportSettings());

    EXPECT_TRUE(world.defaults->data("conversion-settings-v1").has_value());
    EXPECT_TRUE(world.defaults->data("video-export-settings-v1").has_value());
}

TEST_F(AppModelStateTest, SectionQuestionsFollowTheSectionOnScreen) {
    const ImportedAsset picture = image("a.png");
    const ImportedVideoAsset movie = video("m.mov");
    model->setAssets({picture});
    model->setVideoAssets({movie});
    model->setSelectedVideoIDs({movie.id});
    model->setIsConverting(true);
    BatchProgress running;
    running.total = 4;
    model->setProgress(running);
    model->setEditingVideoID(movie.id);

    EXPECT_TRUE(model->isBusy());
    EXPECT_EQ(model->currentProgress().total, 4);
    EXPECT_EQ(model->currentSelectionCount(), 0);
    EXPECT_FALSE(model->isEditingVideo());

    model->setMediaSection(MediaSection::videos);
    EXPECT_FALSE(model->isBusy());
    EXPECT_EQ(model->currentProgress().total, 0);
    EXPECT_EQ(model->currentSelectionCount(), 1);
    EXPECT_TRUE(model->isEditingVideo());
    EXPECT_FALSE(model->isCurrentSectionEmpty());
}

TEST_F(AppModelStateTest, LookupsFallBackOnlyWhereTheyShould) {
    const ImportedAsset a = image("a.png");
    const ImportedAsset b = image("b.png");
    const ImportedAsset c = image("c.png");
    EXPECT_FALSE(model->selectedAsset().has_value());

    model->setAssets({a, b, c});
    EXPECT_EQ(model->selectedAsset()->id, a.id) << "nothing selected: the first image";
    model->setSelectedIDs({b.id});
    EXPECT_EQ(model->selectedAsset()->id, b.id);
    model->setSelectedIDs({platform::Uuid::random()});
    EXPECT_EQ(model->selectedAsset()->id, a.id) << "a stale selection: the first image";

    model->setEditingAssetID(platform::Uuid::random());
    EXPECT_FALSE(model->editingAsset().has_value()) << "no fallback for the editor";
    model->setEditingAssetID(c.id);
    EXPECT_EQ(model->editingAsset()->id, c.id);
}

TEST(AppModelConstructionTest, SettingsSurviveARestartOnTheSameFile) {
    ModelWorld world;
    {
        auto model = world.makeModel();
        model->mutateSettings([](ConversionSettings& settings) {
            settings.outputFormatID = "public.jpeg";
            settings.quality = 0.4;
        });
        model->setVideoExportSettings(
            VideoExportSettings(VideoExportMode::h264, VideoExportResolution::hd720, 300'000));
    }
    // A fresh store on the same file, as after a restart of the program.
    world.defaults = std::make_shared<platform::UserDefaults>(world.defaults->file());
    auto model = world.makeModel();
    EXPECT_EQ(model->settings().outputFormatID, "public.jpeg");
    EXPECT_EQ(model->settings().quality, 0.4);
    EXPECT_EQ(model->videoExportSettings(),
              VideoExportSettings(VideoExportMode::h264, VideoExportResolution::hd720, 300'000));
}

TEST(AppModelConstructionTest, AFormatTheCatalogLacksBecomesPNGAndIsSavedForTheNextStart) {
    ModelWorld world;
    ConversionSettings stored = SettingsStore::defaultImageSettings();
    stored.outputFormatID = "public.heic";
    stored.quality = 0.3;
    SettingsStore(world.defaults).saveImageSettings(stored);

    auto model = world.makeModel();
    EXPECT_EQ(model->settings().outputFormatID, "public.png");
    EXPECT_EQ(model->settings().quality, 0.3) << "the other settings are kept";
    EXPECT_TRUE(model->previewState().is<PreviewState::Unavailable>());
    EXPECT_EQ(SettingsStore(world.defaults).loadImageSettings().outputFormatID, "public.png");
}

TEST(AppModelConstructionTest, GrantsGoToTheirOwnStoreAndSettingsToTheGivenOne) {
    ModelWorld world;
    auto model = world.makeModel();
    const Path folder = world.dir / "granted";
    std::filesystem::create_directories(folder);
    model->permissions().storeFolderBookmark(platform::createBookmark(folder), folder);
    model->setSettings(model->settings());
    world.defaults->sync();
    world.permissionDefaults->sync();

    EXPECT_FALSE(world.defaults->value("parent-folder-bookmarks-v1").isValid());
    EXPECT_TRUE(world.permissionDefaults->value("parent-folder-bookmarks-v1").isValid());
    EXPECT_FALSE(world.permissionDefaults->value("conversion-settings-v1").isValid());
}

} // namespace
} // namespace corvane::modeltest
