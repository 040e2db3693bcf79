/*
 * Drives AppModel's image conversion through the world's scripted backend, then checks what the
 * library shows before, during and after a batch: item states, progress counts, timing, output
 * paths, error messages and warnings. Each fixture test starts from a fresh ModelWorld and model.
 * library() writes source files and installs them as assets, and each test tells the backend which
 * sources fail, warn or block on a Gate. Batch work finishes asynchronously, so tests start it
 * with startConversion and then poll with waitUntil or spy on model signals. The last test swaps
 * in the production services and converts a real PNG end to end.
 */
#include "CorvaneKit/image/ConversionRouter.h"
#include "CorvaneKit/image/ImportDiscovery.h"
#include "ModelFakes.h"

#include <QImage>
#include <algorithm>
#include <gtest/gtest.h>

namespace corvane::modeltest {
namespace {

// Picks a label by the index of the variant alternative the state holds, so the array must list
// names in the same order as LibraryItemState's alternatives; for example, index 3 reads "queued".
std::string stateName(const LibraryItemState& state) {
    static const char* const names[] = {"completed", "failed", "ready", "queued", "cancelled"};
    return names[state.value.index()];
}

// Builds one label per asset in library order, so a test can compare the whole library against one
// vector.
std::vector<std::string> stateNames(const AppModel& model) {
    std::vector<std::string> names;
    for (const auto& asset : model.assets()) {
        names.push_back(stateName(model.itemState(asset.id)));
    }
    return names;
}

// model is initialised from world, so world must stay declared first; each test gets both fresh.
class ConversionTest : public ::testing::Test {
protected:
    ModelWorld world;
    std::unique_ptr<AppModel> model = world.makeModel();

