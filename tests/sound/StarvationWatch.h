#pragma once

// Tells a run that the machine starved from one that failed on its own.
// The sound tests time what is heard against the clock to tens of
// milliseconds; when the test program or the sound server waits for a core
// that long, what they measure is the machine, not the player. A watch
// thread reads how long each thread of both processes waited on a run
// queue (the kernel's schedstat) every few milliseconds, and how late its
// own short sleeps wake. judgeUnstarved() runs a test body again when a run
// failed while starved enough to explain its failure, and reports a fault
// that fails the same way in every run; see there. The assertions inside
// the body keep their bounds.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <iterator>
#include <map>
#include <string>
#include <sys/types.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace corvane::soundtest {

// A thread's total wait on a run queue, in nanoseconds (second field of
// /proc/PID/task/TID/schedstat); every thread of `process`.
inline std::map<std::string, long long> runQueueWaits(pid_t process) {
    std::map<std::string, long long> waits;
    std::error_code error;
    const std::filesystem::path tasks = "/proc/" + std::to_string(process) + "/task";
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
        std::ifstream stat(task.path() / "schedstat");
        long long running = 0;
        long long waiting = 0;
        if (stat >> running >> waiting) {
            waits[std::to_string(process) + "/" + task.path().filename().string()] = waiting;
        }
    }
    return waits;
}

class StarvationWatch {
public:
    // Waiting this long for a core within one window is starvation.
    static constexpr std::chrono::milliseconds bound{30};
    static constexpr std::chrono::milliseconds window{100};

    explicit StarvationWatch(std::vector<pid_t> processes)
        : processes_(std::move(processes)), thread_([this](std::stop_token stop) { watch(stop); }) {
    }
    StarvationWatch(const StarvationWatch&) = delete;
    StarvationWatch& operator=(const StarvationWatch&) = delete;

    // The longest wait of one thread for a core within one window, and the
    // latest wake of the watch's own 5 ms sleeps, in milliseconds.
    double worstWait() const { return static_cast<double>(worstWait_.load()) / 1e6; }
    double worstOversleep() const { return static_cast<double>(worstOversleep_.load()) / 1e6; }
    bool starved() const {
        const double limit = static_cast<double>(bound.count());
        return worstWait() > limit || worstOversleep() > limit;
    }
    std::string describe() const {
        char text[160];
        std::snprintf(text, sizeof text,
                      "a thread waited up to %.0f ms for a core within %lld ms, a 5 ms sleep "
                      "woke up to %.0f ms late (starved beyond %lld ms)",
                      worstWait(), static_cast<long long>(window.count()), worstOversleep(),
                      static_cast<long long>(bound.count()));
        return text;
    }

private:
    std::map<std::string, long long> sample() const {
        std::map<std::string, long long> all;
        for (const pid_t process : processes_) {
            all.merge(runQueueWaits(process));
        }
        return all;
    }

    void watch(const std::stop_token& stop) {
        using Clock = std::chrono::steady_clock;
        std::map<std::string, long long> start = sample();
        Clock::time_point windowStart = Clock::now();
        while (!stop.stop_requested()) {
            const Clock::time_point before = Clock::now();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            const auto late = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                  Clock::now() - before - std::chrono::milliseconds(5))
                                  .count();
            worstOversleep_ = std::max<long long>(worstOversleep_, late);
            if (Clock::now() - windowStart < window) {
                continue;
            }
            std::map<std::string, long long> now = sample();
            for (const auto& [thread, waited] : now) {
                const auto earlier = start.find(thread);
                if (earlier != start.end()) {
                    worstWait_ = std::max<long long>(worstWait_, waited - earlier->second);
                }
            }
            start = std::move(now);
            windowStart = Clock::now();
        }
    }

    std::vector<pid_t> processes_;
    std::atomic<long long> worstWait_{0};
    std::atomic<long long> worstOversleep_{0};
    std::jthread thread_;
};

