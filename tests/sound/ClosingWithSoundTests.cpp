// Closing the trim window and the preview sheet by every path while a video
// plays with sound, with a sound server running and with none. Tearing down
// a sound output may run the event loop; nothing may be deleted from inside
// it, and the application must quit cleanly afterwards.
#include "Corvane/editors/FFmpegVideoPlayerView.h"
#include "Corvane/editors/PlayerControlBar.h"
#include "Corvane/editors/TrimWindow.h"
#include "Corvane/editors/TrimWindowController.h"
#include "Corvane/editors/VideoPlayerController.h"
#include "Corvane/editors/VideoPlayerSurface.h"
#include "Corvane/editors/VideoPreviewView.h"
#include "Corvane/editors/trim/VideoTrimEditorView.h"
#include "Corvane/shell/SurfacePresenter.h"
#include "Corvane/shell/WindowCommands.h"
#include "NullSinkServer.h"
#include "tests/app/AppWorld.h"
#include "tests/ffshim/MediaFixtures.h"
#include "tests/playback/PlaybackFakes.h"

#include <QAction>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <cstdlib>
#include <gtest/gtest.h>
#include <stdexcept>

namespace corvane {
namespace {

using apptest::AppWorld;

constexpr int tries = 5;

std::filesystem::path soundClip(const std::string& name) {
    return testing::cachedFFmpegOutput(
        name, {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=3", "-f", "lavfi",
               "-i", "sine=frequency=440:sample_rate=48000:duration=3", "-c:v", "libx264",
               "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest"});
}

enum class Sound { server, none };

struct ClosingWorld {
    AppWorld app;
    std::vector<ImportedVideoAsset> videos;

