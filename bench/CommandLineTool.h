#pragma once

// What the command-line tools in bench/ share: strict number parsing, a
// Ctrl-C that cancels the work in progress, and the peak memory line.

#include <charconv>
#include <csignal>
#include <optional>
#include <pthread.h>
#include <stop_token>
#include <string>
#include <string_view>
#include <sys/resource.h>
#include <system_error>
#include <thread>

namespace bench {

// The whole text as a number, or nothing when any of it is not one.
template <typename Number> std::optional<Number> parseNumber(std::string_view text) {
    Number value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// Blocks SIGINT and SIGTERM in this thread and every thread started after
// it, and has one thread wait for them and stop the returned source, so a
// Ctrl-C cancels the work cleanly instead of killing the process mid-write.
// Call it first in main, before any thread starts.
inline std::stop_source cancelOnInterrupt() {
    sigset_t interrupt;
    sigemptyset(&interrupt);
    sigaddset(&interrupt, SIGINT);
    sigaddset(&interrupt, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &interrupt, nullptr);
    std::stop_source cancel;
    std::thread([interrupt, cancel]() mutable {
        int signal = 0;
        if (sigwait(&interrupt, &signal) == 0) {
            cancel.request_stop();
        }
    }).detach();
    return cancel;
}

// This process's peak resident memory so far.
inline double peakRSSMegabytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0; // ru_maxrss is in KiB
}

} // namespace bench
