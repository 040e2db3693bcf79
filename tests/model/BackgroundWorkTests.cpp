#include "Corvane/model/DebugLog.h"
#include "Corvane/model/WorkerHost.h"
#include "CorvaneKit/qtcore/HandOver.h"
#include "ModelFakes.h"

#include <QThreadPool>
#include <fstream>
#include <gtest/gtest.h>

namespace corvane::modeltest {
namespace {

// Shrinks Qt's shared pool to what a four-core machine has, for one test.
class FourCorePool {
public:
    FourCorePool() : saved_(QThreadPool::globalInstance()->maxThreadCount()) {
        QThreadPool::globalInstance()->setMaxThreadCount(4);
    }
    ~FourCorePool() { QThreadPool::globalInstance()->setMaxThreadCount(saved_); }
    FourCorePool(const FourCorePool&) = delete;
    FourCorePool& operator=(const FourCorePool&) = delete;

private:
    int saved_;
};

// Keeps every thread of the long-job pool busy until released, so work
// queued there waits visibly.
class BusyLongJobPool {
public:
    BusyLongJobPool() {
        const int threads = longJobPool().maxThreadCount();
        for (int i = 0; i < threads; ++i) {
            longJobPool().start(handedOver([gate = gate_] { gate->wait(std::stop_token()); }));
        }
        waitUntil([&] { return gate_->waiting() == threads; });
    }
    ~BusyLongJobPool() { release(); }
    BusyLongJobPool(const BusyLongJobPool&) = delete;
    BusyLongJobPool& operator=(const BusyLongJobPool&) = delete;

