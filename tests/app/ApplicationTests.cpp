// The application as a whole: quitting in the middle of a batch and from
// every window, imports of awkward input, and a conversion with the real
// engines started from the keyboard.

#include "Corvane/editors/TrimWindow.h"
#include "Corvane/editors/TrimWindowController.h"
#include "Corvane/editors/VideoPreviewView.h"
#include "Corvane/model/AppModel.h"
#include "Corvane/shell/ContentView.h"
#include "Corvane/shell/WindowCommands.h"
#include "Corvane/shell/CorvaneApp.h"
#include "Corvane/shell/EmptyLibraryView.h"
#include "CorvaneKit/image/ImportDiscovery.h"
#include "tests/app/AppWorld.h"
#include "tests/model/ModelFakes.h"
#include "tests/support/TempDir.h"

#include <QAbstractButton>
#include <QAction>
#include <QSignalSpy>
#include <fstream>
#include <gtest/gtest.h>

using namespace corvane;
using apptest::AppWorld;
using apptest::namesIn;
using modeltest::waitUntil;
using Path = std::filesystem::path;

TEST(Application, ClosingTheWindowDuringABatchQuitsAndLeavesNoTemporaryFile) {
    auto world = std::make_unique<AppWorld>();
    const Path media = world->world.media("");
    auto gate = std::make_shared<modeltest::Gate>();
    world->world.backend->holdAt(gate);
    world->importImages({"a.png", "b.png"});
    world->window().show();
    QSignalSpy closed(&world->window(), &ContentView::closed);

    world->app->primaryAction()->trigger();
    ASSERT_TRUE(waitUntil([&] { return gate->waiting() > 0; }));
    ASSERT_GT(namesIn(media).size(), 2u) << "a conversion is writing its temporary file";

    EXPECT_TRUE(world->window().close());
    EXPECT_EQ(closed.count(), 1) << "the program quits on this signal";
    world->app.reset(); // what the program does once its event loop has ended
    EXPECT_EQ(gate->waiting(), 0) << "the held conversion was stopped";
    EXPECT_EQ(namesIn(media), (std::vector<std::string>{"a.png", "b.png"}));
}

// Ctrl+Q sent to the window that has the keyboard, as the user presses it,
// closes the main window, which ends the program, whichever window it is:
// a sheet blocks the main window and its menu, the trim window is a window
// of its own.
TEST(Application, CtrlQQuitsFromEveryWindow) {
    const auto previewSheet = [](AppWorld& w) -> QWidget* {
        apptest::press(w.window(), Qt::Key_P, Qt::ControlModifier | Qt::ShiftModifier);
        return w.window().findChild<VideoPreviewView*>();
    };
    const auto trimWindow = [](AppWorld& w) -> QWidget* {
        w.window().commands().edit()->trigger();
        return w.app->trimWindow().window();
    };
    const struct {
        const char* name;
        std::function<QWidget*(AppWorld&)> open;
    } cases[] = {
        {"the main window", [](AppWorld& w) -> QWidget* { return &w.window(); }},
        {"the preview sheet", previewSheet},
        {"the trim window", trimWindow},
        {"the trim window over the preview sheet",
         [&](AppWorld& w) { return previewSheet(w) ? trimWindow(w) : nullptr; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AppWorld w;
        w.model().setMediaSection(MediaSection::videos);
        w.addVideo();
        w.model().setSelectedVideoIDs({w.model().videoAssets().front().id});
        w.window().show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&w.window()));
        QWidget* window = c.open(w);
        ASSERT_NE(window, nullptr);
        window->activateWindow();
        // Offscreen, a window may report itself active before the
        // application has made it its active window.
        ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == window; }));
        QSignalSpy closed(&w.window(), &ContentView::closed);

        QWidget* focus = QApplication::focusWidget();
        QTest::keyClick(focus ? focus : window, Qt::Key_Q, Qt::ControlModifier);
        EXPECT_EQ(closed.count(), 1) << "the program quits on this signal";
        EXPECT_FALSE(w.window().isVisible());
        EXPECT_EQ(w.app->trimWindow().window(), nullptr);
    }
}

