// How long quitting takes, from the Quit command to the process gone, with
// the main window alone and with the trim window (or the preview sheet) open
// on a video: opened and left paused, playing, or played and paused twelve
// times 0.7 s apart.
//
// Each round is a program of its own: this bench starts itself with
// --child, and the child runs what the program's main() runs (the real
// model and window, offscreen unless QT_QPA_PLATFORM says otherwise, sound
// to the default device): it imports the video, opens what the scenario
// names, waits until the player has loaded and the window has settled, and
// then triggers the File menu's Quit, the action Ctrl+Q fires. It reports
// when it did so and when each stage of the way out ended (the event loop,
// the application's objects, the suspended steps); the parent takes the
// moment the child is gone. Both read the system's monotonic clock.
//
// Usage: app_quit_with_trim [--rounds N] [--settle SECONDS] [--fixtures DIR] [FILE...]
//   N rounds per scenario and file (default 5); SECONDS waited after the
//   player has loaded (default 2). Without FILE a 60-second 1080p H.264 + AAC
//   MP4 and the same in Matroska are made once with the ffmpeg tool and kept
//   in DIR (default $TMPDIR/plumox-quit-fixtures). Build and run:
//   cmake --preset release && cmake --build --preset release --target app_quit_with_trim
//   build/release/bench/app_quit_with_trim
// With a sound server and a display, as a user has them:
//   DISPLAY=:N QT_QPA_PLATFORM=xcb PULSE_SERVER=... build/release/bench/app_quit_with_trim
#include "BenchApp.h"
#include "BenchSupport.h"
#include "Corvane/editors/TrimWindow.h"
#include "Corvane/editors/TrimWindowController.h"
#include "Corvane/editors/VideoPlayerController.h"
#include "Corvane/editors/VideoPreviewView.h"
#include "Corvane/model/AppModel.h"
#include "Corvane/shell/ContentView.h"
#include "Corvane/shell/CorvaneApp.h"
#include "CorvaneKit/platform/foundation/MemoryRelease.h"
#include "CorvaneKit/qtcore/SuspendedSteps.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace corvane;

namespace {

using Path = std::filesystem::path;

const char* const scenarios[] = {"main", "trim", "trim-playing", "trim-paused", "preview", "preview-paused"};

double nowSeconds() {
    return std::chrono::duration<double>(bench::Clock::now().time_since_epoch()).count();
}

// A stage of the child's way out, on the monotonic clock.
void mark(const char* stage) {
    std::printf("%s %.6f\n", stage, nowSeconds());
    std::fflush(stdout);
}

QAction* quitAction(ContentView& window) {
    for (QAction* menu : window.menuBar()->actions()) {
        if (!menu->menu()) {
            continue;
        }
        for (QAction* action : menu->menu()->actions()) {
            if (action->text() == QStringLiteral("Quit")) {
                return action;
            }
        }
    }
    return nullptr;
}

// Opens what the scenario names and returns the player it plays in (none
// with the main window alone), or reports false when it did not open.
bool open(CorvaneApp& application, const std::string& scenario,
          VideoPlayerController** player) {
    AppModel& model = application.model();
    if (scenario == "main") {
        return true;
    }
    if (scenario.starts_with("preview")) {
        model.previewSelectedVideo();
        VideoPreviewView* sheet = nullptr;
        if (!QTest::qWaitFor(
                [&] { return (sheet = application.window().findChild<VideoPreviewView*>()); },
                5000)) {
            return false;
        }
        *player = &sheet->controller();
        return true;
    }
    model.editSelectedVideo();
    return QTest::qWaitFor(
        [&] {
            QWidget* trim = application.trimWindow().window();
            *player = trim ? trim->findChild<VideoPlayerController*>() : nullptr;
            return *player != nullptr;
        },
        5000);
}

// One round, as the program's main() runs: prints the stages.
int child(const std::string& scenario, const Path& file, double settle, int argc, char* argv[]) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    platform::keepLargeBlocksReturnable();
    QApplication app(argc, argv);
    const Path work =
        std::filesystem::temp_directory_path() / ("plumox-quit-" + std::to_string(::getpid()));
    std::filesystem::create_directories(work / "out");
    std::filesystem::create_directories(work / "state");
    int code = 0;
    {
        const auto application = bench::makeBenchApp(work / "state", work / "out");
        AppModel& model = application->model();
        QObject::connect(&application->window(), &ContentView::closed, &app, &QApplication::quit,
                         Qt::QueuedConnection);
        application->window().resize(1280, 800);
        application->window().show();
        model.setMediaSection(MediaSection::videos);
        model.importVideos({file});
        if (!QTest::qWaitFor(
                [&] { return !model.isImportingVideos() && model.videoAssets().size() == 1; },
                60000)) {
            std::fprintf(stderr, "the video did not import\n");
            return 1;
        }
        model.setSelectedVideoIDs({model.videoAssets().front().id});
        VideoPlayerController* player = nullptr;
        if (!open(*application, scenario, &player)) {
            std::fprintf(stderr, "%s did not open\n", scenario.c_str());
            return 1;
        }
        if (player && !QTest::qWaitFor(
                          [&] {
                              const FFmpegPlaybackController* engine = player->viewedEngine();
                              return engine && !engine->isLoading() && !player->isSeeking();
                          },
                          20000)) {
            std::fprintf(stderr, "the player did not load\n");
            return 1;
        }
        if (player && scenario == "trim-playing") {
            player->viewedEngine()->togglePlayPause();
        }
        if (player && scenario.ends_with("-paused")) {
            for (int toggle = 0; toggle < 12; ++toggle) {
                player->viewedEngine()->togglePlayPause();
                QTest::qWait(700);
            }
        }
        QTest::qWait(static_cast<int>(settle * 1000));
        QAction* quit = quitAction(application->window());
        if (!quit) {
            std::fprintf(stderr, "no Quit in the menus\n");
            return 1;
        }
        QTimer::singleShot(0, quit, [quit] {
            mark("quit");
            quit->trigger();
        });
        code = QApplication::exec();
        mark("loop-ended");
    }
    mark("objects-gone");
    finishSuspendedSteps(std::chrono::milliseconds(50), quittingStepsLimit);
    mark("steps-finished");
    std::filesystem::remove_all(work);
    return code;
}

