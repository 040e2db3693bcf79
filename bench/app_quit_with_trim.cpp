// How long quitting takes, from the Quit command to the process gone, with
// the main window alone and with the trim window (or the preview sheet) open
// on a video: opened and left paused, playing, or played and paused twelve
// times 0.7 s apart; and during an export of three videos by re-encode (a
// short clip, a long HEVC MOV, another short clip), quit at several moments:
// while the first clip encodes, while the long video encodes, and as the
// long video's writing ends (its encoders drain, its index moves to the
// front, then the check and the tag merge run), at once and 0.25, 0.6 and
// 1.2 s later. An export round also says how many of the export's hidden
// files were left in the output folder (none may be).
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
// Usage: app_quit_with_trim [--rounds N] [--settle SECONDS] [--fixtures DIR]
//                           [--export-only] [--long SECONDS] [FILE...]
//   N rounds per scenario and file (default 5); SECONDS waited after the
//   player has loaded (default 2). Without FILE a 60-second 1080p H.264 + AAC
//   MP4 and the same in Matroska are made once with the ffmpeg tool and kept
//   in DIR (default $TMPDIR/plumox-quit-fixtures). The export's videos are
//   made there too: two 10-second 720p H.264 MP4 clips and a 720p HEVC + AAC
//   MOV of --long seconds (default 180; 600 is the ten minutes a user may
//   export), a 10-second encode repeated by stream copy. --export-only runs
//   the export scenarios alone. Build and run:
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
#include "CorvaneKit/core/OutputNaming.h"
#include "CorvaneKit/platform/foundation/MemoryRelease.h"
#include "CorvaneKit/qtcore/SuspendedSteps.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QTest>
#include <QTimer>
#include <algorithm>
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

const char* const scenarios[] = {"main",        "trim",    "trim-playing",
                                 "trim-paused", "preview", "preview-paused"};

// When an export round quits: the moment's name, the video exporting then
// (by library order) and its share written (the writing is 0.95 of a job,
// so 0.949 is its end), and the time waited after that.
struct ExportMoment {
    const char* name;
    std::size_t video;
    double share;
    int afterMillis;
};

const ExportMoment exportMoments[] = {
    {"export-first", 0, 0.2, 0},       {"export-long", 1, 0.3, 0},
    {"export-end", 1, 0.949, 0},       {"export-end+250", 1, 0.949, 250},
    {"export-end+600", 1, 0.949, 600}, {"export-end+1200", 1, 0.949, 1200},
};

const ExportMoment* exportMoment(const std::string& scenario) {
    for (const ExportMoment& moment : exportMoments) {
        if (scenario == moment.name) {
            return &moment;
        }
    }
    return nullptr;
}

Path workFolder(pid_t pid) {
    return std::filesystem::temp_directory_path() / ("plumox-quit-" + std::to_string(pid));
}