// Where a run's failures were raised, in order: a run that fails the same
// way as another fails at the same assertions.
inline std::vector<std::string> failedAt(const ::testing::TestPartResultArray& results) {
    std::vector<std::string> places;
    for (int i = 0; i < results.size(); ++i) {
        const ::testing::TestPartResult& result = results.GetTestPartResult(i);
        if (result.failed()) {
            places.push_back(std::string(result.file_name() != nullptr ? result.file_name() : "?") +
                             ":" + std::to_string(result.line_number()));
        }
    }
    std::sort(places.begin(), places.end());
    places.erase(std::unique(places.begin(), places.end()), places.end());
    return places;
}

inline std::vector<::testing::TestPartResult>
listed(const ::testing::TestPartResultArray& results) {
    std::vector<::testing::TestPartResult> list;
    for (int i = 0; i < results.size(); ++i) {
        list.push_back(results.GetTestPartResult(i));
    }
    return list;
}

inline void report(const std::vector<::testing::TestPartResult>& results) {
    for (const ::testing::TestPartResult& result : results) {
        ADD_FAILURE_AT(result.file_name() != nullptr ? result.file_name() : "?",
                       result.line_number())
            << result.message();
    }
}

// True under a continuous-integration run, where a test that cannot judge
// the player must say so by failing, not pass as skipped.
inline bool underCI() {
    const char* ci = std::getenv("CI");
    return ci != nullptr && *ci != '\0' && std::string(ci) != "0" && std::string(ci) != "false";
}

// Runs `body` (one run of a test, its assertions as they are) while
// watching for starvation of this program and of `server`. A failing run is
// set aside only when the machine starved it by at least `explainedBy` (the
// shortest wait for a core that could cause a failure of this test), and
// is then run again, up to `runs` times. A failing run that was not starved
// that much is reported with its own failures, and so are the failures of
// runs that all failed at one same assertion, starved or not: a fault
// fails the same way every time, a busy machine seldom does. When every run
// was starved and failed in different ways, the test is skipped saying how
// starved; under CI it fails instead, saying why.
template <class Body>
void judgeUnstarved(pid_t server, Body body,
                    std::chrono::milliseconds explainedBy = StarvationWatch::bound, int runs = 3) {
    std::string starvation;
    std::vector<std::vector<std::string>> failures;
    std::vector<::testing::TestPartResult> last;
    for (int run = 1; run <= runs; ++run) {
        ::testing::TestPartResultArray results;
        double waited = 0;
        {
            const ::testing::ScopedFakeTestPartResultReporter intercept(
                ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS, &results);
            const StarvationWatch watch({::getpid(), server});
            body();
            waited = std::max(watch.worstWait(), watch.worstOversleep());
            starvation = watch.describe();
        }
        std::printf("[ sound ] run %d: %s\n", run, starvation.c_str());
        if (failedAt(results).empty()) {
            return;
        }
        if (waited < static_cast<double>(explainedBy.count())) {
            std::printf("[ sound ] run %d failed; no wait for a core of %lld ms or more "
                        "explains it\n",
                        run, static_cast<long long>(explainedBy.count()));
            report(listed(results));
            return;
        }
        std::printf("[ sound ] run %d failed while starved; its %d failures are set aside:\n", run,
                    results.size());
        for (int i = 0; i < results.size(); ++i) {
            std::printf("[ sound ]   %s\n", results.GetTestPartResult(i).summary());
        }
        failures.push_back(failedAt(results));
        last = listed(results);
    }
    // The assertions that failed in every run.
    std::vector<std::string> everyTime = failures.front();
    for (const std::vector<std::string>& places : failures) {
        std::vector<std::string> common;
        std::set_intersection(everyTime.begin(), everyTime.end(), places.begin(), places.end(),
                              std::back_inserter(common));
        everyTime = std::move(common);
    }
    if (!everyTime.empty()) {
        std::printf("[ sound ] every run failed at the same assertions: a fault, not the load\n");
        report(last);
        return;
    }
    if (underCI()) {
        ADD_FAILURE() << "every run was starved by the machine's load and failed, so the player "
                         "could not be judged (a skip is not allowed under CI): "
                      << starvation;
        return;
    }
    GTEST_SKIP() << "every run was starved by the machine's load and failed: " << starvation;
}

} // namespace corvane::soundtest
