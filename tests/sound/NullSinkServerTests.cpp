// The tests' private sound server ends with the program that started it,
// however that program ends: a test program that crashes or is killed by a
// timeout leaves no server running.
#include "NullSinkServer.h"

#include <array>
#include <fstream>
#include <gtest/gtest.h>
#include <string>

namespace corvane {
namespace {

struct Started {
    pid_t server = 0;
    std::array<char, 256> folder{};
};

// In a forked copy of the test program: starts a server, tells the parent
// about it, and waits to be killed. Never returns into the tests.
[[noreturn]] void holdAServer(int channel) {
    Started started;
    {
        soundtest::NullSinkServer server;
        if (server.isReady()) {
            started.server = server.serverProcess();
            server.folder().string().copy(started.folder.data(), started.folder.size() - 1);
        }
        if (::write(channel, &started, sizeof started) != sizeof started || !server.isReady()) {
            ::_exit(1);
        }
        for (;;) {
            ::pause();
        }
    }
}

// Gone, or ended and waiting for whoever adopted it to collect it.
bool hasEnded(pid_t process) {
    std::ifstream stat("/proc/" + std::to_string(process) + "/stat");
    // The file is one line.
    std::string text;
    std::getline(stat, text);
    const std::size_t afterName = text.rfind(')');
    return afterName == std::string::npos || afterName + 2 >= text.size() ||
           text[afterName + 2] == 'Z';
}

TEST(NullSinkServerTest, TheServerEndsWhenTheProgramThatStartedItIsKilled) {
    if (soundtest::programPath("pulseaudio").empty() || soundtest::programPath("pactl").empty()) {
        GTEST_SKIP() << "pulseaudio and pactl are needed";
    }
    std::array<int, 2> channel{};
    ASSERT_EQ(::pipe(channel.data()), 0);
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        ::close(channel[0]);
        holdAServer(channel[1]);
    }
    ::close(channel[1]);
    Started started;
    const bool told = ::read(channel[0], &started, sizeof started) == sizeof started;
    ::close(channel[0]);
    if (!told || started.server == 0) {
        ::kill(holder, SIGKILL);
        ::waitpid(holder, nullptr, 0);
        GTEST_SKIP() << "no sound server could start here";
    }
    ASSERT_FALSE(hasEnded(started.server));

    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    bool ended = false;
    for (int attempt = 0; attempt < 50 && !ended; ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ended = hasEnded(started.server);
    }
    EXPECT_TRUE(ended) << "the server outlived the program that started it";
    if (!ended) {
        ::kill(started.server, SIGKILL);
    }
    std::error_code ignored;
    std::filesystem::remove_all(started.folder.data(), ignored);
}

} // namespace
} // namespace corvane
