/*
 * Reads CLOCK_BOOTTIME and joins its seconds and nanoseconds into one nanosecond time_point.
 */
#include "Corvane/platform/ContinuousClock.h"

#include <ctime>

namespace corvane::platform {

ContinuousClock::time_point ContinuousClock::now() noexcept {
    timespec reading{};
    ::clock_gettime(CLOCK_BOOTTIME, &reading);
    return time_point(std::chrono::seconds(reading.tv_sec) + std::chrono::nanoseconds(reading.tv_nsec));
}

} // namespace corvane::platform
