#include "Corvane/model/AppModel.h"
#include "Corvane/shell/ContentView.h"
#include "Corvane/shell/CorvaneApp.h"
#include "Corvane/shell/ImageGridView.h"
#include "Corvane/shell/LibraryGridView.h"
#include "Corvane/ui/TokenWidgets.h"
#include "Corvane/shell/UpdaterController.h"
#include "tests/app/AppWorld.h"
#include "tests/model/ModelFakes.h"

#include <QAction>
#include <QDropEvent>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QToolButton>
#include <gtest/gtest.h>

using namespace corvane;

using apptest::AppWorld;

TEST(ContentView, ToolbarFollowsTheSectionItsContentAndTheExportMode) {
    AppWorld w;
    ContentView& window = w.window();
    window.show();
    EXPECT_TRUE(window.isShowingPlaceholder());
    EXPECT_FALSE(window.showsItemActions()) << "empty: only Add and the picker";
    EXPECT_EQ(window.addButton()->accessibleName(), "Add Images");
    EXPECT_EQ(window.addButton()->toolTip(), "Add images or recursively import a folder");

    w.importImages({"a.png"});
    EXPECT_FALSE(window.isShowingPlaceholder());
    EXPECT_TRUE(window.showsItemActions());
    EXPECT_EQ(window.primaryButton()->text(), "Convert");
    EXPECT_TRUE(window.primaryButton()->isEnabled());
    w.model().setSelectedIDs({});
    EXPECT_FALSE(window.editButton()->isEnabled()) << "nothing selected";
    w.model().setSelectedIDs({w.model().assets().front().id});
    EXPECT_TRUE(window.editButton()->isEnabled());

    window.sectionButton(1)->click();
    EXPECT_EQ(w.model().mediaSection(), MediaSection::videos);
    EXPECT_TRUE(window.isShowingPlaceholder());
    EXPECT_EQ(window.addButton()->accessibleName(), "Add Videos");
    EXPECT_FALSE(window.showsItemActions());

    w.addVideo();
    struct Row {
        VideoExportMode mode;
        const char* title;
        const char* symbol;
    };
    for (const Row& row : {Row{VideoExportMode::passthrough, "Export", "scissors"},
                           Row{VideoExportMode::h264, "Encode", "film.stack"},
                           Row{VideoExportMode::hevc, "Encode", "film.stack"}}) {
        auto settings = w.model().videoExportSettings();
        settings.mode = row.mode;
        w.model().setVideoExportSettings(settings);
        EXPECT_EQ(window.primaryButton()->text(), row.title);
        EXPECT_EQ(static_cast<AccentButton*>(window.primaryButton())->symbol(), row.symbol);
    }
    w.model().setEditingVideoID(w.model().videoAssets().front().id);
    EXPECT_FALSE(window.primaryButton()->isEnabled());
    EXPECT_EQ(window.primaryButton()->toolTip(), "Close the Trim window to export.");
    window.sectionButton(0)->click();
    EXPECT_TRUE(window.primaryButton()->isEnabled()) << "the trim window only holds videos back";
}

TEST(ContentView, ADropHandsOnlyItsLocalFilesToOneImport) {
    AppWorld w;
    const auto a = w.world.touch("a.png");
    const auto b = w.world.touch("b.png");
    EXPECT_TRUE(w.drop({QUrl::fromLocalFile(QString::fromStdString(a.string())),
                        QUrl(QStringLiteral("https://example.com/c.png")),
                        QUrl::fromLocalFile(QString::fromStdString(b.string()))}));
    ASSERT_TRUE(modeltest::waitUntil([&] { return w.model().assets().size() == 2; }));
    EXPECT_EQ(w.model().assets()[0].sourceURL, a);
    EXPECT_EQ(w.model().assets()[1].sourceURL, b);
    EXPECT_EQ(w.world.import->finished.load(), 1) << "one import, not one per file";

    EXPECT_FALSE(w.drop({QUrl(QStringLiteral("https://example.com/d.png"))}));
    EXPECT_FALSE(w.model().isDropTargeted());
}

