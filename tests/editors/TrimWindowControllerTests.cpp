/*
 * Tests where saved trim-window frames are placed again, and how TrimWindowController opens,
 * replaces and closes the trim window for the app model's edited video. The placement table calls
 * placeRestoredFrame directly with made-up screens. The fixture gives the controller a settings
 * file and a content factory whose button runs the close callback, so a close can come from the
 * window or from its content. Each close has to clear the edited video and save the frame, and the
 * next open restores that frame.
 */
#include "Corvane/editors/TrimWindow.h"
#include "Corvane/editors/TrimWindowController.h"
#include "Corvane/editors/WindowPlacement.h"
#include "Corvane/platform/UserDefaults.h"
#include "tests/shell/ShellWorld.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QWindow>
#include <gtest/gtest.h>

namespace corvane {
namespace {

using shelltest::ShellWorld;

// Window placement as a table: the frame a saved one comes back as.
TEST(WindowPlacementTest, RestoredFramesGrowToTheMinimumAndComeBackOnAScreen) {
    // At the 760×560 minimum: "mostly on the second screen" spans x 1700–2500, so its centre at
    // 2100 lies on the right screen and the frame moves to x 1920. "Unplugged" moves x 2000 back
    // to 1920 − 800 = 1120. "Hanging off" ends at 2300×1500, so it moves to 1120×480.
    const QSize minimum(760, 560);
    const QRect primary(0, 0, 1920, 1080);
    const QRect right(1920, 0, 1280, 1024);
    struct Case {
        const char* name;
        QRect saved;
        std::vector<QRect> screens;
        QRect expected;
    };
    const Case cases[] = {
        {"fits as it is", {100, 80, 900, 700}, {primary}, {100, 80, 900, 700}},
        {"grown, origin kept", {100, 80, 400, 300}, {primary}, {100, 80, 760, 560}},
        {"on the second screen", {2000, 100, 800, 600}, {primary, right}, {2000, 100, 800, 600}},
        {"mostly on the second screen: placed by its centre", {1700, 100, 800, 600},
         {primary, right}, {1920, 100, 800, 600}},
        {"screen unplugged: back on the primary", {2000, 100, 800, 600}, {primary},
         {1120, 100, 800, 600}},
        {"far off every screen", {-5000, -4000, 800, 600}, {primary, right}, {0, 0, 800, 600}},
        {"hanging off the bottom right", {1500, 900, 800, 600}, {primary}, {1120, 480, 800, 600}},
        {"larger than the screen: capped", {0, 0, 4000, 3000}, {primary}, {0, 0, 1920, 1080}},
        {"screen smaller than the minimum keeps the minimum", {0, 0, 800, 600},
         {QRect(0, 0, 640, 480)}, {0, 0, 760, 560}},
        {"no screens known", {10, 10, 100, 100}, {}, {10, 10, 760, 560}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(placeRestoredFrame(c.saved, minimum, c.screens), c.expected);
    }
}

class TrimWindowControllerTest : public ::testing::Test {
protected:
    // The factory labels the button with the video's relative path, so a click closes the window
    // through its content; built records every window it was asked to build.
    TrimWindowControllerTest() {
        model.setVideoAssets({first, second});
        defaults = std::make_shared<platform::UserDefaults>(world.dir / "trim.conf");
        controller = std::make_unique<TrimWindowController>(
            defaults, [this](AppModel&, const ImportedVideoAsset& video, std::function<void()> close) {
                auto* content = new QPushButton(QString::fromStdString(video.relativePath));
                content->setObjectName(QStringLiteral("content"));
                QObject::connect(content, &QPushButton::clicked, content,
                                 [close = std::move(close)] { close(); });
                built.push_back(video.id);
                return content;
            });
    }

    // The controller reads the edited video from the model, so show() must come after the model
    // has changed.
    void edit(const std::optional<platform::Uuid>& id) {
        model.setEditingVideoID(id);
        controller->show(model);
    }

    // Reads the frame saved under "TrimWindow", or an empty rectangle if none is saved.
    QRect savedFrame() const {
        const auto stored = defaults->dictionary(QStringLiteral("TrimWindow"));
        if (!stored) {
            return {};
        }
        return {stored->value("x").toInt(), stored->value("y").toInt(),
                stored->value("width").toInt(), stored->value("height").toInt()};
    }

    ShellWorld world;
    AppModel& model = *world.model;
    ImportedVideoAsset first = ShellWorld::video("harbour.mkv");
    // The "[*]" in this name is there to check that it reaches the window title unchanged.
    ImportedVideoAsset second = ShellWorld::video("quay [*] night.mp4");
    std::shared_ptr<platform::UserDefaults> defaults;
    std::vector<platform::Uuid> built;
    std::unique_ptr<TrimWindowController> controller;
};

TEST_F(TrimWindowControllerTest, OpensRaisesReplacesAndClosesWithTheEditedVideo) {
    edit(first.id);
    TrimWindow* window = controller->window();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->isWindow());
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Trim — harbour.mkv"));
    EXPECT_EQ(window->minimumSize(), QSize(760, 560));
    EXPECT_GE(window->width(), 760);
    EXPECT_GE(window->height(), 560);
    EXPECT_EQ(controller->assetID(), first.id);

    // The same video again only raises the window already open.
    controller->show(model);
    EXPECT_EQ(controller->window(), window);
    // Still one content built: showing the same video again raises the open window and does not
    // build another.
    EXPECT_EQ(built.size(), 1u);

    // Another video replaces the window without clearing the edited video.
    edit(second.id);
    ASSERT_NE(controller->window(), nullptr);
    EXPECT_NE(controller->window(), window);
    EXPECT_EQ(controller->assetID(), second.id);
    EXPECT_EQ(model.editingVideoID(), second.id);
    // What the window system shows: Qt's "[*]" placeholder must not eat
    // those characters of a file name.
    ASSERT_NE(controller->window()->windowHandle(), nullptr);
    // The native window's title is checked, since that is where Qt would otherwise treat "[*]" as
    // its modified-state marker.
    EXPECT_EQ(controller->window()->windowHandle()->title(),
              QStringLiteral("Trim — quay [*] night.mp4"));

    // No edited video closes it.
    edit(std::nullopt);
    EXPECT_EQ(controller->window(), nullptr);
    EXPECT_FALSE(controller->assetID());
    // Lets the closed window's deferred deletion run before the fixture is torn down.
    QApplication::processEvents();
}

TEST_F(TrimWindowControllerTest, ClosingTheWindowByAnyMeansClearsTheEditedVideo) {
    edit(first.id);
    ASSERT_TRUE(controller->window()->close());
    EXPECT_FALSE(model.editingVideoID());
    EXPECT_EQ(controller->window(), nullptr);

    // The content's own close action (a button inside the window).
    edit(second.id);
    auto* content = controller->window()->findChild<QPushButton*>(QStringLiteral("content"));
    ASSERT_NE(content, nullptr);
    QTest::mouseClick(content, Qt::LeftButton);
    EXPECT_FALSE(model.editingVideoID());
    EXPECT_EQ(controller->window(), nullptr);
    // The content is deleted once control is back in the event loop.
    QPointer<QPushButton> gone(content);
    QTest::qWait(1);
    QApplication::processEvents();
    EXPECT_TRUE(gone.isNull());
}

TEST_F(TrimWindowControllerTest, ACloseOfAnotherWindowLeavesTheControllerAlone) {
    // The window replaced by another video's window still exists until the
    // next turn of the event loop; a close notice from it is not the open
    // window's.
    edit(first.id);
    TrimWindow* replaced = controller->window();
    edit(second.id);
    ASSERT_NE(controller->window(), replaced);
    // Sends the old window's closing signal by hand; the edited video and the open window must
    // both stay as they are.
    Q_EMIT replaced->closing();
    EXPECT_EQ(model.editingVideoID(), second.id);
    EXPECT_NE(controller->window(), nullptr);
    EXPECT_EQ(controller->assetID(), second.id);
}

TEST_F(TrimWindowControllerTest, RemembersItsFrameAndRestoresItGrownAndOnScreen) {
    edit(first.id);
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // Offsets from the available area keep the frame on whatever screen the test runs on, and
    // 770×570 is just above the minimum.
    controller->window()->setGeometry(area.x() + 5, area.y() + 6, 770, 570);
    QApplication::processEvents();
    // The frame is saved when the controller closes the window.
    controller->closeWindow();
    EXPECT_EQ(savedFrame(), QRect(area.x() + 5, area.y() + 6, 770, 570));

    edit(first.id);
    EXPECT_EQ(controller->window()->geometry(), QRect(area.x() + 5, area.y() + 6, 770, 570));
    controller->closeWindow();

    // A frame saved smaller than the minimum grows, keeping its origin.
    defaults->setDictionary(QStringLiteral("TrimWindow"),
                            {{"x", area.x() + 4}, {"y", area.y() + 3}, {"width", 300}, {"height", 200}});
    edit(second.id);
    EXPECT_EQ(controller->window()->geometry().topLeft(), QPoint(area.x() + 4, area.y() + 3));
    EXPECT_EQ(controller->window()->geometry().size(), QSize(760, 560));
    controller->closeWindow();

    // A frame on a screen that is gone comes back onto the primary one.
    defaults->setDictionary(QStringLiteral("TrimWindow"),
                            {{"x", 40000}, {"y", 30000}, {"width", 760}, {"height", 560}});
    edit(first.id);
    EXPECT_TRUE(area.contains(controller->window()->geometry()))
        << controller->window()->geometry().x() << "," << controller->window()->geometry().y();
    controller->closeWindow();
}

// With nothing saved, the window still opens at least at the minimum size and overlaps the primary
// screen's available area.
TEST_F(TrimWindowControllerTest, WithoutASavedFrameOpensAtLeastAtTheMinimumOnScreen) {
    edit(first.id);
    const QRect frame = controller->window()->geometry();
    EXPECT_GE(frame.width(), 760);
    EXPECT_GE(frame.height(), 560);
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_TRUE(area.intersects(frame));
    controller->closeWindow();
}

} // namespace
} // namespace corvane
