// The trim window as the application opens it: from the Edit command, for
// the selected video, closed with the main window or with its video.
#include "Corvane/editors/TrimWindow.h"
#include "Corvane/editors/TrimWindowController.h"
#include "Corvane/editors/VideoPlayerController.h"
#include "Corvane/editors/trim/VideoTrimTimeline.h"
#include "Corvane/editors/trim/VideoTrimEditorView.h"
#include "Corvane/model/AppModel.h"
#include "Corvane/shell/ContentView.h"
#include "Corvane/shell/CorvaneApp.h"
#include "Corvane/shell/WindowCommands.h"
#include "tests/app/AppWorld.h"
#include "tests/ffshim/MediaFixtures.h"
#include "tests/support/FocusedKeys.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <cmath>
#include <gtest/gtest.h>

using namespace corvane;
using apptest::AppWorld;

namespace {

using apptest::videoAsset;

struct TrimWorld {
    AppWorld app;
    ImportedVideoAsset harbour = videoAsset(app.world.media("harbour.mp4"));
    ImportedVideoAsset quay = videoAsset(app.world.media("quay.mkv"));

    TrimWorld() {
        app.model().setMediaSection(MediaSection::videos);
        app.model().setVideoAssets({harbour, quay});
        app.window().show();
    }

    TrimWindowController& trim() { return app.app->trimWindow(); }
    QAction* edit() { return app.window().commands().edit(); }

    void editVideo(const ImportedVideoAsset& video) {
        app.model().setSelectedVideoIDs({video.id});
        ASSERT_TRUE(edit()->isEnabled());
        edit()->trigger();
    }

    VideoTrimEditorView* editor() {
        return trim().window() ? trim().window()->findChild<VideoTrimEditorView*>() : nullptr;
    }
};

void type(QLineEdit* field, const QString& text) {
    field->setFocus();
    field->selectAll();
    QTest::keyClicks(field, text);
}

} // namespace

TEST(TrimWindowApp, EditOpensTheSelectedVideoAndApplyStoresItsRangeAndCloses) {
    TrimWorld world;
    world.editVideo(world.harbour);
    ASSERT_NE(world.trim().window(), nullptr);
    EXPECT_EQ(world.trim().window()->windowTitle(), QStringLiteral("Trim — harbour.mp4"));
    EXPECT_FALSE(world.app.window().commands().primary()->isEnabled())
        << "exporting waits for the trim window to close";

    VideoTrimEditorView* editor = world.editor();
    ASSERT_NE(editor, nullptr);
    type(editor->startField(), QStringLiteral("2.5"));
    type(editor->endField(), QStringLiteral("0:12"));
    editor->applyButton()->click();

    EXPECT_EQ(world.app.model().trimRange(world.harbour), (VideoTrimRange{2.5, 12}));
    EXPECT_EQ(world.trim().window(), nullptr);
    EXPECT_FALSE(world.app.model().editingVideoID());
    EXPECT_TRUE(world.app.window().commands().primary()->isEnabled());
}

TEST(TrimWindowApp, CancelLeavesTheStoredRangeAndASecondEditReplacesTheWindow) {
    TrimWorld world;
    world.editVideo(world.harbour);
    type(world.editor()->startField(), QStringLiteral("5"));
    world.editVideo(world.quay);
    ASSERT_NE(world.trim().window(), nullptr);
    EXPECT_EQ(world.trim().assetID(), world.quay.id);
    EXPECT_EQ(world.app.model().editingVideoID(), world.quay.id);
    EXPECT_EQ(world.app.model().trimRange(world.harbour), (VideoTrimRange{0, 30}));

    world.editor()->cancelButton()->click();
    EXPECT_EQ(world.trim().window(), nullptr);
    EXPECT_FALSE(world.app.model().editingVideoID());
    EXPECT_EQ(world.app.model().trimRange(world.quay), (VideoTrimRange{0, 30}));
}

TEST(TrimWindowApp, TheWindowClosesWithItsVideoAndWithTheMainWindow) {
    TrimWorld world;
    world.editVideo(world.harbour);
    ASSERT_NE(world.trim().window(), nullptr);
    world.app.model().setVideoAssets({world.quay});
    EXPECT_EQ(world.trim().window(), nullptr);
    EXPECT_FALSE(world.app.model().editingVideoID());

    world.editVideo(world.quay);
    ASSERT_NE(world.trim().window(), nullptr);
    EXPECT_TRUE(world.app.window().close());
    EXPECT_EQ(world.trim().window(), nullptr);
}

