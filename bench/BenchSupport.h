#pragma once

// What the media benchmarks share: running the ffmpeg tool, timing a piece
// of work, the median of rounds and peak resident memory.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace bench {

using Clock = std::chrono::steady_clock;

// What a finished program used.
struct ProgramUse {
    long peakKiB = 0;
    double cpuSeconds = 0; // user and system
};

inline double seconds(const timeval& time) {
    return static_cast<double>(time.tv_sec) + static_cast<double>(time.tv_usec) / 1e6;
}

// CPU time (user and system) this process has used so far.
inline double processCpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// A running process's peak resident memory in KiB (VmHWM of its status
// file); -1 once it has gone.
inline long peakResidentKiBOf(const std::string& statusFile) {
    std::ifstream status(statusFile);
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return -1;
}

// Runs a program to its end; what it used, or nothing when it could not
// start or did not exit with 0. The peak memory is sampled from the running
// process, because the kernel's figure for a child includes the high-water
// mark of the process that spawned it.
inline std::optional<ProgramUse> runProgram(std::vector<std::string> words) {
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    pid_t child = 0;
    if (::posix_spawnp(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        return std::nullopt;
    }
    const std::string statusFile = "/proc/" + std::to_string(child) + "/status";
    long peak = 0;
    int status = 0;
    rusage usage{};
    while (true) {
        const pid_t done = ::wait4(child, &status, WNOHANG, &usage);
        if (done == child) {
            break;
        }
        if (done < 0) {
            return std::nullopt;
        }
        peak = std::max(peak, peakResidentKiBOf(statusFile));
        ::usleep(20000);
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return std::nullopt;
    }
    return ProgramUse{peak, seconds(usage.ru_utime) + seconds(usage.ru_stime)};
}

// Makes `name` in folder with the ffmpeg tool unless an earlier run made it;
// written under a partial name first, so an interrupted run leaves nothing
// that looks finished. Empty when ffmpeg fails.
inline std::filesystem::path cachedFFmpegOutput(const std::filesystem::path& folder,
                                                const std::string& name,
                                                const std::vector<std::string>& arguments) {
    const std::filesystem::path target = folder / name;
    if (std::filesystem::exists(target)) {
        return target;
    }
    std::printf("making %s ...\n", target.c_str());
    std::fflush(stdout);
    const std::filesystem::path partial = folder / ("partial-" + name);
    std::vector<std::string> words{"ffmpeg", "-nostdin", "-v", "error", "-y"};
    words.insert(words.end(), arguments.begin(), arguments.end());
    words.push_back(partial.string());
    if (!runProgram(words)) {
        return {};
    }
    std::filesystem::rename(partial, target);
    return target;
}

// Wall time of work in seconds, or nothing when it reports failure.
inline std::optional<double> secondsOf(const std::function<bool()>& work) {
    const auto start = Clock::now();
    if (!work()) {
        return std::nullopt;
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

inline double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// This process's peak resident memory in KiB since the last reset.
inline long peakResidentKiB() {
    return peakResidentKiBOf("/proc/self/status");
}

inline void resetPeakResident() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

} // namespace bench
