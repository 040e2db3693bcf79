/*
 * Checks plausible host facts (one or more processors, over 64 MiB of memory) and that
 * checkCancellation throws CancellationError only after its stop source is requested.
 */
#include "CorvaneKit/platform/foundation/Cancellation.h"
#include "CorvaneKit/platform/foundation/SystemInfo.h"

#include <gtest/gtest.h>

namespace corvane::platform {
namespace {

TEST(SystemInfo, ReportsPlausibleMachineFacts) {
    EXPECT_GE(activeProcessorCount(), 1);
    EXPECT_GT(physicalMemory(), std::uint64_t{64} << 20);
}

TEST(Cancellation, ThrowsOnlyOnceStopIsRequested) {
    std::stop_source source;
    EXPECT_NO_THROW(checkCancellation(source.get_token()));
    source.request_stop();
    EXPECT_THROW(checkCancellation(source.get_token()), CancellationError);
}

} // namespace
} // namespace corvane::platform
