// The window's commands: the menu bar and the toolbar show the same
// actions, so their titles and enabled states agree in every state, and the
// sheets follow the model's fields.

#include "Corvane/model/AppModel.h"
#include "Corvane/platform/ImportPanel.h"
#include "Corvane/shell/ContentView.h"
#include "Corvane/shell/CorvaneApp.h"
#include "Corvane/shell/MainToolbar.h"
#include "Corvane/shell/SurfacePresenter.h"
#include "Corvane/ui/TokenWidgets.h"
#include "Corvane/shell/WindowCommands.h"
#include "tests/app/AppWorld.h"

#include <QAction>
#include <QDialog>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <chrono>
#include <gtest/gtest.h>
#include <qcoro/qcorotimer.h>

using namespace corvane;
using apptest::AppWorld;

namespace {

ImportedAsset imageAsset(const std::string& name) {
    ImportedAsset asset;
    asset.id = platform::Uuid::random();
    asset.sourceURL = std::filesystem::path("/photos") / name;
    asset.descriptor.pixelSize = {400, 300};
    asset.descriptor.frameCount = 1;
    return asset;
}

ImportedVideoAsset videoAsset(const std::string& name) {
    ImportedVideoAsset video;
    video.id = platform::Uuid::random();
    video.sourceURL = std::filesystem::path("/clips") / name;
    video.descriptor = VideoDescriptor({1920, 1080}, 60, 30, 5'000'000, "H.264", true);
    return video;
}

// The actions of a menu of the menu bar, by its title without mnemonics.
QList<QAction*> menuActions(ContentView& window, const QString& title) {
    for (QAction* menu : window.menuBar()->actions()) {
        if (menu->text().remove(QLatin1Char('&')) == title && menu->menu() != nullptr) {
            QList<QAction*> actions = menu->menu()->actions();
            actions.removeIf([](QAction* action) { return action->isSeparator(); });
            return actions;
        }
    }
    return {};
}

struct State {
    const char* name;
    MediaSection section = MediaSection::images;
    int items = 2;
    int selected = 1;
    bool busy = false;
    bool importing = false;
    bool editingVideo = false;
    bool previewReady = false;
    VideoExportMode mode = VideoExportMode::passthrough;
};

void enter(AppModel& model, const State& state) {
    // The section off screen holds an item too, so its emptiness never
    // stands in for the state of the section on screen.
    const bool videosOnScreen = state.section == MediaSection::videos;
    const int images = videosOnScreen ? 1 : state.items;
    const int videos = videosOnScreen ? state.items : 1;
    std::vector<ImportedAsset> imageItems;
    std::vector<ImportedVideoAsset> videoItems;
    for (int i = 0; i < images; ++i) {
        imageItems.push_back(imageAsset("img" + std::to_string(i) + ".png"));
    }
    for (int i = 0; i < videos; ++i) {
        videoItems.push_back(videoAsset("clip" + std::to_string(i) + ".mov"));
    }
    model.setAssets(imageItems);
    model.setVideoAssets(videoItems);
    model.setMediaSection(state.section);
    AppModel::IDSet selection;
    for (int i = 0; i < state.selected; ++i) {
        selection.insert(videosOnScreen ? videoItems[static_cast<std::size_t>(i)].id
                                        : imageItems[static_cast<std::size_t>(i)].id);
    }
    if (videosOnScreen) {
        model.setSelectedVideoIDs(selection);
    } else {
        model.setSelectedIDs(selection);
    }
    if (state.previewReady) {
        PreviewState::Ready ready;
        ready.sourceURL = "/photos/img0.png";
        ready.outputURL = "/tmp/preview.jpg";
        model.setPreviewState({ready});
    }
    model.setVideoExportMode(state.mode);
    if (state.editingVideo) {
        model.setEditingVideoID(videoItems.front().id);
    }
    if (videosOnScreen) {
        model.setIsExportingVideos(state.busy);
        model.setIsImportingVideos(state.importing);
    } else {
        model.setIsConverting(state.busy);
        model.setIsImporting(state.importing);
    }
}

struct Expected {
    bool remove;
    bool clear;
    bool edit;
    bool preview;
    bool primary;
    const char* primaryTitle;
    const char* primaryLabel;
};

// An import panel that stays up until the test answers it, as a window-modal
// panel does while the event loop goes on.
class GatedImportPanel final : public platform::ImportPanel {
public:
    std::vector<platform::ImportPanelOptions> shown;
    std::vector<std::filesystem::path> answer;
    QTimer gate;

    GatedImportPanel() { gate.setSingleShot(true); }

    QCoro::Task<std::vector<std::filesystem::path>>
    choose(platform::ImportPanelOptions options) override {
        shown.push_back(options);
        // The gate is far off until the test answers and restarts it at
        // zero. (Awaiting the timer itself, not its private timeout signal,
        // whose queued call hands QCoro a null argument.)
        gate.start(std::chrono::hours(1));
        co_await gate;
        co_return std::vector(answer);
    }

    void respond(std::vector<std::filesystem::path> files) {
        answer = std::move(files);
        gate.start(0);
    }
};

} // namespace

