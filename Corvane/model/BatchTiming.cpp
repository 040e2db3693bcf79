#include "Corvane/model/BatchTiming.h"

#include <chrono>
#include <cstdio>

namespace corvane {

void BatchTiming::finish(Instant now) noexcept {
    if (startedAt && !finishedAt) {
        finishedAt = now;
    }
}

std::string BatchTiming::elapsedText(Instant now) const {
    if (!startedAt) {
        return "00:00";
    }
    const Instant end = finishedAt.value_or(now);
    long long elapsed = std::chrono::duration_cast<std::chrono::seconds>(end - *startedAt).count();
    if (elapsed < 0) {
        elapsed = 0;
    }
    char text[64];
    if (elapsed < 3600) {
        std::snprintf(text, sizeof text, "%02lld:%02lld", (elapsed / 60) % 60, elapsed % 60);
    } else {
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", elapsed / 3600, (elapsed / 60) % 60,
                      elapsed % 60);
    }
    return text;
}

} // namespace corvane
