#pragma once

// Small media files made at test time with the ffmpeg command-line tool.
// ctest runs every test in a process of its own, so what ffmpeg makes is kept
// between processes in a cache folder beside the test program, one subfolder
// per set of ffmpeg arguments: changing how a file is made gives it a new
// subfolder instead of reusing a stale file. Tests that change files or watch
// them work on private copies in a temporary folder.

#include "CorvaneKit/platform/foundation/NoReplaceMove.h"
#include "tests/support/TempDir.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace corvane::testing {

using TemporaryFolder = testsupport::TempDir;

// Runs ffmpeg with the arguments (no shell); true when it exits with 0.
inline bool runFFmpeg(const std::vector<std::string>& arguments) {
    std::vector<std::string> words{"ffmpeg",    "-nostdin", "-hide_banner",
                                   "-loglevel", "error",    "-y"};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    pid_t child = 0;
    if (::posix_spawnp(&child, "ffmpeg", nullptr, nullptr, argv.data(), environ) != 0) {
        return false;
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child) {
        return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

inline void writeText(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// The folder that keeps made fixtures: beside the test program, in the build
// tree, so that each build (debug, asan, ...) has its own.
inline const std::filesystem::path& fixtureCacheFolder() {
    static const std::filesystem::path folder = [] {
        std::error_code error;
        const std::filesystem::path program =
            std::filesystem::read_symlink("/proc/self/exe", error);
        if (error) {
            throw std::runtime_error("cannot find the test program: " + error.message());
        }
        return program.parent_path() / "fixture-cache";
    }();
    return folder;
}

// FNV-1a over the arguments, each ended by a zero byte, as 16 hex digits.
inline std::string argumentsKey(const std::vector<std::string>& arguments) {
    std::uint64_t hash = 0xCBF29CE484222325ULL;
    const auto mix = [&hash](unsigned char byte) {
        hash ^= byte;
        hash *= 0x100000001B3ULL;
    };
    for (const std::string& argument : arguments) {
        for (const char c : argument) {
            mix(static_cast<unsigned char>(c));
        }
        mix(0);
    }
    char text[17];
    std::snprintf(text, sizeof(text), "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

// Makes `target` unless it is there already. `make` writes a name private to
// this process in the same folder, which is then moved to the target's name:
// a test in another process sees the whole file or none, and when two
// processes make the same file at once, the first one published stays.
inline void publish(const std::filesystem::path& target,
                    const std::function<bool(const std::filesystem::path&)>& make) {
    std::error_code error;
    if (std::filesystem::exists(target, error)) {
        return;
    }
    std::filesystem::create_directories(target.parent_path(), error);
    // The private name keeps the target's extension, from which ffmpeg picks
    // the container.
    const std::filesystem::path temporary =
        target.parent_path() / std::string(".")
                                   .append(std::to_string(::getpid()))
                                   .append("-")
                                   .append(target.filename().string());
    if (!make(temporary)) {
        std::filesystem::remove(temporary, error);
        throw std::runtime_error("could not make " + target.string());
    }
    // Never replacing the file of a process that published first: a test of
    // that process may hold it open and count its descriptors by name.
    if (platform::moveNoReplace(temporary, target)) {
        std::filesystem::remove(temporary, error);
    }
}

// A fixture file in the cache, made by ffmpeg with the arguments (the output
// path follows them) on first use.
inline std::filesystem::path cachedFFmpegOutput(const std::string& name,
                                                const std::vector<std::string>& arguments) {
    const std::filesystem::path path = fixtureCacheFolder() / argumentsKey(arguments) / name;
    publish(path, [&arguments](const std::filesystem::path& output) {
        std::vector<std::string> withOutput = arguments;
        withOutput.push_back(output.string());
        return runFFmpeg(withOutput);
    });
    return path;
}

// A text file in the cache, written on first use.
inline std::filesystem::path cachedText(const std::string& name, const std::string& text) {
    const std::filesystem::path path = fixtureCacheFolder() / argumentsKey({text}) / name;
    publish(path, [&text](const std::filesystem::path& output) {
        writeText(output, text);
        return std::filesystem::file_size(output) == text.size();
    });
    return path;
}

struct TinyVideo {
    std::filesystem::path path;
    std::string container; // ffmpeg's muxer name: "matroska", "mp4", "avi", "mpegts"...
};

// One second of 64x48 test picture at 10 frames per second into each file:
// private copies of cached files.
inline void makeTinyVideos(const std::vector<TinyVideo>& videos) {
    for (const TinyVideo& video : videos) {
        const std::filesystem::path cached =
            cachedFFmpegOutput(video.path.filename().string(),
                               {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=1",
                                "-c:v", "mpeg4", "-f", video.container});
        std::filesystem::copy_file(cached, video.path);
    }
}

// Notices any opening or reading of one file (inotify), to prove that nothing
// but the named file is read.
class AccessWatch {
public:
    explicit AccessWatch(const std::filesystem::path& path)
        : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        if (fd_ < 0 || ::inotify_add_watch(fd_, path.c_str(), IN_OPEN | IN_ACCESS) < 0) {
            throw std::runtime_error("cannot watch " + path.string());
        }
    }
    ~AccessWatch() { ::close(fd_); }
    AccessWatch(const AccessWatch&) = delete;
    AccessWatch& operator=(const AccessWatch&) = delete;

    bool sawAccess() const {
        alignas(inotify_event) char events[4096];
        return ::read(fd_, events, sizeof(events)) > 0;
    }

private:
    int fd_;
};

} // namespace corvane::testing
