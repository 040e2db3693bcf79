#pragma once

#include <QString>
#include <cstdint>
#include <filesystem>

// Texts that every part of the window composes the same way.
namespace corvane {

// Seconds as minutes and two-digit seconds ("1:23", "60:00", minutes never
// wrap into hours), rounded to the nearest second with halves away from
// zero; negative values and NaN give "0:00". Values too large to count in
// seconds (infinity included) give "--:--".
QString formatDuration(double seconds);

// A file size as people read it ("Zero KB", "1 byte", "1.5 MB"); see
// platform::formatFileByteCount.
QString formatByteCount(std::int64_t bytes);

// The last component of `path` as shown to people; Linux names that are not
// UTF-8 are decoded the way Qt decodes file names.
QString displayName(const std::filesystem::path& path);

// The whole path as shown to people, decoded like displayName.
QString displayPath(const std::filesystem::path& path);

} // namespace corvane
