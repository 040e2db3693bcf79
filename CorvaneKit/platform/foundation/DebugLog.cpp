/*
 * Writes tagged debug lines to standard error, but only when an environment switch allows it, and
 * caches that decision at the first call.
 */
#include "CorvaneKit/platform/foundation/DebugLog.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace corvane::platform {

bool debugLogEnabled() noexcept {
    // A function-local static is initialised once and thread-safely, so later changes to the
    // variable have no effect.
    static const bool enabled = [] {
        const char* value = std::getenv("CORVANE_DEBUG_LOG");
        return value != nullptr && value[0] != '\0' && std::strcmp(value, "0") != 0;
    }();
    return enabled;
}

void debugLog(std::string_view tag, std::string_view message) noexcept {
    if (!debugLogEnabled()) {
        return;
    }
    // One locked stdio call per line keeps threads from interleaving.
    std::fprintf(stderr, "[%.*s] %.*s\n", static_cast<int>(tag.size()), tag.data(),
                 static_cast<int>(message.size()), message.data());
}

} // namespace corvane::platform
