#pragma once

// A private sound server for tests: PulseAudio started as an ordinary child
// process with its own runtime folder and one null sink, whose monitor
// records whatever is played. Works as root too (as in CI), where the server
// only warns. Everything it made goes away with the object, and the server
// and its recorder end with the test program however that ends (crashed,
// killed, stopped by a timeout).
#include "tests/support/TempDir.h"

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace corvane::soundtest {

// Where `program` is found on the PATH (itself when it names a path);
// empty when nowhere.
inline std::string programPath(const std::string& program) {
    if (program.find('/') != std::string::npos) {
        return program;
    }
    const char* path = std::getenv("PATH");
    std::stringstream folders(path != nullptr ? path : "/usr/bin:/bin");
    for (std::string folder; std::getline(folders, folder, ':');) {
        const std::string candidate = (folder.empty() ? "." : folder) + "/" + program;
        if (::access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return {};
}

// Starts `words` with its output to `output` and its messages to `log`
// (either empty: /dev/null); 0 when it cannot. The child is sent SIGTERM
// when the thread that started it ends, so nothing started here outlives
// the test program: start children from the main thread only.
inline pid_t spawn(std::vector<std::string> words, const std::string& output,
                   const std::string& log = {}) {
    const std::string program = programPath(words.front());
    if (program.empty()) {
        return 0;
    }
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    const std::string outputPath = output.empty() ? "/dev/null" : output;
    const std::string logPath = log.empty() ? "/dev/null" : log;
    const pid_t parent = ::getpid();
    const pid_t child = ::fork();
    if (child != 0) {
        return child > 0 ? child : 0;
    }
    // The child: only calls that are safe between fork and exec.
    if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || ::getppid() != parent) {
        ::_exit(127); // the parent is already gone
    }
    const int out = ::open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (out < 0 || err < 0 || ::dup2(out, STDOUT_FILENO) < 0 || ::dup2(err, STDERR_FILENO) < 0) {
        ::_exit(127);
    }
    ::close(out);
    ::close(err);
    ::execve(program.c_str(), argv.data(), environ);
    ::_exit(127);
}

inline bool runQuietly(std::vector<std::string> words) {
    const pid_t child = spawn(std::move(words), {});
    int status = 0;
    return child != 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

inline void end(pid_t& child, int signal) {
    if (child == 0) {
        return;
    }
    ::kill(child, signal);
    int status = 0;
    ::waitpid(child, &status, 0);
    child = 0;
}

class NullSinkServer {
public:
    static constexpr const char* sinkName = "plumox_test";

    NullSinkServer() {
        const std::filesystem::path runtime = folder_.path() / "rt";
        std::filesystem::create_directory(runtime);
        ::chmod(runtime.c_str(), 0700);
        socket_ = (runtime / "native").string();
        // The server and its tools find their folders here, not the user's.
        ::setenv("HOME", folder_.path().c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        ::setenv("PULSE_RUNTIME_PATH", runtime.c_str(), 1);
        ::setenv("PULSE_STATE_PATH", (folder_.path() / "state").c_str(), 1);
        startServer();
    }
    ~NullSinkServer() {
        end(recorder_, SIGTERM);
        end(server_, SIGTERM);
    }
    NullSinkServer(const NullSinkServer&) = delete;
    NullSinkServer& operator=(const NullSinkServer&) = delete;

    // Ends the server at once, as a crash does (and its recorder with it).
    void killServer() {
        end(recorder_, SIGKILL);
        end(server_, SIGKILL);
        ready_ = false;
    }
    // Stops the server where it is, as an overloaded or stuck one stands
    // (it keeps its clients' connections, and answers none), and lets it go
    // on. A stopped server's tools do not answer either.
    void freezeServer() { ::kill(server_, SIGSTOP); }
    void thawServer() { ::kill(server_, SIGCONT); }
    // Suspends the sink, as a device that stops pulling does, or lets it
    // play again. The monitor's recorder that stood through a suspension
    // leaves holes of most of a second in what it records afterwards (seen
    // with a new player's continuous sound), so the next recording starts a
    // new one.
    bool suspendSink(bool suspended) {
        if (!suspended) {
            end(recorder_, SIGTERM);
        }
        return runQuietly(
            {"pactl", "-s", address(), "suspend-sink", sinkName, suspended ? "1" : "0"});
    }
    // Starts the server (again) on the same socket; true once it answers.
    bool startServer() {
        server_ = spawn(
            {"pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
             "--disable-shm=yes",
             "--load=module-native-protocol-unix auth-anonymous=1 socket=" + socket_,
             std::string("--load=module-null-sink rate=48000 channels=2 sink_name=") + sinkName},
            {}, logPath());
        if (server_ == 0) {
            return false;
        }
        for (int attempt = 0; attempt < 50; ++attempt) {
            if (runQuietly({"pactl", "-s", address(), "info"})) {
                ready_ = true;
                // Clients of this process (the player's sound) talk to it
                // from now on.
                ::setenv("PULSE_SERVER", address().c_str(), 1);
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

    bool isReady() const { return ready_; }
    // What the server and the recorder said.
    std::string log() const {
        std::ifstream file(logPath());
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }
    std::string address() const { return "unix:" + socket_; }
    pid_t serverProcess() const { return server_; }
    const std::filesystem::path& folder() const { return folder_.path(); }

    // Records the sink's monitor as raw 16-bit mono at `rate` until
    // stopRecording(); returns once the recording flows (a sink that was
    // idle first finishes a long block of silence). The recorder goes on
    // between recordings at one rate: a sink nobody listens to goes idle,
    // and a stream started then may wait for such a block to be heard.
    bool startRecording(int rate) {
        std::error_code error;
        if (recorder_ != 0 && rate == recordingRate_) {
            recordingFrom_ = std::filesystem::file_size(recording_, error);
            return !error;
        }
        end(recorder_, SIGTERM);
        recording_ = (folder_.path() / "monitor.raw").string();
        // An earlier recorder's file would look like a recording that flows
        // before the new recorder has emptied it.
        std::filesystem::remove(recording_, error);
        recordingRate_ = rate;
        recorder_ = spawn({"parec", "-s", address(), "-d", std::string(sinkName) + ".monitor",
                           "--format=s16le", "--rate=" + std::to_string(rate), "--channels=1",
                           "--raw", "--latency-msec=20"},
                          recording_, logPath());
        for (int attempt = 0; recorder_ != 0 && attempt < 100; ++attempt) {
            recordingFrom_ = std::filesystem::file_size(recording_, error);
            if (recordingFrom_ > 0 && !error) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    // The server's numbers of the playback streams on it now.
    std::vector<int> playbackStreams() const {
        const std::string listing = (folder_.path() / "streams.txt").string();
        const pid_t child =
            spawn({"pactl", "-s", address(), "list", "short", "sink-inputs"}, listing);
        int status = 0;
        if (child == 0 || ::waitpid(child, &status, 0) != child) {
            return {};
        }
        std::ifstream lines(listing);
        std::vector<int> streams;
        for (std::string line; std::getline(lines, line);) {
            if (!line.empty()) {
                streams.push_back(std::atoi(line.c_str()));
            }
        }
        return streams;
    }
    // What was recorded since startRecording().
    std::vector<std::int16_t> stopRecording() {
        std::ifstream file(recording_, std::ios::binary);
        file.seekg(static_cast<std::streamoff>(recordingFrom_));
        std::stringstream bytes;
        bytes << file.rdbuf();
        const std::string data = bytes.str();
        std::vector<std::int16_t> samples(data.size() / 2);
        std::memcpy(samples.data(), data.data(), samples.size() * 2);
        return samples;
    }

private:
    std::string logPath() const { return (folder_.path() / "server.log").string(); }

    testsupport::TempDir folder_;
    std::string socket_;
    std::string recording_;
    int recordingRate_ = 0;
    std::uintmax_t recordingFrom_ = 0;
    pid_t server_ = 0;
    pid_t recorder_ = 0;
    bool ready_ = false;
};

// The server stopped for as long as this lives (let go on however the test
// ends, so the tests after it find it answering).
class FrozenServer {
public:
    explicit FrozenServer(NullSinkServer& server) : server_(server) { server_.freezeServer(); }
    ~FrozenServer() { server_.thawServer(); }
    FrozenServer(const FrozenServer&) = delete;
    FrozenServer& operator=(const FrozenServer&) = delete;

private:
    NullSinkServer& server_;
};

// The server of this test program, started on first use; every test of one
// process plays to the same server.
inline NullSinkServer& sharedServer() {
    static NullSinkServer server;
    return server;
}

} // namespace corvane::soundtest
