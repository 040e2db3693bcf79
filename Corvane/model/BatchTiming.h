#pragma once

#include "Corvane/platform/ContinuousClock.h"

#include <optional>
#include <string>

namespace corvane {

// When a batch started and finished, on the continuous clock. Deliberately
// without equality: every assignment is announced.
struct BatchTiming {
    using Instant = platform::ContinuousClock::time_point;

    std::optional<Instant> startedAt;
    std::optional<Instant> finishedAt;

    // A timing whose batch starts at `now`.
    static BatchTiming startingAt(Instant now) { return {now, std::nullopt}; }

    bool hasStarted() const noexcept { return startedAt.has_value(); }

    // Records `now` as the finish once: only when started and not finished.
    void finish(Instant now) noexcept;

    // "00:00" before the start; otherwise whole seconds from the start to the
    // finish (or to `now` while running), never negative, as "MM:SS" below
    // an hour and "H:MM:SS" (hours unbounded) from an hour on.
    std::string elapsedText(Instant now) const;
    std::string elapsedText() const { return elapsedText(platform::ContinuousClock::now()); }
};

} // namespace corvane