    // Numbers from 1, so library(3) creates img1.jpg, img2.jpg and img3.jpg, the names other tests
    // fail or hold. It replaces the model's assets rather than adding to them.
    std::vector<ImportedAsset> library(int count) {
        std::vector<ImportedAsset> assets;
        for (int i = 1; i <= count; ++i) {
            assets.push_back(looseImage(world.touch("img" + std::to_string(i) + ".jpg")));
        }
        model->setAssets(assets);
        return assets;
    }
};

// img2 is set to fail and every conversion returns one warning, so three images should end as
// completed, failed, completed.
TEST_F(ConversionTest, ABatchQueuesEveryImageThenRecordsEachOutcome) {
    const auto assets = library(3);
    world.backend->failSource("img2.jpg");
    world.backend->setWarnings({"Careful."});
    // Records the first asset's state at each itemStatesChanged, so its front is the first state
    // any listener observed.
    std::vector<std::string> seen;
    QObject::connect(model.get(), &AppModel::itemStatesChanged,
                     [&] { seen.push_back(stateName(model->itemState(assets[0].id))); });

    // What the batch shows as it starts, taken at that moment: a fast batch
    // may start and end between two looks of a polling wait.
    std::vector<std::string> atStart;
    std::int64_t totalAtStart = 0;
    bool timingStarted = false;
    QObject::connect(model.get(), &AppModel::itemStatesChanged, [&] {
        const auto names = stateNames(*model);
        // Only the first signal that shows all three items queued is kept; once atStart is filled,
        // later signals leave the snapshot alone.
        if (atStart.empty() && std::count(names.begin(), names.end(), "queued") == 3) {
            atStart = names;
            totalAtStart = model->progress().total;
            timingStarted = model->isConverting() && model->imageBatchTiming().hasStarted();
        }
    });
    // isConvertingChanged fires once at the start and once at the end, so a count of two means the
    // batch is over.
    QSignalSpy converting(model.get(), &AppModel::isConvertingChanged);

    model->startConversion(false);
    ASSERT_TRUE(waitUntil([&] { return converting.count() == 2; }));
    EXPECT_EQ(atStart, (std::vector<std::string>{"queued", "queued", "queued"}));
    EXPECT_EQ(totalAtStart, 3);
    EXPECT_TRUE(timingStarted);

    // The order follows library order, and only img2 was set to fail.
    EXPECT_EQ(stateNames(*model), (std::vector<std::string>{"completed", "failed", "completed"}));
    const auto* done = model->itemState(assets[0].id).get<LibraryItemState::Completed>();
    ASSERT_NE(done, nullptr);
    // The output keeps the source stem beside the source and takes the output extension, so
    // img1.jpg becomes img1.png under the settings used here.
    EXPECT_EQ(done->outputURL, world.media("img1.png"));
    EXPECT_EQ(done->warnings, std::vector<std::string>{"Careful."});
    EXPECT_TRUE(std::filesystem::exists(world.media("img1.png")));
    const auto* failed = model->itemState(assets[1].id).get<LibraryItemState::Failed>();
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(failed->message, "Could not decode img2.jpg.");
    // results holds one entry per processed image, failures included: 2 completed plus 1 failed
    // gives 3.
    EXPECT_EQ(model->results().size(), 3u);
    EXPECT_EQ(model->progress().completed, 2);
    EXPECT_EQ(model->progress().failed, 1);
    EXPECT_TRUE(model->imageBatchTiming().finishedAt.has_value());
    // The first recorded state is queued, so no listener saw a finished item before the batch
    // announced its queue.
    EXPECT_EQ(seen.front(), "queued");
}

// Reports are merged while the GUI thread is busy, but no finished image is
// lost: every tile changes while the batch is still running.
TEST_F(ConversionTest, TilesFollowProgressWhileTheBatchRuns) {
    // Holds the last of 200 images at the gate, so 199 can finish while the batch stays open.
    const auto assets = library(200);
    auto gate = std::make_shared<Gate>();
    world.backend->holdAt(gate, assets.back().sourceURL);
    QSignalSpy progress(model.get(), &AppModel::progressChanged);
    model->startConversion(false);
    ASSERT_TRUE(waitUntil([&] { return model->progress().completed == 199; }));

    EXPECT_TRUE(model->isConverting());
    // i + 1 < size stops before the held last image.
    for (std::size_t i = 0; i + 1 < assets.size(); ++i) {
        ASSERT_TRUE(model->itemState(assets[i].id).is<LibraryItemState::Completed>()) << i;
    }
    EXPECT_TRUE(model->itemState(assets.back().id).is<LibraryItemState::Queued>());
    // Merging reports can only lower the number of progressChanged signals, so the check caps it
    // at 201 for 200 images.
    EXPECT_LE(progress.count(), 201) << "never more hand-overs than reports";
    // Opening the gate lets the held image through, after which completed must reach 200.
    gate->open();
    ASSERT_TRUE(waitUntil([&] { return !model->isConverting(); }));
    EXPECT_EQ(model->progress().completed, 200);
}

// When planning fails for one image, the whole batch must refuse to start, with no backend call
// and no item queued.
TEST_F(ConversionTest, PlanningFailureStartsNothing) {
    const auto assets = library(5);
    // This earlier failed state must survive the aborted start, while the other four stay ready.
    model->setItemState(assets[0].id, LibraryItemState::failed("earlier"));
    // The third image's folder is gone and a file now sits where its parent
    // was, so its output folder cannot be made again.
    const Path blocker = world.dir / "media" / "blocker";
    const Path vanished = blocker / "Gone";
    auto moved = assets;
    moved[2] = looseImage(vanished / "img3.jpg");
    // A plain file named blocker makes blocker/Gone impossible to create.
    std::ofstream(blocker) << "x";
    model->setAssets(moved);

    // No grant is asked for: the folder counts as writable.
    model->startConversion(false);
    // The error may arrive asynchronously, so the test waits for it before reading.
    ASSERT_TRUE(waitUntil([&] { return model->errorMessage().has_value(); }));
    EXPECT_FALSE(model->isConverting());
    EXPECT_EQ(*model->errorMessage(),
              "Could not create " + vanished.string() + ". Grant access to its parent folder.");
    // The model records the folder it wants a grant for, here the missing folder itself.
    EXPECT_EQ(model->requestedParentAccessURL(), vanished);
    EXPECT_EQ(stateNames(*model),
              (std::vector<std::string>{"failed", "ready", "ready", "ready", "ready"}));
    // An empty call list shows that planning stopped before any image reached the backend.
    EXPECT_TRUE(world.backend->calls().empty());
}

// Every conversion blocks on the gate, so cancelling while one waits must leave all six cancelled.
TEST_F(ConversionTest, CancelEndsTheRestCancelledAndNothingArrivesAfterTheEnd) {
    const auto assets = library(6);
    auto gate = std::make_shared<Gate>();
    world.backend->holdAt(gate);
    model->startConversion(false);
    ASSERT_TRUE(waitUntil([&] { return gate->waiting() > 0; }));

    model->cancelBatch();
    ASSERT_TRUE(waitUntil([&] { return !model->isConverting(); }));
    // The spies are attached after the batch has ended, so any signal they catch came late.
    QSignalSpy lateProgress(model.get(), &AppModel::progressChanged);
    QSignalSpy lateStates(model.get(), &AppModel::itemStatesChanged);
    // The 100 ms wait gives any report still queued time to arrive.
    QTest::qWait(100);

    EXPECT_EQ(lateProgress.count(), 0);
    EXPECT_EQ(lateStates.count(), 0);
    for (const auto& asset : assets) {
        EXPECT_TRUE(model->itemState(asset.id).is<LibraryItemState::Cancelled>());
    }
    // skipped counts all six, including the one that was waiting at the gate.
    EXPECT_EQ(model->progress().skipped, 6) << "the last report carries the final counts";
    // No file whose name starts with .corvane- may remain in the media folder after the cancel.
    for (const Path& file : filesIn(world.dir / "media")) {
        EXPECT_EQ(platform::lastPathComponent(file).rfind(".corvane-", 0), std::string::npos)
            << "temporary file left: " << file;
    }
}

TEST_F(ConversionTest, ExportNamesAreTrimmedAndNumberedOnlyForSeveralImages) {
    struct Row {
        std::string name;
        std::int64_t index;
        std::int64_t count;
        std::optional<std::string> expected;
    };
    // The name is trimmed of spaces and newlines. A number index + 1 is appended only when count
    // exceeds 1, so index 2 of 3 gives Trip-3. A blank or empty name yields no export name.
    const Row rows[] = {
        {"  Trip  ", 0, 1, "Trip"},  {" Trip\n", 0, 3, "Trip-1"}, {"Trip", 2, 3, "Trip-3"},
        {"   ", 0, 3, std::nullopt}, {"", 0, 1, std::nullopt},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(AppModel::exportFileName(row.name, row.index, row.count), row.expected)
            << row.name;
    }

    // Same stem, two types, one output format: distinct files.
    model->setAssets({looseImage(world.touch("pic.jpg")), looseImage(world.touch("pic.tif"))});
    model->setImageExportName("  ");
    model->startConversion(false);
    ASSERT_TRUE(waitUntil([&] { return model->results().size() == 2; }));
    std::set<Path> outputs;
    for (const auto& asset : model->assets()) {
        const auto* completed = model->itemState(asset.id).get<LibraryItemState::Completed>();
        ASSERT_NE(completed, nullptr);
        outputs.insert(completed->outputURL);
    }
    // Two distinct paths in the set show that neither output overwrote the other.
    EXPECT_EQ(outputs.size(), 2u);
}

TEST_F(ConversionTest, MultiFrameImagesAreConfirmedFirst) {
    // anim.gif has 5 frames, so an unconfirmed start stops to ask and leaves the items ready.
    model->setAssets({looseImage(world.touch("anim.gif"), 5), looseImage(world.touch("b.png"))});
    model->startConversion(false);
    EXPECT_TRUE(model->shouldConfirmFirstFrameExport());
    // A short wait lets any stray asynchronous start show up before the checks.
    QTest::qWait(20);
    EXPECT_FALSE(model->isConverting());
    EXPECT_TRUE(model->itemState(model->assets()[0].id).is<LibraryItemState::Ready>());

    // Passing true confirms first-frame export, and both images convert.
    model->startConversion(true);
    ASSERT_TRUE(waitUntil([&] { return model->results().size() == 2; }));
}

// Both checks reject the batch before planning, so their errors can be read right after the call
// without waiting.
TEST_F(ConversionTest, AnUnavailableFormatOrDestinationIsReportedBeforePlanning) {
    library(1);
    // The test expects this format id to be unavailable in the world's format list.
    model->mutateSettings([](ConversionSettings& s) { s.outputFormatID = "public.heic"; });
    model->startConversion(false);
    EXPECT_EQ(model->errorMessage(), "The selected output format is unavailable on this computer.");

    model->mutateSettings([](ConversionSettings& s) {
        s.outputFormatID = "public.png";
        // A custom destination whose bookmark data does not resolve.
        s.outputRule = OutputRule::customDirectory({1, 2, 3});
    });
    model->startConversion(false);
    EXPECT_EQ(model->errorMessage(),
              "The saved destination permission is no longer valid. Choose the folder again.");
    EXPECT_FALSE(model->isConverting());
}

// Three frames, HDR and alpha with JPEG output trigger three warnings in a fixed order:
// multi-frame first, transparency next, HDR last.
TEST_F(ConversionTest, WarningsListWhatTheBatchWillLose) {
    ImportedAsset hdr = looseImage(world.media("hdr.png"), 3);
    hdr.descriptor.isHDR = true;
    hdr.descriptor.hasAlpha = true;
    model->setAssets({hdr});
    model->mutateSettings([](ConversionSettings& s) { s.outputFormatID = "public.jpeg"; });
    const auto warnings = model->conversionWarnings();
    ASSERT_GE(warnings.size(), 3u);
    EXPECT_EQ(warnings.front(),
              "1 animated or multipage item(s) require first-frame confirmation.");
    EXPECT_EQ(
        warnings[1],
        "The selected format cannot store transparency; transparent pixels will be flattened.");
    EXPECT_EQ(warnings.back(), "The batch contains HDR images. This output may reduce their "
                               "dynamic range; choose tone-map to SDR for predictable results.");

    // Tone-mapping to SDR removes the HDR warning, so the last entry no longer starts with it.
    model->mutateSettings([](ConversionSettings& s) { s.colorPolicy = ColorPolicy::toneMapToSDR; });
    EXPECT_NE(model->conversionWarnings().back().rfind("The batch contains HDR", 0), 0u);
}

// The real engines end to end: a PNG made here is imported, converted to
// JPEG, and its tile goes from queued to completed while the file appears.
TEST(ConversionEndToEndTest, TheRealConverterWritesTheFilesAndReportsLive) {
    // Uses the production services instead of the scripted ones, so import and conversion run the
    // real engines.
    ModelWorld world;
    ModelServices services = world.productionServices();
    AppModel model(services);

    QImage picture(32, 24, QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    const Path source = world.media("real.png");
    ASSERT_TRUE(picture.save(QString::fromStdString(source.string()), "PNG"));
    model.importImages({source});
    // The import runs in the background, so the test waits before checking assets.
    ASSERT_TRUE(waitUntil([&] { return !model.isImporting(); }));
    ASSERT_EQ(model.assets().size(), 1u);
    model.mutateSettings([](ConversionSettings& s) { s.outputFormatID = "public.jpeg"; });

    std::vector<std::string> states;
    QObject::connect(&model, &AppModel::itemStatesChanged,
                     [&] { states.push_back(stateName(model.itemState(model.assets()[0].id))); });
    model.startConversion(false);
    // Also waits for at least one recorded state, because isConverting is already false before the
    // batch begins.
    ASSERT_TRUE(waitUntil([&] { return !states.empty() && !model.isConverting(); }));

    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states.front(), "queued");
    EXPECT_EQ(states.back(), "completed");
    const auto* done = model.itemState(model.assets()[0].id).get<LibraryItemState::Completed>();
    ASSERT_NE(done, nullptr);
    // The JPEG is written next to the source as real.jpg.
    EXPECT_EQ(done->outputURL, world.media("real.jpg"));
    // Decoding the output with QImage shows that a real image was written at the source's 32×24
    // size.
    EXPECT_EQ(QImage(QString::fromStdString(done->outputURL.string())).size(), QSize(32, 24));
}

} // namespace
} // namespace corvane::modeltest