struct Round {
    std::map<std::string, double> stages;
    double gone = 0;
};

// Runs one child and reads its stages; nothing when it failed.
std::optional<Round> runChild(const char* self, const std::string& scenario, const Path& file,
                              double settle) {
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0) {
        return std::nullopt;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
    std::vector<std::string> words{self, "--child", scenario, file.string(),
                                   std::to_string(settle)};
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, self, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeEnds[1]);
    if (spawned != 0) {
        ::close(pipeEnds[0]);
        return std::nullopt;
    }
    Round round;
    FILE* lines = ::fdopen(pipeEnds[0], "r");
    char line[256];
    while (std::fgets(line, sizeof line, lines)) {
        char stage[64];
        double at = 0;
        if (std::sscanf(line, "%63s %lf", stage, &at) == 2) {
            round.stages[stage] = at;
        }
    }
    std::fclose(lines);
    int status = 0;
    ::waitpid(pid, &status, 0);
    round.gone = nowSeconds();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !round.stages.contains("quit")) {
        return std::nullopt;
    }
    return round;
}

void report(const std::string& scenario, const std::vector<Round>& rounds) {
    if (rounds.empty()) {
        std::printf("  %-13s failed\n", scenario.c_str());
        return;
    }
    const auto stageMillis = [&](const char* from, const char* to) {
        std::vector<double> values;
        for (const Round& round : rounds) {
            const double end = std::strcmp(to, "gone") == 0 ? round.gone : round.stages.at(to);
            values.push_back((end - round.stages.at(from)) * 1000);
        }
        return values;
    };
    const std::vector<double> total = stageMillis("quit", "gone");
    std::printf("  %-13s quit to gone: median %6.0f ms, max %6.0f ms  (event loop %4.0f, "
                "objects %4.0f, suspended steps %4.0f, exit %4.0f: medians)\n",
                scenario.c_str(), bench::median(total),
                *std::max_element(total.begin(), total.end()),
                bench::median(stageMillis("quit", "loop-ended")),
                bench::median(stageMillis("loop-ended", "objects-gone")),
                bench::median(stageMillis("objects-gone", "steps-finished")),
                bench::median(stageMillis("steps-finished", "gone")));
}

} // namespace

int main(int argc, char* argv[]) {
    if (argc == 5 && std::string(argv[1]) == "--child") {
        return child(argv[2], argv[3], std::atof(argv[4]), argc, argv);
    }
    int rounds = 5;
    double settle = 2;
    Path fixtures = std::filesystem::temp_directory_path() / "plumox-quit-fixtures";
    std::vector<Path> files;
    for (int i = 1; i < argc; ++i) {
        const std::string word = argv[i];
        if (word == "--rounds" && i + 1 < argc) {
            rounds = std::max(1, std::atoi(argv[++i]));
        } else if (word == "--settle" && i + 1 < argc) {
            settle = std::max(0.0, std::atof(argv[++i]));
        } else if (word == "--fixtures" && i + 1 < argc) {
            fixtures = argv[++i];
        } else {
            files.emplace_back(std::filesystem::absolute(word));
        }
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (files.empty()) {
        std::filesystem::create_directories(fixtures);
        for (const auto& [name, format] : {std::pair{"clip1080-60s.mp4", "mp4"},
                                           std::pair{"clip1080-60s.mkv", "matroska"}}) {
            files.push_back(bench::cachedFFmpegOutput(
                fixtures, name,
                {"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30:duration=60", "-f",
                 "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=60", "-c:v",
                 "libx264", "-preset", "veryfast", "-g", "60", "-pix_fmt", "yuv420p", "-c:a",
                 "aac", "-shortest", "-f", format}));
            if (files.back().empty()) {
                std::fprintf(stderr, "cannot make the fixtures (is ffmpeg installed?)\n");
                return 1;
            }
        }
    }
    const char* self = "/proc/self/exe";
    char resolved[4096];
    const ssize_t length = ::readlink(self, resolved, sizeof resolved - 1);
    if (length <= 0) {
        return 1;
    }
    resolved[length] = '\0';
    for (const Path& file : files) {
        std::printf("%s, %d rounds, quitting %.1f s after the player loaded\n", file.c_str(),
                    rounds, settle);
        for (const char* scenario : scenarios) {
            std::vector<Round> done;
            for (int round = 0; round < rounds; ++round) {
                if (auto result = runChild(resolved, scenario, file, settle)) {
                    done.push_back(std::move(*result));
                }
            }
            report(scenario, done);
        }
    }
    return 0;
}
