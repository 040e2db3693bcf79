#pragma once

// Helpers of the reader tests: pictures, slow files and ffprobe's view of a file.

#include "CorvaneKit/ffshim/ffshim_remux.h"
#include "CorvaneKit/platform/foundation/RGBAImage.h"
#include "tests/ffshim/RealWorldFixtures.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <pthread.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace corvane::testing {

inline bool isRed(const platform::RGBAImage& image, int x, int y) {
    const std::uint8_t* pixel = image.pixel(x, y);
    return pixel[0] > 180 && pixel[1] < 80 && pixel[2] < 80;
}

inline bool isDark(const platform::RGBAImage& image, int x, int y) {
    const std::uint8_t* pixel = image.pixel(x, y);
    return pixel[0] < 60 && pixel[1] < 60 && pixel[2] < 60;
}

// A named pipe that hands out the bytes of a real file a few at a time, so
// that FFmpeg reading it keeps waiting for more (and checking its interrupt
// callback) for as long as the test likes.
class SlowFile {
public:
    SlowFile(const std::filesystem::path& folder, const std::filesystem::path& source,
             const std::string& name)
        : path_(folder / name), bytes_(readBytes(source)) {
        if (::mkfifo(path_.c_str(), 0600) != 0) {
            throw std::runtime_error("cannot make a pipe");
        }
        writer_ = std::jthread([this](const std::stop_token& token) { drip(token); });
    }

    const std::filesystem::path& path() const { return path_; }

private:
    void drip(const std::stop_token& token) {
        // A reader that gives up closes its end: writing then fails with
        // EPIPE instead of killing the test program.
        sigset_t pipeSignal;
        sigemptyset(&pipeSignal);
        sigaddset(&pipeSignal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);
        int fd = -1;
        while (!token.stop_requested() && fd < 0) {
            fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
        for (std::size_t offset = 0; fd >= 0 && !token.stop_requested() && offset < bytes_.size();
             offset += 16) {
            const std::size_t size = std::min<std::size_t>(16, bytes_.size() - offset);
            if (::write(fd, bytes_.data() + offset, size) < 0 && errno != EAGAIN) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (fd >= 0) {
            ::close(fd);
        }
    }

    std::filesystem::path path_;
    std::vector<char> bytes_;
    std::jthread writer_;
};

// The video frames ffprobe decodes: presentation times relative to the file's
// start time, in order.
inline std::vector<double> ffprobeFrameTimes(const std::filesystem::path& path) {
    const std::string command =
        "ffprobe -v error -select_streams v:0 -show_entries format=start_time "
        "-show_entries frame=best_effort_timestamp_time -of csv=p=0 '" +
        path.string() + "'";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    std::vector<double> times;
    if (!pipe) {
        return times;
    }
    std::array<char, 256> line{};
    std::vector<double> values;
    while (std::fgets(line.data(), line.size(), pipe.get()) != nullptr) {
        // Side data adds lines without a time.
        char* end = nullptr;
        const double value = std::strtod(line.data(), &end);
        if (end != line.data()) {
            values.push_back(value);
        }
    }
    if (values.empty()) {
        return times;
    }
    // The format's start time comes last.
    const double start = values.back();
    values.pop_back();
    for (const double value : values) {
        times.push_back(value - start);
    }
    std::sort(times.begin(), times.end());
    return times;
}

// A whole-file lossless copy of the source, as the exporter's FFmpeg route
// writes it (the muxer from the output's extension).
inline std::filesystem::path losslessCopy(const std::filesystem::path& source,
                                          const std::filesystem::path& output) {
    const std::string extension = output.extension().string();
    const char* muxer = ffshim_muxer_for_extension(extension.empty() ? "" : extension.c_str() + 1);
    if (muxer == nullptr || ffshim_remux_trim(source.c_str(), output.c_str(), muxer, true, false,
                                              nullptr, nullptr, nullptr, 0, 0) < 0) {
        throw std::runtime_error("could not copy " + source.string());
    }
    return output;
}

} // namespace corvane::testing
