#include "Corvane/platform/ContinuousClock.h"

#include <ctime>

namespace corvane::platform {

ContinuousClock::time_point ContinuousClock::now() noexcept {
    timespec spec{};
    ::clock_gettime(CLOCK_BOOTTIME, &spec);
    return time_point(std::chrono::seconds(spec.tv_sec) + std::chrono::nanoseconds(spec.tv_nsec));
}

} // namespace corvane::platform