    void release() { gate_->open(); }

private:
    std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
};

TEST(BackgroundWorkTest, ALivePreviewComesBackWhileLongJobsFillEveryCore) {
    const FourCorePool cores;
    ModelWorld world;
    auto gate = std::make_shared<Gate>();
    world.backend->holdAt(gate);
    world.exporter->holdAt(gate);
    world.import->gate = gate;
    auto model = world.makeModel();
    const ImportedAsset image = looseImage(world.touch("a.png"));
    model->setAssets({image});
    model->setVideoAssets({looseVideo(world.touch("v.mov"))});

    // A batch, an export and an import into each library: four jobs that
    // each hold a thread until the gate opens.
    model->startConversion(false);
    model->exportVideos();
    model->importImages({world.touch("b.png")});
    model->importVideos({world.touch("w.mov")});
    ASSERT_TRUE(waitUntil([&] { return gate->waiting() == 4; }));

    model->refreshPreview();
    EXPECT_TRUE(waitUntil([&] { return model->previewState().is<PreviewState::Ready>(); }))
        << "the preview waited behind long jobs";

    gate->open();
    ASSERT_TRUE(waitUntil([&] {
        return !model->isConverting() && !model->isExportingVideos() && !model->isImporting() &&
               !model->isImportingVideos();
    }));
}

TEST(BackgroundWorkTest, PreviewFilesAndTheQuitCleanUpAreRemovedOnWorkers) {
    ModelWorld world;
    auto services = world.services();
    // The held export keeps a worker busy through both of the quit's waits,
    // so the clean-up gets only its share of this bound (a fifth): generous
    // enough for a worker to be scheduled on a loaded machine (240 ms was
    // not, beside a whole test suite and two builds).
    services.quitWait = std::chrono::milliseconds(3000);
    auto model = std::make_unique<AppModel>(services);
    ASSERT_TRUE(waitUntil([&] { return world.remover->removed(world.previewFolder()); }))
        << "the folder left by an earlier run";
    model->setAssets({looseImage(world.touch("a.png"))});
    model->refreshPreview();
    ASSERT_TRUE(waitUntil([&] { return model->previewState().is<PreviewState::Ready>(); }));
    const Path shown = model->previewState().get<PreviewState::Ready>()->outputURL;
    model->refreshPreview();
    ASSERT_TRUE(waitUntil([&] { return world.remover->removed(shown); }))
        << "the file behind the preview replaced";

    const auto video = looseVideo(world.touch("v.mov"));
    auto gate = std::make_shared<Gate>();
    world.exporter->holdAt(gate, std::nullopt, true);
    model->setVideoAssets({video});
    model->exportVideos();
    ASSERT_TRUE(waitUntil([&] { return gate->waiting() == 1; }));
    const auto before = world.remover->removals().size();
    model.reset();

    const auto removals = world.remover->removals();
    EXPECT_GT(removals.size(), before + 1) << "the export's temporary and the preview folder";
    for (const auto& removal : removals) {
        EXPECT_NE(removal.thread, std::this_thread::get_id()) << removal.item;
    }
    gate->open();
    ASSERT_TRUE(waitUntil([&] { return gate->waiting() == 0; }));
}

TEST(BackgroundWorkTest, QuittingStopsWaitingForAnExportThatIgnoresItsStop) {
    ModelWorld world;
    auto services = world.services();
    services.quitWait = std::chrono::milliseconds(300);
    auto model = std::make_unique<AppModel>(services);
    const auto video = looseVideo(world.touch("v.mov"));
    auto gate = std::make_shared<Gate>();
    world.exporter->holdAt(gate, std::nullopt, true);
    model->setVideoAssets({video});
    model->exportVideos();
    ASSERT_TRUE(waitUntil([&] { return gate->waiting() == 1; }));
    const Path temporary = world.exporter->calls().front().output;
    ASSERT_TRUE(std::filesystem::exists(temporary));

    model.reset(); // returns although the export still runs
    EXPECT_EQ(gate->waiting(), 1);
    EXPECT_FALSE(std::filesystem::exists(temporary)) << "the hidden temporary stays behind";

    gate->open(); // the export ends; with its stop requested it commits nothing
    ASSERT_TRUE(waitUntil([&] { return gate->waiting() == 0; }));
    QTest::qWait(50);
    EXPECT_EQ(filesIn(world.dir / "media"), std::vector<Path>{video.sourceURL});
}

// Another program's file at the running job's temporary name is not the
// export's: quitting meanwhile leaves it as it is.
TEST(BackgroundWorkTest, QuittingLeavesAFileThatHeldTheTemporaryNameBeforeTheJob) {
    ModelWorld world;
    auto services = world.services();
    services.quitWait = std::chrono::milliseconds(300);
    auto model = std::make_unique<AppModel>(services);
    const auto video = looseVideo(world.touch("v.mov"));
    const Path theirs = world.media(".corvane-" + video.id.string() + ".mov");
    std::ofstream(theirs) << "theirs";
    auto gate = std::make_shared<Gate>();
    world.exporter->beforeStart([gate](const VideoExportJob&) { gate->wait({}); });
    model->setVideoAssets({video});
    model->exportVideos();
    ASSERT_TRUE(waitUntil([&] { return gate->waiting() == 1; }));

    model.reset();
    gate->open();
    ASSERT_TRUE(waitUntil([&] { return gate->waiting() == 0; }));

    std::ifstream kept(theirs);
    std::string text;
    kept >> text;
    EXPECT_EQ(text, "theirs");
}

// Starts a batch of the section on screen, whose planning then waits for a
// thread, and tries to empty the library meanwhile.
TEST(BackgroundWorkTest, RemovingOrClearingIsRefusedWhileABatchIsBeingPlanned) {
    struct Row {
        const char* name;
        MediaSection section;
        std::function<void(AppModel&)> empty;
    };
    const Row rows[] = {
        {"remove images", MediaSection::images, [](AppModel& m) { m.removeSelected(); }},
        {"clear images", MediaSection::images, [](AppModel& m) { m.clearLibrary(); }},
        {"remove videos", MediaSection::videos, [](AppModel& m) { m.removeSelected(); }},
        {"clear videos", MediaSection::videos, [](AppModel& m) { m.clearLibrary(); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ModelWorld world;
        auto model = world.makeModel();
        model->setMediaSection(row.section);
        const bool images = row.section == MediaSection::images;
        if (images) {
            model->setAssets({looseImage(world.touch("a.png")), looseImage(world.touch("b.png"))});
        } else {
            model->setVideoAssets(
                {looseVideo(world.touch("a.mov")), looseVideo(world.touch("b.mov"))});
        }
        model->selectAll();
        const auto count = [&] {
            return images ? model->assets().size() : model->videoAssets().size();
        };

        BusyLongJobPool busy;
        if (images) {
            model->startConversion(false);
        } else {
            model->exportVideos();
        }
        row.empty(*model);
        EXPECT_EQ(count(), 2u);

        busy.release();
        ASSERT_TRUE(waitUntil([&] {
            const auto& states = images ? model->itemStates() : model->videoItemStates();
            return !model->isBusy() && states.size() == 2 &&
                   std::all_of(states.begin(), states.end(), [](const auto& entry) {
                       return entry.second.template is<LibraryItemState::Completed>();
                   });
        }));
    }
}

TEST(BackgroundWorkTest, AGrantPanelIsAwaitedAndTheBatchRechecksAfterIt) {
    ModelWorld world;
    auto model = world.makeModel();
    const Path folder = world.dir / "media";
    world.unwritable->insert(platform::standardizedPath(folder).string());
    model->setAssets({looseImage(world.touch("a.png")), looseImage(world.touch("b.png"))});
    model->selectAll();
    world.panel->holdAnswers();
    world.panel->answers = {folder};

    model->startConversion(false);
    ASSERT_EQ(world.panel->requests.size(), 1u);
    // The panel is up and the event loop runs on: a second request, a
    // removal and a settings change arrive meanwhile.
    QTest::qWait(20);
    model->startConversion(false);
    model->removeSelectedImages();
    model->mutateSettings([](ConversionSettings& s) { s.outputFormatID = "public.jpeg"; });
    EXPECT_EQ(world.panel->requests.size(), 1u) << "one panel for one batch";
    EXPECT_EQ(model->assets().size(), 2u);
    EXPECT_FALSE(model->isConverting());

    world.panel->release();
    ASSERT_TRUE(waitUntil([&] { return model->results().size() == 2; }));
    for (const auto& call : world.backend->calls()) {
        EXPECT_EQ(call.settings.outputFormatID, "public.jpeg") << "the settings after the panel";
    }

    // A model that goes while its panel is up leaves the answer unused.
    world.panel->holdAnswers();
    world.panel->answers = {folder};
    world.unwritable->insert(platform::standardizedPath(world.dir / "other").string());
    model->setAssets({looseImage(world.touch("../other/c.png"))});
    model->startConversion(false);
    ASSERT_EQ(world.panel->requests.size(), 2u);
    model.reset();
    world.panel->release();
    QTest::qWait(20);
}

// Collects what the debug log writes.
class LogCapture {
public:
    LogCapture() {
        lines().clear();
        previous_ =
            qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) {
                lines().push_back(text.toStdString());
            });
    }
    ~LogCapture() { qInstallMessageHandler(previous_); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    static std::vector<std::string>& lines() {
        static std::vector<std::string> captured;
        return captured;
    }
    bool mentions(const std::string& text) const {
        return std::any_of(lines().begin(), lines().end(), [&](const std::string& line) {
            return line.find(text) != std::string::npos;
        });
    }

private:
    QtMessageHandler previous_;
};

TEST(DebugLogTest, FailuresKeepTheirMessageAndTheCauseGoesToTheLogWhenItIsOn) {
    for (const bool on : {false, true}) {
        SCOPED_TRACE(on ? "log on" : "log off");
        if (on) {
            qputenv(debugLogVariable, "1");
        } else {
            qunsetenv(debugLogVariable);
        }
        const LogCapture log;
        ModelWorld world;
        auto services = world.services();
        services.resolveBookmark = [](const platform::Data&) -> platform::ResolvedBookmark {
            throw std::runtime_error("the volume is not mounted");
        };
        services.exportVideo = [](const VideoExportJob&, const Path&,
                                  const ModelServices::ExportProgress&,
                                  std::stop_token) -> VideoExportResult { throw 42; };
        auto model = std::make_unique<AppModel>(services);

        model->mutateSettings([](ConversionSettings& s) {
            s.outputRule = OutputRule::customDirectory({1, 2, 3});
        });
        model->setAssets({looseImage(world.touch("a.png"))});
        model->startConversion(false);
        EXPECT_EQ(model->errorMessage(),
                  "The saved destination permission is no longer valid. Choose the folder again.");
        EXPECT_EQ(log.mentions("the volume is not mounted"), on);

        model->resetDestination();
        const auto video = looseVideo(world.touch("v.mov"));
        model->setVideoAssets({video});
        model->exportVideos();
        ASSERT_TRUE(waitUntil(
            [&] { return model->videoItemState(video.id).is<LibraryItemState::Failed>(); }));
        const LibraryItemState state = model->videoItemState(video.id);
        const auto* failed = state.get<LibraryItemState::Failed>();
        ASSERT_NE(failed, nullptr);
        EXPECT_EQ(failed->message, "The operation couldn’t be completed.");
        EXPECT_EQ(log.mentions("Exporting " + video.sourceURL.string() + " failed: int"), on);
    }
    qunsetenv(debugLogVariable);
}

} // namespace
} // namespace corvane::modeltest