// File managers put the path as text beside the URL; a text field under the
// pointer must not take the drop as text: the file is imported instead.
TEST(ContentView, AFileDroppedOnATextFieldIsImportedNotTyped) {
    AppWorld w;
    ContentView& window = w.window();
    window.show();
    auto* name = window.findChild<QLineEdit*>(QStringLiteral("exportName"));
    ASSERT_NE(name, nullptr);
    ASSERT_TRUE(name->acceptDrops());
    const auto file = w.world.touch("dropped.png");
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString(file.string()))});
    data.setText(QString::fromStdString(file.string()));
    const QPoint at = name->rect().center();

    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(name, &enter);
    EXPECT_TRUE(enter.isAccepted());
    EXPECT_TRUE(w.model().isDropTargeted()) << "the highlight shows over the library";
    QDropEvent drop(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(name, &drop);
    EXPECT_TRUE(drop.isAccepted());
    EXPECT_TRUE(name->text().isEmpty()) << name->text().toStdString();
    EXPECT_FALSE(w.model().isDropTargeted());
    ASSERT_TRUE(modeltest::waitUntil([&] { return w.model().assets().size() == 1; }));
    EXPECT_EQ(w.model().assets()[0].sourceURL, file);

    // Text alone is still the field's to take.
    QMimeData text;
    text.setText(QStringLiteral("holiday"));
    QDragEnterEvent textEnter(at, Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(name, &textEnter);
    EXPECT_FALSE(w.model().isDropTargeted());
}

// "Clear All" is disabled during an import, so its shortcut reaches the
// focused grid: the grid must not take it for its own Delete.
TEST(ContentView, TheClearShortcutDuringAnImportLeavesTheSelectedImages) {
    AppWorld w;
    w.importImages({"a.png", "b.png"});
    ContentView& window = w.window();
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    auto* grid = window.imageGrid()->findChild<LibraryGridView*>();
    ASSERT_NE(grid, nullptr);
    grid->setFocus();
    ASSERT_TRUE(grid->hasFocus());
    w.model().setSelectedIDs({w.model().assets().front().id});
    w.model().setIsImporting(true);
    ASSERT_FALSE(w.app->clearAction()->isEnabled());

    for (Qt::KeyboardModifiers modifiers :
         {Qt::ControlModifier | Qt::ShiftModifier, Qt::KeyboardModifiers(Qt::ShiftModifier),
          Qt::KeyboardModifiers(Qt::ControlModifier)}) {
        for (Qt::Key key : {Qt::Key_Backspace, Qt::Key_Delete}) {
            QTest::keyClick(grid, key, modifiers);
        }
    }
    EXPECT_EQ(w.model().assets().size(), 2u);

    QTest::keyClick(grid, Qt::Key_Backspace); // the grid's Delete: the key alone
    EXPECT_EQ(w.model().assets().size(), 1u);
}

TEST(ContentView, TheCommandKeyConvertsOrCancelsByTheStateWhenItFires) {
    AppWorld w;
    auto gate = std::make_shared<modeltest::Gate>();
    w.world.backend->holdAt(gate);
    w.importImages({"a.png", "b.png"});
    QAction* primary = w.app->primaryAction();
    EXPECT_EQ(primary->text(), "Convert Images");
    apptest::pressCommandReturn(w.window());
    ASSERT_TRUE(modeltest::waitUntil([&] { return w.model().isConverting(); }));
    EXPECT_EQ(primary->text(), "Cancel");
    EXPECT_EQ(w.window().primaryButton()->text(), "Cancel");
    EXPECT_TRUE(w.window().isProgressStripVisible());
    EXPECT_FALSE(w.app->removeSelectedAction()->isEnabled());
    EXPECT_FALSE(w.app->clearAction()->isEnabled());

    apptest::pressCommandReturn(w.window());
    ASSERT_TRUE(modeltest::waitUntil([&] { return !w.model().isConverting(); }));
    gate->open();
    EXPECT_EQ(primary->text(), "Convert Images");
    EXPECT_TRUE(w.window().isProgressStripVisible()) << "the last batch's record stays";
    EXPECT_FALSE(w.app->checkForUpdatesAction()->isEnabled()) << "no update feed configured";

    w.model().setMediaSection(MediaSection::videos);
    EXPECT_EQ(w.app->clearAction()->text(), "Clear All Videos");
    EXPECT_EQ(w.app->previewAction()->text(), "Preview Video");
    EXPECT_FALSE(primary->isEnabled()) << "empty section";
    const auto callsBefore = w.world.backend->calls().size();
    apptest::pressCommandReturn(w.window());
    QTest::qWait(50);
    EXPECT_EQ(w.world.backend->calls().size(), callsBefore) << "a disabled command does nothing";
}

TEST(ContentView, TheErrorAlertShowsTheNewestMessageAndClearsOnlyWhatItShowed) {
    AppWorld w;
    w.model().setErrorMessage("First <b>problem</b>");
    QMessageBox* alert = w.window().errorAlert();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->text(), "PlumoxEdit needs attention");
    EXPECT_EQ(alert->informativeText(), "First <b>problem</b>");
    auto* informative = alert->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
    ASSERT_NE(informative, nullptr);
    EXPECT_EQ(informative->textFormat(), Qt::PlainText) << "outside text is never markup";
    auto* grant = alert->findChild<QPushButton*>(QStringLiteral("grantAccess"));
    ASSERT_NE(grant, nullptr);
    EXPECT_FALSE(grant->isVisibleTo(alert));

    w.model().setRequestedParentAccessURL(w.world.dir.path());
    w.model().setErrorMessage("Second");
    EXPECT_EQ(w.window().errorAlert(), alert) << "one alert, updated in place";
    EXPECT_EQ(alert->informativeText(), "Second");
    EXPECT_TRUE(grant->isVisibleTo(alert));

    alert->button(QMessageBox::Cancel) ? alert->button(QMessageBox::Cancel)->click()
                                       : alert->reject();
    ASSERT_TRUE(modeltest::waitUntil([&] { return !w.model().errorMessage().has_value(); }));
    EXPECT_TRUE(w.model().requestedParentAccessURL().has_value()) << "dismiss keeps the folder";

    // "Grant Access…" runs after the alert has cleared its own message, so a
    // message the grant writes (here: the wrong folder was chosen) shows anew.
    w.world.panel->answers.push_back(w.world.dir / "elsewhere");
    w.model().setErrorMessage("Third");
    QMessageBox* again = w.window().errorAlert();
    ASSERT_NE(again, nullptr);
    auto* grantAgain = again->findChild<QPushButton*>(QStringLiteral("grantAccess"));
    ASSERT_NE(grantAgain, nullptr);
    grantAgain->click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); // the closed alert goes
    ASSERT_EQ(w.world.panel->requests.size(), 1u) << "the grant asked for the folder";
    ASSERT_TRUE(w.model().errorMessage().has_value());
    EXPECT_NE(*w.model().errorMessage(), "Third");
    QMessageBox* shown = w.window().errorAlert();
    ASSERT_NE(shown, nullptr);
    EXPECT_TRUE(shown->isVisible());
    EXPECT_EQ(shown->informativeText().toStdString(), *w.model().errorMessage());
}

TEST(ContentView, FirstFrameAlertCountsTheItemsAndExportsOnlyWhenConfirmed) {
    AppWorld w;
    w.world.import->frameCount = 3;
    w.importImages({"anim.png", "pages.png"});
    w.model().startConversion(false);
    QMessageBox* alert = w.window().firstFrameAlert();
    ASSERT_NE(alert, nullptr);
    EXPECT_EQ(alert->text(), "Export only the first frame or page?");
    EXPECT_EQ(alert->informativeText(),
              "2 item(s) contain animation or multiple pages. PlumoxEdit never flattens these "
              "silently.");
    QPushButton* confirm = nullptr;
    for (QAbstractButton* button : alert->buttons()) {
        if (button->text() == "Export First Frame/Page") {
            confirm = static_cast<QPushButton*>(button);
        }
    }
    ASSERT_NE(confirm, nullptr);
    confirm->click();
    EXPECT_FALSE(w.model().shouldConfirmFirstFrameExport());
    ASSERT_TRUE(modeltest::waitUntil([&] { return w.world.backend->calls().size() == 2; }));
}
