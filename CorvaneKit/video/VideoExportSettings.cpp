#include "CorvaneKit/video/VideoExportSettings.h"

#include "CorvaneKit/platform/foundation/FilePath.h"
#include "CorvaneKit/platform/foundation/Hashing.h"
#include "CorvaneKit/platform/foundation/Text.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

namespace corvane {
namespace {

template <typename Enum, std::size_t N>
std::optional<Enum> caseNamed(std::string_view text, const std::array<Enum, N>& cases) {
    for (Enum value : cases) {
        if (storedText(value) == text) {
            return value;
        }
    }
    return std::nullopt;
}

constexpr std::array<VideoExportResolution, 1> copyResolutions{VideoExportResolution::original};
constexpr std::array<VideoExportResolution, 3> hevcResolutions{
    VideoExportResolution::original, VideoExportResolution::uhd4K, VideoExportResolution::hd1080};
constexpr std::array<VideoOutputContainer, 3> reencodeContainers{
    VideoOutputContainer::mp4, VideoOutputContainer::mov, VideoOutputContainer::mkv};

struct Box {
    double longSide;
    double shortSide;
};

Box boxOf(VideoExportResolution resolution) {
    switch (resolution) {
    case VideoExportResolution::uhd4K:
        return {3840, 2160};
    case VideoExportResolution::hd1080:
        return {1920, 1080};
    case VideoExportResolution::hd720:
        return {1280, 720};
    case VideoExportResolution::original:
        break;
    }
    return {0, 0};
}

// Rounds half away from zero and keeps the side at least one pixel. Only a stored size with
// negative sides can scale past the int64 range; it stops at the largest value.
std::int64_t scaledSide(std::int64_t side, double scale) {
    constexpr double int64Limit = 9223372036854775808.0;
    const double scaled = std::round(static_cast<double>(side) * scale);
    if (!(scaled >= 1)) {
        return 1;
    }
    return scaled < int64Limit ? static_cast<std::int64_t>(scaled)
                               : std::numeric_limits<std::int64_t>::max();
}

} // namespace

std::string_view storedText(VideoExportMode mode) {
    switch (mode) {
    case VideoExportMode::passthrough:
        return "passthrough";
    case VideoExportMode::h264:
        return "h264";
    case VideoExportMode::hevc:
        return "hevc";
    }
    return {};
}

std::string_view storedText(VideoExportResolution resolution) {
    switch (resolution) {
    case VideoExportResolution::original:
        return "original";
    case VideoExportResolution::uhd4K:
        return "uhd4K";
    case VideoExportResolution::hd1080:
        return "hd1080";
    case VideoExportResolution::hd720:
        return "hd720";
    }
    return {};
}

std::string_view storedText(VideoOutputContainer container) {
    switch (container) {
    case VideoOutputContainer::original:
        return "original";
    case VideoOutputContainer::mp4:
        return "mp4";
    case VideoOutputContainer::mov:
        return "mov";
    case VideoOutputContainer::mkv:
        return "mkv";
    }
    return {};
}

std::optional<VideoExportMode> videoExportModeFromStoredText(std::string_view text) {
    return caseNamed(text, allVideoExportModes);
}

std::optional<VideoExportResolution> videoExportResolutionFromStoredText(std::string_view text) {
    return caseNamed(text, allVideoExportResolutions);
}

std::optional<VideoOutputContainer> videoOutputContainerFromStoredText(std::string_view text) {
    return caseNamed(text, allVideoOutputContainers);
}

std::string_view displayName(VideoExportMode mode) {
    switch (mode) {
    case VideoExportMode::passthrough:
        return "Lossless";
    case VideoExportMode::h264:
        return "H.264";
    case VideoExportMode::hevc:
        return "HEVC (H.265)";
    }
    return {};
}

std::string_view displayName(VideoExportResolution resolution) {
    switch (resolution) {
    case VideoExportResolution::original:
        return "Original";
    case VideoExportResolution::uhd4K:
        return "4K";
    case VideoExportResolution::hd1080:
        return "1080p";
    case VideoExportResolution::hd720:
        return "720p";
    }
    return {};
}

std::string displayName(VideoOutputContainer container) {
    if (container == VideoOutputContainer::original) {
        return "Original";
    }
    return platform::asciiUppercased(storedText(container));
}

std::string_view fileNameTag(VideoExportMode mode) {
    return mode == VideoExportMode::passthrough ? "copy" : storedText(mode);
}

std::span<const VideoExportResolution> allowedResolutions(VideoExportMode mode) {
    switch (mode) {
    case VideoExportMode::passthrough:
        return copyResolutions;
    case VideoExportMode::h264:
        return allVideoExportResolutions;
    case VideoExportMode::hevc:
        return hevcResolutions;
    }
    return copyResolutions;
}

std::span<const VideoOutputContainer> allowedContainers(VideoExportMode mode) {
    if (mode == VideoExportMode::passthrough) {
        return allVideoOutputContainers;
    }
    return reencodeContainers;
}

PixelSize targetSize(VideoExportResolution resolution, PixelSize source) {
    if (resolution == VideoExportResolution::original) {
        return source;
    }
    const Box box = boxOf(resolution);
    const bool portrait = source.width < source.height;
    const double boxWidth = portrait ? box.shortSide : box.longSide;
    const double boxHeight = portrait ? box.longSide : box.shortSide;
    const double scale = std::min({boxWidth / static_cast<double>(source.width),
                                   boxHeight / static_cast<double>(source.height), 1.0});
    return PixelSize(scaledSide(source.width, scale), scaledSide(source.height, scale));
}

PixelSize encodedTargetSize(VideoExportResolution resolution, PixelSize source) {
    const PixelSize size = targetSize(resolution, source);
    const auto even = [](std::int64_t side) { return side < 2 ? 2 : side - side % 2; };
    return PixelSize(even(size.width), even(size.height));
}

VideoExportSettings::VideoExportSettings(VideoExportMode mode_, VideoExportResolution resolution_,
                                         std::optional<std::int64_t> videoBitrate_,
                                         std::optional<VideoOutputContainer> outputContainer_,
                                         std::set<std::string> excludedMetadata_,
                                         std::set<std::string> excludedTracks_,
                                         bool preserveSubtitles_)
    : mode(mode_), resolution(resolution_), videoBitrate(videoBitrate_),
      outputContainer(outputContainer_), excludedMetadata(std::move(excludedMetadata_)),
      excludedTracks(std::move(excludedTracks_)), preserveSubtitles(preserveSubtitles_) {
    *this = normalized();
}

VideoExportSettings VideoExportSettings::normalized() const {
    VideoExportSettings result = *this;
    if (!isReencoding()) {
        result.videoBitrate.reset();
    } else if (result.videoBitrate) {
        result.videoBitrate = std::clamp(*result.videoBitrate, minimumBitrate, maximumBitrate);
    }
    const auto allowed = allowedResolutions();
    if (std::find(allowed.begin(), allowed.end(), resolution) == allowed.end()) {
        result.resolution = VideoExportResolution::original;
    }
    if (isReencoding() && outputContainer == VideoOutputContainer::original) {
        result.outputContainer.reset();
    }
    return result;
}

std::string VideoExportSettings::outputExtension(const std::filesystem::path& sourceURL) const {
    switch (effectiveContainer()) {
    case VideoOutputContainer::mp4:
    case VideoOutputContainer::mov:
    case VideoOutputContainer::mkv:
        return std::string(storedText(effectiveContainer()));
    case VideoOutputContainer::original:
        break;
    }
    return platform::asciiLowercased(platform::pathExtension(sourceURL));
}

VideoOutputContainer VideoExportSettings::effectiveContainer() const {
    if (outputContainer) {
        return *outputContainer;
    }
    return isReencoding() ? VideoOutputContainer::mp4 : VideoOutputContainer::original;
}

std::span<const VideoExportResolution> VideoExportSettings::allowedResolutions() const {
    return corvane::allowedResolutions(mode);
}

} // namespace corvane

// Sets hash by membership: std::set iterates in sorted order whatever the insertion order.
std::size_t std::hash<corvane::VideoExportSettings>::operator()(
    const corvane::VideoExportSettings& settings) const noexcept {
    using corvane::platform::hashCombine;
    std::size_t seed = std::hash<corvane::VideoExportMode>{}(settings.mode);
    hashCombine(seed, std::hash<corvane::VideoExportResolution>{}(settings.resolution));
    hashCombine(seed, std::hash<std::optional<std::int64_t>>{}(settings.videoBitrate));
    hashCombine(
        seed, std::hash<std::optional<corvane::VideoOutputContainer>>{}(settings.outputContainer));
    for (const auto* set : {&settings.excludedMetadata, &settings.excludedTracks}) {
        hashCombine(seed, set->size());
        for (const auto& entry : *set) {
            hashCombine(seed, std::hash<std::string>{}(entry));
        }
    }
    hashCombine(seed, std::hash<bool>{}(settings.preserveSubtitles));
    return seed;
}
