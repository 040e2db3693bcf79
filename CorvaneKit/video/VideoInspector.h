#pragma once

#include "CorvaneKit/platform/foundation/Data.h"
#include "CorvaneKit/video/VideoDescriptor.h"

#include <cstdint>
#include <filesystem>
#include <stop_token>
#include <string>

// Facts and posters of video files. Matroska files (extension "mkv" in any
// letter case) are read through the FFmpeg media reader, every other file
// through the media engine, with no fallback from one to the other. Every
// operation blocks: call it on a worker thread. A stop on the token ends it
// with platform::CancellationError.
namespace corvane::VideoInspector {

// The display name of a codec's four-character code (first character in the
// most significant byte): "ProRes 4444", "ProRes 422", "H.264", "HEVC" for
// 'ap4h', 'apcn', 'avc1', 'hvc1'; any other code as its four characters with
// spaces and tabs trimmed, or "Unknown" when a byte is not ASCII.
std::string codecName(std::uint32_t fourCharCode);

// Whether the file goes through the FFmpeg reader: its extension is "mkv".
bool isMatroska(const std::filesystem::path& url);

// Throws, for Matroska, the FFmpeg reader's errors (FFmpegMediaError,
// CorvaneError unsupportedVideo); otherwise the media engine's
// (PlatformError), CorvaneError unsupportedVideo without a video track and
// invalidDimensions for a picture smaller than a pixel.
VideoDescriptor inspect(const std::filesystem::path& url, std::stop_token token);

// PNG bytes of the frame at half the duration but at most 1 s in, upright,
// fitted into maximumSize x maximumSize pixels; PQ and HLG frames tone-mapped.
// Throws the reader's errors, CorvaneError cannotCreateDestination or
// cannotFinalize (naming the video) when the PNG cannot be made.
platform::Data thumbnail(const std::filesystem::path& url, int maximumSize, std::stop_token token);

// The poster time of a video of `durationSeconds` on each path: Matroska
// min(d / 2, 1) (a NaN product gives 1), the media engine d / 2 limited to
// [0, 1] (a non-finite duration counts as 0).
double matroskaPosterSeconds(double durationSeconds);
double mediaEnginePosterSeconds(double durationSeconds);

} // namespace corvane::VideoInspector