TEST(Application, AFolderOfThousandsImportsOffTheWindowsThreadWithTheInspectionShowing) {
    auto gate = std::make_shared<modeltest::Gate>();
    // Real discovery walks the folder; the gate holds the import after it,
    // so the window can be looked at while the import runs.
    AppWorld w([gate](ModelServices& services) {
        services.discover = [gate](const std::vector<Path>& urls, std::stop_token stop) {
            auto inputs = ImportDiscovery::discover(urls, stop);
            if (!gate->wait(stop)) {
                throw platform::CancellationError();
            }
            return inputs;
        };
    });
    const Path folder = w.world.dir / "Thousands";
    std::filesystem::create_directories(folder);
    constexpr int count = 3000;
    for (int i = 0; i < count; ++i) {
        std::ofstream(folder / ("picture-" + std::to_string(i) + ".png")) << "x";
    }

    EXPECT_TRUE(w.drop({QUrl::fromLocalFile(QString::fromStdString(folder.string()))}));
    ASSERT_TRUE(waitUntil([&] { return gate->waiting() == 1; }));
    EXPECT_TRUE(w.window().isShowingPlaceholder());
    EXPECT_TRUE(w.window().placeholder()->isImporting()) << "the inspection spinner shows";
    w.window().sectionButton(1)->click(); // the window still answers
    EXPECT_EQ(w.model().mediaSection(), MediaSection::videos);
    w.window().sectionButton(0)->click();

    gate->open();
    ASSERT_TRUE(waitUntil([&] { return !w.model().isImporting(); }));
    EXPECT_EQ(w.model().assets().size(), static_cast<std::size_t>(count));
    EXPECT_FALSE(w.window().isShowingPlaceholder());
    EXPECT_FALSE(w.model().errorMessage().has_value());
}

TEST(Application, FilesThatAreMissingOrVanishDuringTheImportAreSkippedQuietly) {
    auto gate = std::make_shared<modeltest::Gate>();
    // The real import engines, held between finding the files and reading them.
    AppWorld w([gate](ModelServices& services) {
        services.discover = [gate](const std::vector<Path>& urls, std::stop_token stop) {
            auto inputs = ImportDiscovery::discover(urls, stop);
            if (!gate->wait(stop)) {
                throw platform::CancellationError();
            }
            return inputs;
        };
        services.makeAssets = [](const std::vector<DiscoveredInput>& inputs, std::stop_token stop) {
            return ImportDiscovery::makeAssets(inputs, std::move(stop));
        };
    });
    const Path first = apptest::writePicture(w.world.media("first.png"), Qt::red);
    const Path vanishing = apptest::writePicture(w.world.media("vanishing.png"), Qt::green);
    const Path last = apptest::writePicture(w.world.media("last.png"), Qt::blue);

    w.app->openFiles({first, w.world.media("never-there.png"), vanishing, last});
    ASSERT_TRUE(waitUntil([&] { return gate->waiting() == 1; }));
    std::filesystem::remove(vanishing);
    gate->open();
    ASSERT_TRUE(waitUntil([&] { return !w.model().isImporting(); }));

    std::vector<Path> imported;
    for (const ImportedAsset& asset : w.model().assets()) {
        imported.push_back(asset.sourceURL);
    }
    EXPECT_EQ(imported, (std::vector<Path>{first, last}));
    EXPECT_FALSE(w.model().errorMessage().has_value());
}

// The program's own services end to end: a picture handed to it on start
// is converted by Ctrl+Return into a new file beside it, and a file that
// already holds the natural output name is left as it was.
TEST(Application, WithTheRealEnginesCtrlReturnConvertsBesideTheSourceAndReplacesNothing) {
    modeltest::ModelWorld world;
    ModelServices services = world.productionServices();
    CorvaneApp app(std::make_unique<AppModel>(services), nullptr, apptest::noUpdater());
    AppModel& model = app.model();
    model.mutateSettings(
        [](ConversionSettings& settings) { settings.outputFormatID = "public.png"; });

    const Path source =
        apptest::writePicture(world.media("harbour.jpg"), QColor(0x20, 0x90, 0xc0), {64, 40});
    const Path taken = world.media("harbour.png");
    std::ofstream(taken) << "someone else's file";

    app.openFiles({source});
    ASSERT_TRUE(waitUntil([&] { return model.assets().size() == 1; }));
    apptest::pressCommandReturn(app.window());
    ASSERT_TRUE(
        waitUntil([&] { return !model.isConverting() && namesIn(world.media("")).size() == 3; },
                  std::chrono::seconds(30)));

    const std::vector<std::string> names = namesIn(world.media(""));
    ASSERT_EQ(names.size(), 3u) << "the source, the other file and one output";
    EXPECT_EQ(testsupport::readFile(taken), "someone else's file");
    std::string output;
    for (const std::string& name : names) {
        if (name != "harbour.jpg" && name != "harbour.png") {
            output = name;
        }
    }
    ASSERT_FALSE(output.empty());
    EXPECT_EQ(output.rfind("harbour", 0), 0u) << output;
    const QImage converted(QString::fromStdString(world.media(output).string()), "PNG");
    EXPECT_EQ(converted.size(), QSize(64, 40));
    const auto& state = model.itemStates().at(model.assets().front().id);
    EXPECT_TRUE(state.is<LibraryItemState::Completed>());
}