TEST(WindowCommands, TheImportPanelIsAwaitedAndItsFilesGoWhereItWasOpenedFor) {
    modeltest::ModelWorld world;
    ModelServices services = world.services();
    services.importVideos = [](const std::vector<DiscoveredInput>& inputs, std::stop_token) {
        std::vector<ImportedVideoAsset> videos;
        for (const auto& input : inputs) {
            videos.push_back(videoAsset(input.sourceURL.filename().string()));
        }
        return videos;
    };
    AppModel model(services);
    auto panel = std::make_shared<GatedImportPanel>();
    WindowCommands commands(model, panel, nullptr);

    model.setMediaSection(MediaSection::videos);
    commands.importFiles()->trigger();
    // The command returned while the panel is still up.
    ASSERT_EQ(panel->shown.size(), 1u);
    EXPECT_EQ(panel->shown[0].title, QStringLiteral("Import videos"));

    // The section moves on before the answer; the chosen files stay videos.
    model.setMediaSection(MediaSection::images);
    panel->respond({world.touch("chosen.mov")});
    ASSERT_TRUE(modeltest::waitUntil([&] { return model.videoAssets().size() == 1; }));
    EXPECT_TRUE(model.assets().empty());
}

TEST(WindowCommands, AnImportPanelAnsweredAfterItsWindowIsGoneImportsNothing) {
    modeltest::ModelWorld world;
    AppModel model(world.services());
    auto panel = std::make_shared<GatedImportPanel>();
    auto commands = std::make_unique<WindowCommands>(model, panel, nullptr);

    commands->importFiles()->trigger();
    ASSERT_EQ(panel->shown.size(), 1u);
    EXPECT_EQ(panel->shown[0].title, QStringLiteral("Import images"));
    commands.reset();
    panel->respond({world.touch("late.jpg")});
    QTest::qWait(50);
    EXPECT_TRUE(model.assets().empty());
    EXPECT_TRUE(model.videoAssets().empty());
}

