#pragma once

#include <cstdint>

namespace corvane::platform {

// Processors this process may run on (its affinity mask), at least 1.
int activeProcessorCount();

// Installed physical memory in bytes.
std::uint64_t physicalMemory();

} // namespace corvane::platform
