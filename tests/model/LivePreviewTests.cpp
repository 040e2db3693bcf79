/*
 * Tests that the live preview folds a burst of settings changes into one render, drops a
 * superseded render, and reports missing input or failures through its preview state rather than
 * an alert. Each test drives a model built from a ModelWorld, whose fake preview backend logs
 * every conversion and can be held at a Gate, and polls with waitUntil while the Qt event loop
 * runs. Other tests check the preview folder: it is wiped at start, recreated owner-only, refused
 * when others may write it, and removed with the model.
 */
#include "ModelFakes.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace corvane::modeltest {
namespace {

// Builds a one-frame loose image whose import root is the file itself, so its relative path is
// just the file name.
ImportedAsset imageAt(const Path& source) {
    ImportedAsset asset;
    asset.id = platform::Uuid::random();
    asset.sourceURL = source;
    asset.importRootURL = source;
    asset.relativePath = platform::lastPathComponent(source);
    asset.descriptor.frameCount = 1;
    return asset;
}

bool isReady(const AppModel& model) {
    return model.previewState().is<PreviewState::Ready>();
}

class LivePreviewTest : public ::testing::Test {
protected:
    ModelWorld world;
    std::unique_ptr<AppModel> model = world.makeModel();
    ImportedAsset first = imageAt(world.touch("first.png"));
    ImportedAsset second = imageAt(world.touch("second.png"));
};

TEST_F(LivePreviewTest, ABurstOfChangesGivesOneRenderWithTheLastValue) {
    model->setAssets({first, second});
    // Ten changes 15 ms apart set quality from 0.1 to 1.0; only the last, 10 / 10.0 = 1.0, should
    // reach the backend.
    for (int step = 1; step <= 10; ++step) {
        model->mutateSettings(
            [step](ConversionSettings& settings) { settings.quality = step / 10.0; });
        QTest::qWait(15);
    }
    ASSERT_TRUE(waitUntil([&] { return isReady(*model); }));
    QTest::qWait(400); // a stray run would have rendered by now

    const auto calls = world.previewBackend->calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].settings.quality, 1.0);
    EXPECT_EQ(calls[0].source, first.sourceURL) << "nothing selected: the first image";
    const auto& ready = *model->previewState().get<PreviewState::Ready>();
    EXPECT_EQ(ready.sourceURL, first.sourceURL);
    EXPECT_EQ(ready.outputURL.parent_path(), world.previewFolder());
    EXPECT_EQ(platform::pathExtension(ready.outputURL), "png");
    // The fake backend reports 9 bytes for every job, so this checks the result reaches the Ready
    // state unchanged.
    EXPECT_EQ(ready.result.fileSize, 9);
    EXPECT_EQ(filesIn(world.previewFolder()), std::vector<Path>{ready.outputURL});
}

TEST_F(LivePreviewTest, ASupersededRenderLeavesNoFileAndNoStateChange) {
    auto gate = std::make_shared<Gate>();
    world.previewBackend->holdAt(gate);
    model->setAssets({first, second});
    model->setSelectedIDs({first.id});
    // Once a worker waits at the gate, the first render has started and already written its file.
    ASSERT_TRUE(waitUntil([&] { return gate->waiting() == 1; }));

    std::vector<std::string> states;
    // Connected after the first render began, so only the changes caused by the second selection
    // are recorded.
    QObject::connect(model.get(), &AppModel::previewStateChanged, [&] {
        const auto& value = model->previewState().value;
        // The variant's alternatives are taken to be in the order ready, failed, unavailable,
        // loading.
        states.push_back(value.index() == 0   ? "ready"
                         : value.index() == 1 ? "failed"
                         : value.index() == 2 ? "unavailable"
                                              : "loading");
    });
    model->setSelectedIDs({second.id});
    // Two logged calls with one waiter means the first render left the gate through its stop and
    // the second is now held.
    ASSERT_TRUE(waitUntil(
        [&] { return gate->waiting() == 1 && world.previewBackend->calls().size() == 2; }));
    gate->open();
    ASSERT_TRUE(waitUntil([&] { return isReady(*model); }));
    QTest::qWait(50);

    EXPECT_EQ(states, (std::vector<std::string>{"loading", "ready"}));
    const auto& ready = *model->previewState().get<PreviewState::Ready>();
    EXPECT_EQ(ready.sourceURL, second.sourceURL);
    EXPECT_EQ(filesIn(world.previewFolder()), std::vector<Path>{ready.outputURL})
        << "the cancelled render's file is gone";
}

TEST_F(LivePreviewTest, ARefreshAfterReadyDeletesTheShownFileAtOnce) {
    model->setAssets({first});
    model->setCropRegions({{first.id, CropRegion(0, 0, 1, 1)}});
    model->refreshPreview();
    ASSERT_TRUE(waitUntil([&] { return isReady(*model); }));
    const auto ready = *model->previewState().get<PreviewState::Ready>();
    EXPECT_FALSE(ready.cropRegion.has_value()) << "a whole-image crop is no crop";

    model->refreshPreview();
    // Loading is expected at once, before any event loop runs.
    EXPECT_TRUE(model->previewState().is<PreviewState::Loading>());
    EXPECT_TRUE(waitUntil([&] { return !std::filesystem::exists(ready.outputURL); }));
}

