#pragma once

#include <exception>
#include <string_view>

namespace corvane {

// The environment switch that turns the debug log on: set to any value but
// "" or "0". Off by default.
inline constexpr const char* debugLogVariable = "PLUMOX_DEBUG_LOG";

bool debugLogEnabled();

// Writes why `context` failed (the exception's type and text) to the debug
// log when it is on. The user is shown their own message either way; this
// keeps the cause for whoever looks into it.
void logFailureCause(std::string_view context, const std::exception_ptr& error);

} // namespace corvane
