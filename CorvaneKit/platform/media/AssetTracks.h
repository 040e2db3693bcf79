#pragma once

#include "CorvaneKit/platform/media/FormatDescription.h"

#include <cstddef>
#include <filesystem>
#include <stop_token>

namespace corvane::platform {

// The number of tracks of one media type in a movie the media engine reads
// (the QuickTime/MP4 family, recognised by content, from local files only).
// Subtitle streams count as `subtitle`, CEA-608/708 caption streams as
// `closedCaption`, QuickTime text tracks as `text`; a picture attached as
// cover art is no video track. Throws PlatformError fileReadUnknown when the
// file cannot be opened, CancellationError when a stop is requested. Any
// thread.
std::size_t loadTrackCount(const std::filesystem::path& path, MediaType type,
                           const std::stop_token& token);

} // namespace corvane::platform
