#pragma once

#include "CorvaneKit/video/VideoExportSettings.h"

#include <filesystem>
#include <optional>
#include <string>

// Which engine an export uses, and the file-name rules the routing relies on.
// Plain functions of their arguments: any thread, never throw but
// std::bad_alloc.
namespace corvane::VideoBackend {

// The one Matroska test of the library: the extension is "mkv" in any case.
bool isMKV(const std::filesystem::path& url);

// Matroska, or an extension whose type is a movie or a video.
bool isSupportedVideo(const std::filesystem::path& url);

// Whether the media engine's export session can copy the source's container
// losslessly: QuickTime, MPEG-4 and M4V ("mov", "mp4", "m4v" in any case).
bool sessionCopiesContainer(const std::filesystem::path& sourceURL);

// Whether the export needs FFmpeg: a Matroska source or output, a copy into
// another container than the source's, or a copy of a container the export
// session cannot copy (a phone's 3GP into 3GP).
bool requiresFFmpeg(const std::filesystem::path& sourceURL, const VideoExportSettings& settings);

// The engine shown for an export of the source with this mode and container
// ("Media engine", "FFmpeg" or "FFmpeg + media engine").
std::string displayName(const std::filesystem::path& sourceURL, VideoExportMode mode,
                        std::optional<VideoOutputContainer> container);

// Why that engine is used, in one or two sentences.
std::string explanation(const std::filesystem::path& sourceURL, VideoExportMode mode,
                        std::optional<VideoOutputContainer> container);

// The engine and its explanation for an export with these settings: as
// above for their mode and container, except that a lossless copy leaving
// tracks out is FFmpeg's stream copy whatever the container.
std::string displayName(const std::filesystem::path& sourceURL,
                        const VideoExportSettings& settings);
std::string explanation(const std::filesystem::path& sourceURL,
                        const VideoExportSettings& settings);

} // namespace corvane::VideoBackend