    ClosingWorld() {
        for (const char* name : {"tone.mkv", "tone.mp4"}) {
            const std::filesystem::path file = app.world.media(name);
            std::filesystem::create_directories(file.parent_path());
            std::filesystem::copy_file(soundClip(name), file);
            videos.push_back(apptest::videoAsset(
                file, VideoDescriptor({160, 120}, 3, 25, 200'000, "H.264", true)));
        }
        app.model().setMediaSection(MediaSection::videos);
        app.model().setVideoAssets(videos);
        app.window().show();
    }

    TrimWindowController& trim() { return app.app->trimWindow(); }

    VideoTrimEditorView* editor() {
        return trim().window() ? trim().window()->findChild<VideoTrimEditorView*>() : nullptr;
    }

    // The open window's editor, for a closing path that clicks its buttons.
    VideoTrimEditorView& openEditor() {
        VideoTrimEditorView* view = editor();
        if (view == nullptr) {
            throw std::logic_error("the trim window is not open");
        }
        return *view;
    }

    void edit(const ImportedVideoAsset& video) {
        app.model().setSelectedVideoIDs({video.id});
        app.window().commands().edit()->trigger();
    }
};

// Plays from the player's surface as the user does, until sound has been
// flowing for a moment.
void play(VideoPlayerSurface& surface, FFmpegPlaybackController& engine) {
    ASSERT_NE(surface.playerView(), nullptr);
    ASSERT_TRUE(playbacktest::waitFor([&] { return !engine.isLoading(); }));
    const double from = engine.position();
    surface.playerView()->controlBar()->playPauseButton()->click();
    ASSERT_TRUE(playbacktest::waitFor([&] { return engine.position() > from + 0.2; }))
        << engine.position();
}

void playInTrimWindow(ClosingWorld& world) {
    VideoTrimEditorView* editor = world.editor();
    ASSERT_NE(editor, nullptr);
    auto* player = editor->findChild<VideoPlayerController*>();
    auto* surface = editor->findChild<VideoPlayerSurface*>();
    ASSERT_NE(player, nullptr);
    ASSERT_NE(surface, nullptr);
    play(*surface, *player->viewedEngine());
}

void pressEscape(QWidget& window) {
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    QTest::keyClick(&window, Qt::Key_Escape);
}

class ClosingWithSoundTest : public ::testing::TestWithParam<Sound> {
protected:
    void SetUp() override {
        if (GetParam() == Sound::none) {
            // Nothing answers here: the player plays silently. Every
            // player connects anew, so this holds after a test with the
            // server in the same process too.
            ::setenv("PULSE_SERVER", "unix:/nonexistent/plumox-no-server", 1);
            return;
        }
        server_ = &soundtest::sharedServer();
        if (!server_->isReady()) {
            GTEST_SKIP() << "no sound server could start here (pulseaudio and pactl are needed)";
        }
        // Someone listening keeps the sink working in short blocks, as a
        // sound card does (an idle null sink takes seconds-long ones).
        // It goes on listening until the next recording or the end of
        // the program.
        ASSERT_TRUE(server_->startRecording(8'000));
    }

    soundtest::NullSinkServer* server_ = nullptr;
};

TEST_P(ClosingWithSoundTest, TheTrimWindowClosesByEveryPathWhilePlaying) {
    struct Path {
        const char* name;
        std::function<void(ClosingWorld&)> close;
    };
    const Path paths[] = {
        {"Apply Trim", [](ClosingWorld& w) { w.openEditor().applyButton()->click(); }},
        {"Cancel", [](ClosingWorld& w) { w.openEditor().cancelButton()->click(); }},
        {"Escape", [](ClosingWorld& w) { pressEscape(*w.trim().window()); }},
        {"the window's close button", [](ClosingWorld& w) { w.trim().window()->close(); }},
        {"the main window closing",
         [](ClosingWorld& w) {
             w.app.window().close();
             w.app.window().show();
         }},
        {"its video removed from the library",
         [](ClosingWorld& w) {
             const platform::Uuid edited = *w.app.model().editingVideoID();
             std::vector<ImportedVideoAsset> others;
             std::copy_if(w.videos.begin(), w.videos.end(), std::back_inserter(others),
                          [&](const ImportedVideoAsset& v) { return v.id != edited; });
             w.app.model().setVideoAssets(others);
             w.app.model().setVideoAssets(w.videos);
         }},
    };
    {
        ClosingWorld world;
        for (const Path& path : paths) {
            for (int attempt = 0; attempt < tries; ++attempt) {
                SCOPED_TRACE(std::string(path.name) + ", try " + std::to_string(attempt + 1));
                world.edit(world.videos[static_cast<std::size_t>(attempt) % world.videos.size()]);
                ASSERT_NO_FATAL_FAILURE(playInTrimWindow(world));
                path.close(world);
                EXPECT_EQ(world.trim().window(), nullptr);
                EXPECT_FALSE(world.app.model().editingVideoID());
                // Whatever the close left for later runs now.
                playbacktest::spin(std::chrono::milliseconds(50));
            }
        }
        world.edit(world.videos.front());
        ASSERT_NO_FATAL_FAILURE(playInTrimWindow(world));
    } // quits with the trim window open and playing
}

TEST_P(ClosingWithSoundTest, ThePreviewSheetClosesByEveryPathWhilePlayingOrLoading) {
    struct Path {
        const char* name;
        bool playsFirst;
        std::function<void(VideoPreviewView&)> close;
    };
    const Path paths[] = {
        {"Done", true, [](VideoPreviewView& sheet) { sheet.doneButton()->click(); }},
        {"Escape", true, [](VideoPreviewView& sheet) { QTest::keyClick(&sheet, Qt::Key_Escape); }},
        {"closing while playing", true, [](VideoPreviewView& sheet) { sheet.close(); }},
        {"closing while loading", false, [](VideoPreviewView& sheet) { sheet.close(); }},
    };
    {
        ClosingWorld world;
        for (const Path& path : paths) {
            for (int attempt = 0; attempt < tries; ++attempt) {
                SCOPED_TRACE(std::string(path.name) + ", try " + std::to_string(attempt + 1));
                const ImportedVideoAsset& video =
                    world.videos[static_cast<std::size_t>(attempt) % world.videos.size()];
                world.app.model().setPreviewingVideoID(video.id);
                auto* sheet = qobject_cast<VideoPreviewView*>(
                    world.app.window().surfaces().sheet(QStringLiteral("videoPreview")));
                ASSERT_NE(sheet, nullptr);
                if (path.playsFirst) {
                    ASSERT_NO_FATAL_FAILURE(
                        play(*sheet->surface(), *sheet->controller().viewedEngine()));
                }
                path.close(*sheet);
                EXPECT_FALSE(world.app.model().previewingVideoID());
                playbacktest::spin(std::chrono::milliseconds(50));
            }
        }
        world.app.model().setPreviewingVideoID(world.videos.front().id);
    } // quits with the sheet open
}

INSTANTIATE_TEST_SUITE_P(Servers, ClosingWithSoundTest,
                         ::testing::Values(Sound::server, Sound::none),
                         [](const ::testing::TestParamInfo<Sound>& param) {
                             return param.param == Sound::server ? "WithASoundServer"
                                                                : "WithoutASoundServer";
                         });

} // namespace
} // namespace corvane
