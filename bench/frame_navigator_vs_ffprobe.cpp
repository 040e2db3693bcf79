// Frame navigation in a long file: for 10 random times (a fixed seed), the
// milliseconds to list the window of 12 frames each side of the time on a
// fresh listing, and to draw the picture of the frame at the time, against
// `ffprobe -show_frames` decoding the same window (its -read_intervals seek
// to the key frame before the window, as the navigator's listing does).
//
// Usage: frame_navigator_vs_ffprobe FILE...
// frame_navigator_bench.sh makes a 10-minute 1080p MP4 and Matroska file in
// /tmp and runs this on both.

#include "CorvaneKit/video/FFmpegMediaReader.h"
#include "CorvaneKit/video/VideoFrameNavigator.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

bool run(std::vector<std::string> words) {
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", 0, 0);
    pid_t child = 0;
    const int spawned = ::posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        return false;
    }
    int status = 0;
    return ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

void benchFile(const std::filesystem::path& path) {
    const auto reader = corvane::FFmpegMediaReader::open(path, {.decode = false}, {});
    const double duration = reader->descriptor().durationSeconds();
    const auto opening = Clock::now();
    const auto navigator = corvane::VideoFrameNavigator::open(
        path, duration, reader->descriptor().nominalFrameRate(), {});
    std::printf("%s: %.0f s, navigator ready in %.1f ms (exact frames: %s)\n", path.c_str(),
                duration, millisecondsSince(opening),
                navigator->hasExactFrameTimes() ? "yes" : "no");
    std::printf("%10s %6s %12s %12s %12s\n", "time", "frames", "window ms", "picture ms",
                "ffprobe ms");
    std::mt19937 random(20261213);
    std::uniform_real_distribution<double> anywhere(0, duration);
    std::vector<double> windows;
    std::vector<double> pictures;
    std::vector<double> probes;
    for (int query = 0; query < 10; ++query) {
        const double time = anywhere(random);
        auto start = Clock::now();
        const auto window = navigator->window(time, 12, 12, {});
        windows.push_back(millisecondsSince(start));
        if (!window) {
            std::printf("%10.3f  no window\n", time);
            continue;
        }
        const corvane::VideoFrame anchor = window->frames[window->anchor];
        start = Clock::now();
        const auto picture = navigator->thumbnails({anchor}, 160, {});
        pictures.push_back(millisecondsSince(start));
        const corvane::VideoFrame& last = window->frames.back();
        const std::string interval = std::to_string(window->frames.front().seconds) + "%" +
                                     std::to_string(last.seconds + last.duration);
        start = Clock::now();
        run({"ffprobe", "-v", "error", "-select_streams", "v:0", "-read_intervals", interval,
             "-show_frames", "-of", "csv", path.string()});
        probes.push_back(millisecondsSince(start));
        std::printf("%10.3f %6zu %12.1f %12.1f %12.1f%s\n", time, window->frames.size(),
                    windows.back(), pictures.back(), probes.back(),
                    picture.size() == 1 ? "" : "  (no picture)");
    }
    std::printf("median: window %.1f ms, picture %.1f ms, ffprobe %.1f ms\n\n", median(windows),
                median(pictures), median(probes));
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE...\n", argv[0]);
        return 2;
    }
    for (int index = 1; index < argc; ++index) {
        benchFile(argv[index]);
    }
    return 0;
}