// An import ending while the trim window is open: the user goes on typing
// in the main window, and nothing of it lands in the trim window.
TEST(TrimWindowApp, ALibraryChangeNeverRaisesTheWindowOrTakesTheKeyboard) {
    TrimWorld world;
    world.editVideo(world.harbour);
    TrimWindow* trim = world.trim().window();
    ASSERT_NE(trim, nullptr);
    const QString start = world.editor()->startField()->text();

    QLineEdit* field = nullptr;
    for (QLineEdit* candidate : world.app.window().findChildren<QLineEdit*>()) {
        if (candidate->isVisible() && candidate->isEnabled() && !candidate->isReadOnly()) {
            field = candidate;
            break;
        }
    }
    ASSERT_NE(field, nullptr);
    world.app.window().activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&world.app.window()));
    field->setFocus();
    field->clear();

    world.app.model().setVideoAssets({world.harbour, world.quay, videoAsset(world.app.world.media("pier.mp4"))});
    QApplication::processEvents();
    EXPECT_EQ(QApplication::activeWindow(), &world.app.window());
    EXPECT_EQ(QApplication::focusWidget(), field);
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("pier"));
    EXPECT_EQ(field->text(), QStringLiteral("pier"));
    EXPECT_EQ(world.editor()->startField()->text(), start);
    EXPECT_EQ(world.trim().window(), trim) << "the window stays open for its video";
}

// The keys a user reaches for in the trim window, sent to the widget with
// the keyboard focus: Space plays and pauses the player, Escape cancels.
TEST(TrimWindowApp, SpacePlaysAndPausesAndEscapeCancels) {
    TrimWorld world;
    const std::filesystem::path file = world.app.world.media("spaced.mp4");
    std::filesystem::copy_file(
        corvane::testing::cachedFFmpegOutput(
            "spaced.mp4", {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=4",
                           "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"}),
        file);
    const ImportedVideoAsset video =
        videoAsset(file, VideoDescriptor({160, 120}, 4, 25, 100'000, "H.264", true));
    world.app.model().setVideoAssets({video});
    world.editVideo(video);
    TrimWindow* window = world.trim().window();
    ASSERT_NE(window, nullptr);
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitFor([&] { return QApplication::activeWindow() == window; }));
    auto* player = world.editor()->findChild<VideoPlayerController*>();
    ASSERT_NE(player, nullptr);
    FFmpegPlaybackController& engine = *player->viewedEngine();
    ASSERT_TRUE(modeltest::waitUntil([&] { return !engine.isLoading() && !player->isSeeking(); }));
    const auto press = &testsupport::pressOnFocus;

    press(Qt::Key_Space);
    EXPECT_TRUE(engine.isPlaying());
    press(Qt::Key_Space);
    EXPECT_FALSE(engine.isPlaying());
    press(Qt::Key_Escape);
    EXPECT_EQ(world.trim().window(), nullptr);
    EXPECT_FALSE(world.app.model().editingVideoID());
}

// A real file: the player opens at the stored start, and typed times and the
// timeline move it; the timeline's playhead follows the player.
TEST(TrimWindowApp, ThePlayerFollowsTheTypedTimesOnARealFile) {
    for (const char* name : {"numbered.mp4", "numbered.mkv"}) {
        SCOPED_TRACE(name);
        TrimWorld world;
        const std::filesystem::path file = world.app.world.media(name);
        std::filesystem::copy_file(
            corvane::testing::cachedFFmpegOutput(
                name, {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=4", "-c:v",
                       "libx264", "-preset", "ultrafast", "-g", "25", "-pix_fmt", "yuv420p"}),
            file);
        const ImportedVideoAsset video =
            videoAsset(file, VideoDescriptor({160, 120}, 4, 25, 100'000, "H.264", true));
        world.app.model().setVideoAssets({video});
        world.app.model().setTrimRange(video.id, 1, 3);
        world.editVideo(video);
        VideoTrimEditorView* editor = world.editor();
        ASSERT_NE(editor, nullptr);
        auto* player = editor->findChild<VideoPlayerController*>();
        ASSERT_NE(player, nullptr);
        EXPECT_EQ(player->ffmpegPlayer() != nullptr, std::string(name).ends_with(".mkv"));
        EXPECT_EQ(editor->timeline()->playheadSeconds(), std::optional<double>(1))
            << "the playhead shows on opening, before the player moves";
        ASSERT_TRUE(modeltest::waitUntil([&] { return std::abs(player->currentSeconds() - 1) < 0.02; }))
            << player->currentSeconds();

        type(editor->startField(), QStringLiteral("2"));
        ASSERT_TRUE(modeltest::waitUntil([&] { return std::abs(player->currentSeconds() - 2) < 0.02; }))
            << player->currentSeconds();
        ASSERT_TRUE(modeltest::waitUntil([&] {
            const auto playhead = editor->timeline()->playheadSeconds();
            return playhead && std::abs(*playhead - 2) < 0.02;
        }));
        world.trim().closeWindow();
        EXPECT_FALSE(world.app.model().editingVideoID());
    }
}
