#pragma once

#include <chrono>

namespace corvane::platform {

// A monotonic clock that keeps counting while the computer sleeps
// (CLOCK_BOOTTIME), unlike std::chrono::steady_clock, which stops during
// suspend. Batch timings use it so an elapsed time includes a sleep.
struct ContinuousClock {
    using duration = std::chrono::nanoseconds;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = std::chrono::time_point<ContinuousClock>;
    static constexpr bool is_steady = true;

    // Any thread.
    static time_point now() noexcept;
};

} // namespace corvane::platform
