#pragma once

#include <cstdint>
#include <string>

namespace corvane::platform {

// A file size as people read it, in decimal units (1 KB = 1000 bytes):
// "Zero KB", "1 byte", "999 bytes", "12 KB", "1.5 MB", "2.25 GB", "1 TB".
// Kilobytes show no decimals, megabytes one and larger units two; trailing
// zeros and a trailing point are dropped; halves round up. A value that
// rounds up to 1000 of a unit moves to the next unit ("1 MB", not "1000 KB").
// Negative counts keep their sign. Thread-safe.
std::string formatFileByteCount(std::int64_t bytes);

} // namespace corvane::platform
