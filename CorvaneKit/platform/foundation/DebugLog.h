#pragma once

#include <string_view>

namespace corvane::platform {

// The library's debug log: the causes behind user-facing failures (a
// decoder's own text, an exception a callback threw), tagged by component,
// written to standard error as "[tag] message". Off unless the environment
// variable CORVANE_DEBUG_LOG is set to something other than "" or "0"; the
// variable is read once, at the first call.
//
// Any thread may call; lines from different threads are not interleaved.
// Never throws.
bool debugLogEnabled() noexcept;
void debugLog(std::string_view tag, std::string_view message) noexcept;

} // namespace corvane::platform