// The export's hidden files in the output folder.
int leftovers(const Path& folder) {
    int count = 0;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        if (entry.path().filename().string().starts_with(outputnaming::temporaryPrefix)) {
            ++count;
        }
    }
    return count;
}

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
bool open(CorvaneApp& application, const std::string& scenario, VideoPlayerController** player) {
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

// Starts the export of every video by H.264 re-encode and waits for the
// moment; false when the export ended or did not start first.
bool exportUntil(AppModel& model, const ExportMoment& moment) {
    VideoExportSettings settings = model.videoExportSettings();
    settings.mode = VideoExportMode::h264;
    model.setVideoExportSettings(settings);
    model.exportVideos();
    const platform::Uuid id = model.videoAssets().at(moment.video).id;
    if (!QTest::qWaitFor(
            [&] {
                return model.exportingVideoID() == id && model.videoJobProgress() >= moment.share;
            },
            30 * 60 * 1000)) {
        return false;
    }
    QTest::qWait(moment.afterMillis);
    return model.isExportingVideos();
}

// One round, as the program's main() runs: prints the stages.
int child(const std::string& scenario, const std::vector<Path>& files, double settle, int argc,
          char* argv[]) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    platform::keepLargeBlocksReturnable();
    QApplication app(argc, argv);
    // The parent removes it once this process is gone.
    const Path work = workFolder(::getpid());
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
        model.importVideos(files);
        if (!QTest::qWaitFor(
                [&] {
                    return !model.isImportingVideos() && model.videoAssets().size() == files.size();
                },
                60000)) {
            std::fprintf(stderr, "the videos did not import\n");
            return 1;
        }
        model.setSelectedVideoIDs({model.videoAssets().front().id});
        VideoPlayerController* player = nullptr;
        const ExportMoment* moment = exportMoment(scenario);
        if (moment && !exportUntil(model, *moment)) {
            std::fprintf(stderr, "the export ended before %s\n", scenario.c_str());
            return 1;
        }
        if (!moment && !open(*application, scenario, &player)) {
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
        if (!moment) {
            QTest::qWait(static_cast<int>(settle * 1000));
        }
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
    return code;
}

struct Round {
    std::map<std::string, double> stages;
    double gone = 0;
    int leftovers = 0;
};

// Runs one child and reads its stages; nothing when it failed.
std::optional<Round> runChild(const char* self, const std::string& scenario,
                              const std::vector<Path>& files, double settle) {
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0) {
        return std::nullopt;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
    std::vector<std::string> words{self, "--child", scenario, std::to_string(settle)};
    for (const Path& file : files) {
        words.push_back(file.string());
    }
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
    round.leftovers = leftovers(workFolder(pid) / "out");
    std::filesystem::remove_all(workFolder(pid));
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
    int left = 0;
    for (const Round& round : rounds) {
        left += round.leftovers;
    }
    std::printf("  %-15s quit to gone: median %6.0f ms, max %6.0f ms  (event loop %4.0f, "
                "objects %4.0f, suspended steps %4.0f, exit %4.0f: medians), hidden files "
                "left %d\n",
                scenario.c_str(), bench::median(total),
                *std::max_element(total.begin(), total.end()),
                bench::median(stageMillis("quit", "loop-ended")),
                bench::median(stageMillis("loop-ended", "objects-gone")),
                bench::median(stageMillis("objects-gone", "steps-finished")),
                bench::median(stageMillis("steps-finished", "gone")), left);
    for (const Round& round : rounds) {
        std::printf("    %.0f", (round.gone - round.stages.at("quit")) * 1000);
    }
    std::printf(" ms\n");
}

// The export's three videos, made once in `fixtures`; empty when ffmpeg fails.
std::vector<Path> exportFixtures(const Path& fixtures, int longSeconds) {
    const auto clip = [&](const char* name, const char* pattern) {
        return bench::cachedFFmpegOutput(
            fixtures, name,
            {"-f", "lavfi", "-i", std::string(pattern) + "=size=1280x720:rate=30:duration=10", "-f",
             "lavfi", "-i", "sine=frequency=330:sample_rate=48000:duration=10", "-c:v", "libx264",
             "-preset", "veryfast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest", "-f",
             "mp4"});
    };
    const Path piece = bench::cachedFFmpegOutput(
        fixtures, "hevc720-10s.mov",
        {"-f",           "lavfi",
         "-i",           "testsrc2=size=1280x720:rate=30:duration=10",
         "-f",           "lavfi",
         "-i",           "sine=frequency=440:sample_rate=48000:duration=10",
         "-c:v",         "libx265",
         "-x265-params", "log-level=error",
         "-preset",      "ultrafast",
         "-tag:v",       "hvc1",
         "-pix_fmt",     "yuv420p",
         "-c:a",         "aac",
         "-shortest",    "-f",
         "mov"});
    if (piece.empty()) {
        return {};
    }
    const std::string repeats = std::to_string(std::max(1, longSeconds / 10) - 1);
    const Path longVideo =
        bench::cachedFFmpegOutput(fixtures, "hevc720-" + std::to_string(longSeconds) + "s.mov",
                                  {"-stream_loop", repeats, "-i", piece.string(), "-c", "copy",
                                   "-tag:v", "hvc1", "-f", "mov"});
    std::vector<Path> files{clip("first-10s.mp4", "testsrc2"), longVideo,
                            clip("last-10s.mp4", "smptebars")};
    if (std::any_of(files.begin(), files.end(), [](const Path& file) { return file.empty(); })) {
        return {};
    }
    return files;
}

} // namespace

int main(int argc, char* argv[]) {
    if (argc >= 5 && std::string(argv[1]) == "--child") {
        return child(argv[2], std::vector<Path>(argv + 4, argv + argc), std::atof(argv[3]), argc,
                     argv);
    }
    int rounds = 5;
    double settle = 2;
    int longSeconds = 180;
    bool exportOnly = false;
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
        } else if (word == "--long" && i + 1 < argc) {
            longSeconds = std::max(10, std::atoi(argv[++i]));
        } else if (word == "--export-only") {
            exportOnly = true;
        } else {
            files.emplace_back(std::filesystem::absolute(word));
        }
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    std::filesystem::create_directories(fixtures);
    const std::vector<Path> exported = exportFixtures(fixtures, longSeconds);
    if (exported.empty()) {
        std::fprintf(stderr, "cannot make the export's videos (is ffmpeg installed?)\n");
        return 1;
    }
    if (files.empty() && !exportOnly) {
        std::filesystem::create_directories(fixtures);
        for (const auto& [name, format] :
             {std::pair{"clip1080-60s.mp4", "mp4"}, std::pair{"clip1080-60s.mkv", "matroska"}}) {
            files.push_back(bench::cachedFFmpegOutput(
                fixtures, name,
                {"-f",   "lavfi",   "-i",        "testsrc2=size=1920x1080:rate=30:duration=60",
                 "-f",   "lavfi",   "-i",        "sine=frequency=440:sample_rate=48000:duration=60",
                 "-c:v", "libx264", "-preset",   "veryfast",
                 "-g",   "60",      "-pix_fmt",  "yuv420p",
                 "-c:a", "aac",     "-shortest", "-f",
                 format}));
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
                if (auto result = runChild(resolved, scenario, {file}, settle)) {
                    done.push_back(std::move(*result));
                }
            }
            report(scenario, done);
        }
    }
    std::printf("export by H.264 re-encode of %s, %s (%d s), %s; %d rounds\n",
                exported[0].filename().c_str(), exported[1].filename().c_str(), longSeconds,
                exported[2].filename().c_str(), rounds);
    for (const ExportMoment& moment : exportMoments) {
        std::vector<Round> done;
        for (int round = 0; round < rounds; ++round) {
            if (auto result = runChild(resolved, moment.name, exported, settle)) {
                done.push_back(std::move(*result));
            }
        }
        report(moment.name, done);
    }
    return 0;
}
