#pragma once

#include <cstdint>
#include <vector>

namespace corvane::platform {

// An owned byte buffer.
using Data = std::vector<std::uint8_t>;

} // namespace corvane::platform