TEST(WindowCommands, MenuAndToolbarShowOneActionPerCommandAndAgreeInEveryState) {
    struct Row {
        State state;
        Expected expected;
    };
    using M = VideoExportMode;
    const MediaSection images = MediaSection::images;
    const MediaSection videos = MediaSection::videos;
    const Row rows[] = {
        {{"empty images", images, 0, 0},
         {false, false, false, false, false, "Convert Images", "Convert"}},
        {{"one image selected, preview ready", images, 2, 1, false, false, false, true},
         {true, true, true, true, true, "Convert Images", "Convert"}},
        {{"two images selected, preview loading", images, 2, 2},
         {true, true, false, false, true, "Convert Images", "Convert"}},
        {{"converting, preview ready", images, 2, 1, true, false, false, true},
         {false, false, false, true, true, "Cancel", "Cancel"}},
        {{"importing images", images, 2, 1, false, true},
         {true, false, true, false, true, "Convert Images", "Convert"}},
        {{"images while a video is trimmed", images, 2, 1, false, false, true},
         {true, true, true, false, true, "Convert Images", "Convert"}},
        {{"one video, passthrough", videos, 2, 1},
         {true, true, true, true, true, "Export Videos", "Export"}},
        {{"no video selected, h264", videos, 2, 0, false, false, false, false, M::h264},
         {false, true, false, false, true, "Export Videos", "Encode"}},
        {{"trim window open", videos, 2, 1, false, false, true, false, M::hevc},
         {true, true, true, true, false, "Export Videos", "Encode"}},
        {{"exporting with the trim window open", videos, 2, 1, true, false, true},
         {false, false, false, true, true, "Cancel", "Cancel"}},
        {{"empty videos", videos, 0, 0},
         {false, false, false, false, false, "Export Videos", "Export"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.state.name);
        AppWorld w;
        ContentView& window = w.window();
        const WindowCommands& commands = window.commands();
        enter(w.model(), row.state);

        const QList<QAction*> media = menuActions(window, QStringLiteral("Media"));
        ASSERT_EQ(media.size(), 5);
        EXPECT_EQ(media[0], commands.selectAll());
        EXPECT_EQ(media[1], commands.removeSelected());
        EXPECT_EQ(media[2], commands.clearLibrary());
        EXPECT_EQ(media[3], commands.preview());
        EXPECT_EQ(media[4], commands.primary());
        const QList<QAction*> file = menuActions(window, QStringLiteral("File"));
        ASSERT_GE(file.size(), 2);
        EXPECT_EQ(file[0], commands.importFiles());
        EXPECT_EQ(file[1], commands.importFolder());
        auto* edit = static_cast<QToolButton*>(window.editButton());
        auto* preview = static_cast<QToolButton*>(window.previewButton());
        EXPECT_EQ(edit->defaultAction(), commands.edit());
        EXPECT_EQ(preview->defaultAction(), commands.preview());

        const Expected& e = row.expected;
        EXPECT_TRUE(commands.selectAll()->isEnabled());
        EXPECT_EQ(commands.removeSelected()->isEnabled(), e.remove);
        EXPECT_EQ(commands.clearLibrary()->isEnabled(), e.clear);
        EXPECT_EQ(commands.clearLibrary()->text(), row.state.section == images
                                                       ? "Clear All Images"
                                                       : "Clear All Videos");
        EXPECT_EQ(commands.edit()->isEnabled(), e.edit);
        EXPECT_EQ(edit->isEnabled(), e.edit);
        EXPECT_EQ(commands.preview()->isEnabled(), e.preview);
        EXPECT_EQ(preview->isEnabled(), e.preview);
        EXPECT_EQ(commands.preview()->text(), row.state.section == images ? "Preview Comparison"
                                                                          : "Preview Video");
        EXPECT_EQ(preview->text(), "Preview");
        EXPECT_EQ(commands.primary()->isEnabled(), e.primary);
        EXPECT_EQ(window.primaryButton()->isEnabled(), e.primary);
        EXPECT_EQ(commands.primary()->text(), e.primaryTitle);
        EXPECT_EQ(window.primaryButton()->text(), e.primaryLabel);
        EXPECT_EQ(static_cast<AccentButton*>(window.primaryButton())->symbol(),
                  WindowCommands::symbol(*commands.primary()));
        const bool holdsBack = row.state.editingVideo && !row.state.busy &&
                               row.state.section == videos && row.state.items > 0;
        EXPECT_EQ(window.primaryButton()->toolTip(),
                  holdsBack ? "Close the Trim window to export." : "");
        EXPECT_EQ(window.showsItemActions(), row.state.items > 0);
    }
}

TEST(WindowCommands, TheSymbolsAndHelpTextsFollowTheSection) {
    AppWorld w;
    const WindowCommands& commands = w.window().commands();
    struct Row {
        MediaSection section;
        const char* importSymbol;
        const char* editSymbol;
        const char* editHelp;
        const char* previewSymbol;
        const char* previewHelp;
    };
    for (const Row& row :
         {Row{MediaSection::images, "photo", "crop", "Crop the selected image",
              "rectangle.split.2x1", "Compare source with the exact encoded preview"},
          Row{MediaSection::videos, "video", "timeline.selection", "Set the video start and end",
              "play.rectangle", "Preview the selected video"}}) {
        w.model().setMediaSection(row.section);
        EXPECT_EQ(WindowCommands::symbol(*commands.importFiles()), row.importSymbol);
        EXPECT_EQ(WindowCommands::symbol(*commands.edit()), row.editSymbol);
        EXPECT_EQ(w.window().editButton()->toolTip(), row.editHelp);
        EXPECT_EQ(WindowCommands::symbol(*commands.preview()), row.previewSymbol);
        EXPECT_EQ(w.window().previewButton()->toolTip(), row.previewHelp);
    }
}

// A field that moves from one image to another closes the first sheet and
// shows the second; the first one closing does not undo the move.
TEST(SurfacePresenter, TheCropSheetFollowsItsFieldFromImageToImageAndBack) {
    AppWorld w;
    w.importImages({"first.png", "second.png"});
    AppModel& model = w.model();
    const auto first = model.assets()[0].id;
    const auto second = model.assets()[1].id;
    SurfacePresenter& surfaces = w.window().surfaces();
    const auto shownFile = [&]() -> QString {
        QDialog* sheet = surfaces.sheet(QStringLiteral("crop"));
        if (sheet == nullptr || !sheet->isVisible()) {
            return {};
        }
        auto* label = sheet->findChild<QLabel*>(QStringLiteral("fileName"));
        return label != nullptr ? label->text() : QString();
    };

    model.setEditingAssetID(first);
    EXPECT_EQ(shownFile(), "first.png");
    model.setEditingAssetID(second);
    EXPECT_EQ(model.editingAssetID(), second) << "the first sheet closing left the field alone";
    EXPECT_EQ(shownFile(), "second.png");
    model.setEditingAssetID(std::nullopt);
    EXPECT_EQ(shownFile(), "");

    // The user closes the sheet: the field goes back to none.
    model.setEditingAssetID(first);
    surfaces.sheet(QStringLiteral("crop"))->reject();
    EXPECT_EQ(model.editingAssetID(), std::nullopt);

    // An image that is gone has nothing to show: the field is written back.
    model.setEditingAssetID(platform::Uuid::random());
    EXPECT_EQ(surfaces.sheet(QStringLiteral("crop")), nullptr);
    EXPECT_EQ(model.editingAssetID(), std::nullopt);
}

TEST(SurfacePresenter, TheComparisonSheetOpensWithItsFlagAndClearsItWhenClosed) {
    AppWorld w;
    AppModel& model = w.model();
    SurfacePresenter& surfaces = w.window().surfaces();
    model.setIsComparisonPresented(true);
    QDialog* sheet = surfaces.sheet(QStringLiteral("comparison"));
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(sheet->isVisible());
    sheet->reject();
    EXPECT_FALSE(model.isComparisonPresented());
    EXPECT_EQ(surfaces.sheet(QStringLiteral("comparison")), nullptr);

    model.setIsComparisonPresented(true);
    model.setIsComparisonPresented(false);
    EXPECT_EQ(surfaces.sheet(QStringLiteral("comparison")), nullptr);
}
