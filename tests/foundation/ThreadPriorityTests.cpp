#include "CorvaneKit/platform/foundation/ThreadPriority.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <thread>

namespace corvane::platform {
namespace {

// Work run at a lower priority, and every thread it starts, runs there; its
// value comes back, and the caller's priority stays what it was.
TEST(ThreadPriorityTest, WorkAndTheThreadsItStartsRunLowerAndTheCallerStays) {
    const int caller = threadNiceness();
    for (const int step : {1, 10, 100}) {
        SCOPED_TRACE(step);
        const int lowered = std::min(caller + step, 19);
        int started = -100;
        const int own = runAtLowerPriority(step, [&] {
            std::thread([&] { started = threadNiceness(); }).join();
            return threadNiceness();
        });
        EXPECT_EQ(own, lowered);
        EXPECT_EQ(started, lowered);
        EXPECT_EQ(threadNiceness(), caller);
    }
}

TEST(ThreadPriorityTest, WhatTheWorkThrowsReachesTheCaller) {
    EXPECT_THROW(runAtLowerPriority(10, []() -> int { throw std::invalid_argument("bad"); }),
                 std::invalid_argument);
    EXPECT_THROW(runAtLowerPriority(10, [] { throw std::runtime_error("stopped"); }),
                 std::runtime_error);
    std::string ran;
    runAtLowerPriority(10, [&] { ran = "yes"; });
    EXPECT_EQ(ran, "yes");
}

} // namespace
} // namespace corvane::platform
