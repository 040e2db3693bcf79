#pragma once

#include "CorvaneKit/core/PixelSize.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

namespace corvane {

// How the video is written: copied as it is, or re-encoded.
enum class VideoExportMode { passthrough, h264, hevc };

// The largest output size; every case but `original` names a box (long side x short side).
enum class VideoExportResolution { original, uhd4K, hd1080, hd720 };

// The output container; `original` keeps the source's own extension.
enum class VideoOutputContainer { original, mp4, mov, mkv };

inline constexpr std::array<VideoExportMode, 3> allVideoExportModes{
    VideoExportMode::passthrough, VideoExportMode::h264, VideoExportMode::hevc};
inline constexpr std::array<VideoExportResolution, 4> allVideoExportResolutions{
    VideoExportResolution::original, VideoExportResolution::uhd4K, VideoExportResolution::hd1080,
    VideoExportResolution::hd720};
inline constexpr std::array<VideoOutputContainer, 4> allVideoOutputContainers{
    VideoOutputContainer::original, VideoOutputContainer::mp4, VideoOutputContainer::mov,
    VideoOutputContainer::mkv};

// The texts under which the choices are stored; matched exactly, case-sensitively.
std::string_view storedText(VideoExportMode mode);
std::string_view storedText(VideoExportResolution resolution);
std::string_view storedText(VideoOutputContainer container);
std::optional<VideoExportMode> videoExportModeFromStoredText(std::string_view text);
std::optional<VideoExportResolution> videoExportResolutionFromStoredText(std::string_view text);
std::optional<VideoOutputContainer> videoOutputContainerFromStoredText(std::string_view text);

std::string_view displayName(VideoExportMode mode);
std::string_view displayName(VideoExportResolution resolution);
std::string displayName(VideoOutputContainer container);

// The word default output names carry for this mode ("copy", "h264", "hevc").
std::string_view fileNameTag(VideoExportMode mode);

// The choices offered for a mode, in display order.
std::span<const VideoExportResolution> allowedResolutions(VideoExportMode mode);
std::span<const VideoOutputContainer> allowedContainers(VideoExportMode mode);

// The output size of a source of `source` pixels: fitted into the resolution's box, turned
// to follow the source's orientation, never enlarged, each side at least 1 and not made even.
PixelSize targetSize(VideoExportResolution resolution, PixelSize source);

// The size a re-encode writes for a source shown at `source` pixels: targetSize with each
// side rounded down to an even number, at least 2, as the H.264 and HEVC encoders need.
PixelSize encodedTargetSize(VideoExportResolution resolution, PixelSize source);

// Every choice of one video export. Values made by the constructor, by `normalized` and by
// JSON decoding always hold a valid combination; the fields stay assignable, so whoever
// assigns them directly calls `normalized` before handing the value on.
struct VideoExportSettings {
    static constexpr std::int64_t minimumBitrate = 100'000;
    static constexpr std::int64_t maximumBitrate = 200'000'000;

    VideoExportMode mode = VideoExportMode::passthrough;
    VideoExportResolution resolution = VideoExportResolution::original;
    std::optional<std::int64_t> videoBitrate;            // bits per second; absent = automatic
    std::optional<VideoOutputContainer> outputContainer; // absent = automatic
    std::set<std::string> excludedMetadata; // tag identities: scope "\n" lower-case key
    std::set<std::string> excludedTracks;   // track labels such as "audio 2"
    bool preserveSubtitles = true;

    // The default settings: lossless copy, original size and container, nothing excluded,
    // subtitles kept.
    VideoExportSettings() = default;

    // The given choices, normalised.
    explicit VideoExportSettings(VideoExportMode mode,
                                 VideoExportResolution resolution = VideoExportResolution::original,
                                 std::optional<std::int64_t> videoBitrate = std::nullopt,
                                 std::optional<VideoOutputContainer> outputContainer = std::nullopt,
                                 std::set<std::string> excludedMetadata = {},
                                 std::set<std::string> excludedTracks = {},
                                 bool preserveSubtitles = true);

    // A copy with the bitrate clamped (or dropped for a copy), a resolution the mode does not
    // offer turned into `original`, and container `original` dropped for a re-encode.
    [[nodiscard]] VideoExportSettings normalized() const;

    // The output file's extension without a dot, in lower case; for a kept container, the
    // source's own extension (empty when it has none).
    [[nodiscard]] std::string outputExtension(const std::filesystem::path& sourceURL) const;

    // The container in force: the chosen one, else mp4 for a re-encode and original for a copy.
    [[nodiscard]] VideoOutputContainer effectiveContainer() const;

    [[nodiscard]] std::span<const VideoExportResolution> allowedResolutions() const;

    [[nodiscard]] bool isReencoding() const { return mode != VideoExportMode::passthrough; }

    friend bool operator==(const VideoExportSettings&, const VideoExportSettings&) = default;
};

// The user-defaults key under which the settings are stored as UTF-8 JSON bytes.
inline constexpr std::string_view videoExportSettingsDefaultsKey = "video-export-settings-v1";

void to_json(nlohmann::json& json, VideoExportMode mode);
void from_json(const nlohmann::json& json, VideoExportMode& mode);
void to_json(nlohmann::json& json, VideoExportResolution resolution);
void from_json(const nlohmann::json& json, VideoExportResolution& resolution);
void to_json(nlohmann::json& json, VideoOutputContainer container);
void from_json(const nlohmann::json& json, VideoOutputContainer& container);

// Writes every key; the two optional ones only when present.
void to_json(nlohmann::json& json, const VideoExportSettings& settings);
// Reads the object and normalises the result. Throws the JSON decoding error on a missing or
// null "mode" or "resolution", an unknown stored text, or a value of the wrong JSON type.
void from_json(const nlohmann::json& json, VideoExportSettings& settings);

// The stored document of the settings store: compact UTF-8 JSON text of the normalised value.
// Throws the JSON encoding error only for an excluded entry that is not UTF-8 text.
std::string encodeVideoExportSettings(const VideoExportSettings& settings);
// Reads a stored document; malformed text fails like any other decoding failure.
VideoExportSettings decodeVideoExportSettings(std::string_view text);

} // namespace corvane

template <> struct std::hash<corvane::VideoExportSettings> {
    std::size_t operator()(const corvane::VideoExportSettings& settings) const noexcept;
};
