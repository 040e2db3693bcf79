// Plays a video through the player's real Qt renderers (the painted picture
// view in a window, sound to the default device or silently) and reports
// how presentation went: frames late after the first second, mean lateness,
// CPU per frame, the picture-to-sound offset while sound is heard, memory
// over the run and over a storm of seeks, and how long the first picture
// took after opening.
//
// Usage: app_player_1080p FILE [SECONDS] [SEEKS]
// Make a file:  ffmpeg -f lavfi -i testsrc2=size=1920x1080:rate=30:duration=70
//   -f lavfi -i sine=frequency=440:duration=70 -c:v libx264 -c:a aac clip1080.mkv
// Two cores, on a virtual display, sound to a server if one runs:
//   DISPLAY=:97 QT_QPA_PLATFORM=xcb taskset -c 0,1 app_player_1080p clip1080.mkv 60 200
#include "Corvane/platform/player/PlayerOutputs.h"
#include "Corvane/platform/player/PlayerPictureView.h"
#include "CorvaneKit/video/VideoInspector.h"
#include "CorvaneKit/video/playback/FFmpegPlaybackController.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace {

using corvane::FFmpegPlaybackController;
using corvane::VideoTrimRange;

// Sums user and system time for the whole process, so decoder and audio threads count too, unlike
// the per-thread clock.
double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Resident memory in MiB, from /proc.
double residentMiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            // The text after "VmRSS:" is kB with leading spaces, which atof skips; dividing by
            // 1024 gives MiB. Returns 0 if no such line is found.
            return std::atof(line.c_str() + 6) / 1024.0;
        }
    }
    return 0;
}

