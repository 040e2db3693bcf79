#pragma once

// Small media files made at test time with the ffmpeg command-line tool, in a
// private temporary folder that is removed afterwards.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace corvane::testing {

class TemporaryFolder {
public:
    TemporaryFolder() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "plumox-test-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("cannot create a temporary folder");
        }
        path_ = pattern;
    }
    ~TemporaryFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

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

struct TinyVideo {
    std::filesystem::path path;
    std::string container; // ffmpeg's muxer name: "matroska", "mp4", "avi", "mpegts"...
};

// One second of 64x48 test picture at 10 frames per second into each file,
// in one run of ffmpeg.
inline void makeTinyVideos(const std::vector<TinyVideo>& videos) {
    std::vector<std::string> arguments{"-f", "lavfi", "-i",
                                       "testsrc=size=64x48:rate=10:duration=1"};
    for (const TinyVideo& video : videos) {
        arguments.insert(arguments.end(),
                         {"-c:v", "mpeg4", "-f", video.container, video.path.string()});
    }
    if (!runFFmpeg(arguments)) {
        throw std::runtime_error("ffmpeg could not make the test videos");
    }
}

inline void writeText(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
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