TEST_F(LivePreviewTest, WithoutAnImageOrAFormatThereIsNothingToPreview) {
    model->refreshPreview();
    EXPECT_TRUE(model->previewState().is<PreviewState::Unavailable>());

    model->setAssets({first});
    model->mutateSettings(
        [](ConversionSettings& settings) { settings.outputFormatID = "com.example.none"; });
    EXPECT_TRUE(model->previewState().is<PreviewState::Unavailable>());
    QTest::qWait(400);
    EXPECT_TRUE(world.previewBackend->calls().empty());
}

TEST_F(LivePreviewTest, FailuresShowInThePreviewAndNeverAsAnAlert) {
    model->setAssets({first});
    model->mutateSettings(
        [](ConversionSettings& settings) { settings.outputFormatID = "public.tiff"; });
    ASSERT_TRUE(waitUntil([&] { return model->previewState().is<PreviewState::Failed>(); }));
    const auto* unsupported = model->previewState().get<PreviewState::Failed>();
    ASSERT_NE(unsupported, nullptr);
    EXPECT_EQ(unsupported->message, "This computer cannot write public.tiff.");

    // The fake backend writes its output before throwing cannotDecode, so the empty folder checked
    // below shows the model removed that file.
    world.previewBackend->failSource("first.png");
    model->mutateSettings(
        [](ConversionSettings& settings) { settings.outputFormatID = "public.png"; });
    ASSERT_TRUE(waitUntil([&] { return model->previewState().is<PreviewState::Failed>(); }));
    const auto* undecodable = model->previewState().get<PreviewState::Failed>();
    ASSERT_NE(undecodable, nullptr);
    EXPECT_EQ(undecodable->message, "Could not decode first.png.");
    EXPECT_FALSE(model->errorMessage().has_value());
    EXPECT_TRUE(filesIn(world.previewFolder()).empty());
}

TEST(LivePreviewFolderTest, ALeftoverFolderIsWipedAtStartAndRecreatedPrivately) {
    ModelWorld world;
    std::filesystem::create_directories(world.previewFolder());
    const Path leftover = world.previewFolder() / "old.png";
    std::ofstream(leftover) << "x";
    ::chmod(world.previewFolder().c_str(), 0755);

    auto model = world.makeModel();
    ASSERT_TRUE(waitUntil([&] { return !std::filesystem::exists(world.previewFolder()); }));

    model->setAssets({imageAt(world.touch("a.png"))});
    model->refreshPreview();
    ASSERT_TRUE(waitUntil([&] { return isReady(*model); }));
    // lstat looks at the folder entry itself, so a symlink in its place would not pass for the
    // folder.
    struct stat info {};
    ASSERT_EQ(::lstat(world.previewFolder().c_str(), &info), 0);
    // The folder is recreated for the render with mode 0700, not the 0755 the leftover had.
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    model.reset();
    EXPECT_FALSE(std::filesystem::exists(world.previewFolder())) << "quitting removes previews";
}

TEST(LivePreviewFolderTest, AFolderOpenToOthersIsNotUsed) {
    ModelWorld world;
    auto model = world.makeModel();
    // Waiting for the startup wipe keeps it from deleting the folder created below.
    ASSERT_TRUE(waitUntil([&] { return world.remover->removed(world.previewFolder()); }));
    model->setAssets({imageAt(world.touch("a.png"))});
    // Someone else's folder in its place: the render must not go there.
    std::filesystem::create_directories(world.previewFolder());
    ::chmod(world.previewFolder().c_str(), 0777);
    model->refreshPreview();
    // A folder others may write makes the preview fail before the backend is called.
    ASSERT_TRUE(waitUntil([&] { return model->previewState().is<PreviewState::Failed>(); }));
    EXPECT_TRUE(world.previewBackend->calls().empty());
}

TEST(ModelShutdownTest, DestroyingTheModelMidRenderOrMidImportIsClean) {
    ModelWorld world;
    auto renderGate = std::make_shared<Gate>();
    world.previewBackend->holdAt(renderGate);
    world.import->gate = std::make_shared<Gate>();
    auto model = world.makeModel();
    model->setAssets({imageAt(world.touch("a.png"))});
    model->refreshPreview();
    model->importImages({world.touch("b.png")});
    // Both workers are parked at their gates, so reset meets one render and one import in
    // progress.
    ASSERT_TRUE(waitUntil(
        [&] { return renderGate->waiting() == 1 && world.import->gate->waiting() == 1; }));

    model.reset(); // stops both, waits for them, removes the preview file
    // No waiters left means both gates were exited through their stop tokens before reset
    // returned.
    EXPECT_EQ(renderGate->waiting(), 0);
    EXPECT_EQ(world.import->gate->waiting(), 0);
    EXPECT_FALSE(std::filesystem::exists(world.previewFolder()));
    QTest::qWait(50); // late completions find no model and do nothing
}

} // namespace
} // namespace corvane::modeltest