// Runs the Qt event loop in 1 ms slices until `done` holds, checking it first so a condition
// already true returns at once. Returns false once `timeoutMs` has passed.
bool runUntil(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer elapsed;
    elapsed.start();
    while (!done()) {
        if (elapsed.elapsed() > timeoutMs) {
            return false;
        }
        // A nested loop quit by a 1 ms timer lets signals, timers and repaints be delivered
        // between checks.
        QEventLoop loop;
        QTimer::singleShot(1, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return true;
}

} // namespace

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: app_player_1080p FILE [SECONDS] [SEEKS]\n");
        return 2;
    }
    const std::filesystem::path file = argv[1];
    const double seconds = argc > 2 ? std::atof(argv[2]) : 60;
    const int seeks = argc > 3 ? std::atoi(argv[3]) : 200;

    const corvane::VideoDescriptor descriptor = corvane::VideoInspector::inspect(file, {});
    const double duration = descriptor.durationSeconds();
    const corvane::platform::PlayerOutputs outputs = corvane::platform::PlayerOutputs::make();
    corvane::platform::PlayerPictureView view(*outputs.video);
    view.resize(1280, 720);
    view.show();
    // A condition that never holds just runs the event loop for 200 ms, so the window is up before
    // the opening clock starts.
    runUntil([] { return false; }, 200);

    QElapsedTimer opening;
    opening.start();
    // Matroska files are read through the ffmpeg opener, all others through the media-engine
    // opener.
    FFmpegPlaybackController playback(file, duration, {0, duration}, outputs.forPlayback(),
                                      corvane::VideoInspector::isMatroska(file)
                                          ? corvane::ffmpegPlaybackReaderOpener()
                                          : corvane::mediaEnginePlaybackReaderOpener());
    playback.load({0, duration}, 0);
    playback.activate();
    // Waits up to 10 s for the first non-null picture; on failure prints the controller's error,
    // or an empty string if it has none.
    if (!runUntil([&] { return !outputs.video->currentPicture().isNull(); }, 10000)) {
        std::fprintf(stderr, "no picture: %s\n", playback.errorMessage().value_or("").c_str());
        return 1;
    }
    std::printf("first picture after opening: %lld ms\n",
                static_cast<long long>(opening.elapsed()));
    runUntil([&] { return !playback.isLoading(); }, 10000);

    // Picture-to-sound offset at each new picture while sound is heard.
    std::vector<double> offsets;
    // On each new picture, while the audio output reports a heard time, records picture time minus
    // heard time. A positive value means the picture's timestamp is later than the sound being
    // heard.
    QObject::connect(outputs.video.get(), &corvane::platform::PlayerVideoOutput::pictureChanged,
                     [&] {
                         if (const auto heard = outputs.audio->heardSeconds()) {
                             offsets.push_back(outputs.video->currentPictureTime() - *heard);
                         }
                     });

    const double rssStart = residentMiB();
    double rssLow = rssStart;
    double rssHigh = rssStart;
    playback.togglePlayPause();
    QElapsedTimer playing;
    playing.start();
    // The first second is not counted: `settled` and `cpuStart` are taken after it, and later
    // figures subtract them.
    runUntil([&] { return playing.elapsed() >= 1000; }, 2000);
    const auto settled = outputs.video->statistics();
    const double cpuStart = cpuSeconds();
    // Samples memory on every slice. Stops after `seconds` of play, or earlier if playback stops,
    // with 5 s of grace on the timeout.
    runUntil(
        [&] {
            const double rss = residentMiB();
            rssLow = std::min(rssLow, rss);
            rssHigh = std::max(rssHigh, rss);
            return playing.elapsed() >= seconds * 1000 || !playback.isPlaying();
        },
        static_cast<int>(seconds * 1000 + 5000));
    const double cpu = cpuSeconds() - cpuStart;
    const auto done = outputs.video->statistics();
    const auto presented = done.presented - settled.presented;
    std::printf("played %.1f s, sound %s\n", playing.elapsed() / 1000.0,
                outputs.audio->isAudible() ? "to the device" : "silent");
    std::printf("after the first second: %lld frames shown, %lld late, %lld skipped, "
                "mean lateness %.2f ms\n",
                static_cast<long long>(presented), static_cast<long long>(done.late - settled.late),
                static_cast<long long>(done.skipped - settled.skipped),
                presented > 0 ? (done.totalLateness - settled.totalLateness) / presented * 1000
                              : 0.0);
    std::printf("CPU per frame: %.2f ms (%.0f%% of one core)\n",
                presented > 0 ? cpu / presented * 1000 : 0.0,
                cpu / (playing.elapsed() / 1000.0 - 1) * 100);
    if (!offsets.empty()) {
        double sum = 0;
        double worst = 0;
        for (double offset : offsets) {
            sum += offset;
            worst = std::max(worst, std::abs(offset));
        }
        // Mean offsets of the first and last tenth of samples show drift over the run. With fewer
        // than ten samples `tail` is 0 and both print 0.
        const std::size_t tail = offsets.size() / 10;
        double early = 0;
        double late = 0;
        for (std::size_t i = 0; i < tail; ++i) {
            early += offsets[i];
            late += offsets[offsets.size() - 1 - i];
        }
        std::printf("picture - sound: mean %.1f ms, worst %.1f ms, first tenth %.1f ms, "
                    "last tenth %.1f ms\n",
                    sum / offsets.size() * 1000, worst * 1000,
                    tail ? early / tail * 1000 : 0.0, tail ? late / tail * 1000 : 0.0);
    }
    std::printf("memory while playing: %.0f MiB at start, %.0f..%.0f MiB\n", rssStart, rssLow,
                rssHigh);

    playback.pause();
    // A fixed seed gives the same seek positions on every run, so runs can be compared.
    std::mt19937 random(42);
    std::uniform_real_distribution<double> where(0, duration);
    const double seekStart = residentMiB();
    double seekHigh = seekStart;
    QElapsedTimer seeking;
    seeking.start();
    for (int i = 0; i < seeks; ++i) {
        // Each seek reloads the full range at a random start and waits for loading to end before
        // sampling memory.
        playback.load({0, duration}, where(random));
        runUntil([&] { return !playback.isLoading(); }, 10000);
        seekHigh = std::max(seekHigh, residentMiB());
    }
    std::printf("%d seeks: %.0f ms each, memory %.0f MiB before, %.0f MiB after, %.0f MiB most\n",
                seeks, seeks ? seeking.elapsed() / static_cast<double>(seeks) : 0.0, seekStart,
                residentMiB(), seekHigh);
    playback.stop();
    return 0;
}
