/*
 * Reads a video's descriptor and poster, choosing the FFmpeg reader or the platform asset APIs by
 * extension alone. inspectMovie derives the displayed size by applying the track's preferred
 * transform to its natural size, so rotated footage reports its upright size. It rejects files
 * with no positive, finite duration. thumbnail picks the poster time with the two PosterSeconds
 * helpers and hands the picture to pngOf. pngOf turns an empty image or a failed encoding into a
 * CorvaneError naming the file.
 */
#include "CorvaneKit/video/VideoInspector.h"

#include "CorvaneKit/core/CorvaneError.h"
#include "CorvaneKit/platform/foundation/FilePath.h"
#include "CorvaneKit/platform/imageio/PictureEncoding.h"
#include "CorvaneKit/platform/media/Asset.h"
#include "CorvaneKit/platform/media/AssetImageGenerator.h"
#include "CorvaneKit/video/FFmpegMediaReader.h"
#include "CorvaneKit/video/VideoPictureToneMapper.h"

#include <cmath>
#include <system_error>

namespace corvane::VideoInspector {
namespace {

using platform::fourCharCode;

// An unreadable size, or one beyond int64, reports 0 rather than failing the inspection.
std::int64_t fileSizeOf(const std::filesystem::path& url) {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(url, error);
    if (error || size > static_cast<std::uintmax_t>(INT64_MAX)) {
        return 0;
    }
    return static_cast<std::int64_t>(size);
}

VideoDescriptor inspectMatroska(const std::filesystem::path& url, std::stop_token token) {
    const auto reader = FFmpegMediaReader::open(
        url, {.decode = false, .decodeAudio = false, .decodeVideo = true}, std::move(token));
    return reader->descriptor();
}

VideoDescriptor inspectMovie(const std::filesystem::path& url, std::stop_token token) {
    const auto asset = platform::Asset::load(url, std::move(token));
    // Only the first video track describes the video; an asset with none is unsupported.
    const std::vector<platform::AssetTrack> videos = asset->tracks(platform::MediaType::video);
    if (videos.empty()) {
        throw CorvaneError::unsupportedVideo(url);
    }
    // A picture that lasts nothing (a still image in a movie container, as
    // AVIF and HEIF stills are) is not a video.
    double duration = asset->duration().seconds();
    // isfinite also rejects a NaN duration.
    if (!std::isfinite(duration) || duration <= 0) {
        throw CorvaneError::unsupportedVideo(url);
    }
    const platform::AssetTrack& track = videos.front();
    // The transform is applied to the whole frame rectangle so a rotated track swaps width and
    // height. abs guards against negative extents from flips or rotations.
    const platform::Rect shown =
        track.preferredTransform.apply(platform::Rect{{0, 0}, track.naturalSize});
    const double width = std::round(std::abs(shown.size.width));
    const double height = std::round(std::abs(shown.size.height));
    // Written as !(x >= 1) so that a NaN size fails too.
    if (!(width >= 1) || !(height >= 1)) {
        throw CorvaneError::invalidDimensions(url);
    }
    const std::string codec = track.formatDescriptions.empty()
                                  ? std::string("Unknown")
                                  : codecName(track.formatDescriptions.front().mediaSubType);
    return VideoDescriptor(
        PixelSize(static_cast<std::int64_t>(width), static_cast<std::int64_t>(height)), duration,
        static_cast<double>(track.nominalFrameRate), fileSizeOf(url), codec,
        !asset->tracks(platform::MediaType::audio).empty());
}

// An image with no pixels and a failed encoding map to different errors, both naming the video.
platform::Data pngOf(const platform::RGBAImage& image, const std::filesystem::path& url) {
    if (image.width < 1 || image.height < 1) {
        throw CorvaneError::cannotCreateDestination(url);
    }
    std::optional<platform::Data> bytes = platform::encodePNG(image);
    if (!bytes) {
        throw CorvaneError::cannotFinalize(url);
    }
    return std::move(*bytes);
}

} // namespace

std::string codecName(std::uint32_t code) {
    switch (code) {
    case fourCharCode("ap4h"):
        return "ProRes 4444";
    case fourCharCode("apcn"):
        return "ProRes 422";
    case fourCharCode("avc1"):
        return "H.264";
    case fourCharCode("hvc1"):
        return "HEVC";
    default:
        break;
    }
    std::string text;
    // The bytes are read from the most significant down, so the first character comes from the top
    // byte.
    for (int shift = 24; shift >= 0; shift -= 8) {
        const auto byte = static_cast<unsigned char>((code >> shift) & 0xFF);
        // A single non-ASCII byte makes the whole name "Unknown".
        if (byte >= 0x80) {
            return "Unknown";
        }
        text.push_back(static_cast<char>(byte));
    }
    // For example, "raw " is trimmed to "raw".
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) {
        // A code of only spaces and tabs gives an empty name, not "Unknown".
        return "";
    }
    const std::size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

bool isMatroska(const std::filesystem::path& url) {
    return platform::lowercaseExtension(url) == "mkv";
}

VideoDescriptor inspect(const std::filesystem::path& url, std::stop_token token) {
    return isMatroska(url) ? inspectMatroska(url, std::move(token))
                           : inspectMovie(url, std::move(token));
}

// Examples: 10 s gives 1, 1.2 s gives 0.6, a negative duration gives 0, infinity gives 1, and NaN
// gives 1.
double matroskaPosterSeconds(double durationSeconds) {
    const double duration = durationSeconds < 0 ? 0.0 : durationSeconds;
    const double half = duration * 0.5;
    return std::isnan(half) ? 1.0 : std::min(half, 1.0);
}

// Examples: 10 s gives 1, 1.2 s gives 0.6, and NaN or infinity count as 0 and give 0.
double mediaEnginePosterSeconds(double durationSeconds) {
    const double duration = std::isfinite(durationSeconds) ? durationSeconds : 0.0;
    double time = duration * 0.5;
    if (time < 0) {
        time = 0;
    }
    return time < 1 ? time : 1.0;
}

platform::Data thumbnail(const std::filesystem::path& url, int maximumSize, std::stop_token token) {
    if (isMatroska(url)) {
        const auto reader = FFmpegMediaReader::open(
            url, {.decode = true, .decodeAudio = false, .decodeVideo = true}, token);
        const double time = matroskaPosterSeconds(reader->descriptor().durationSeconds());
        const auto picture = reader->frame(
            FrameTime{time}, MaximumDimension{static_cast<double>(maximumSize)}, std::move(token));
        return pngOf(*picture, url);
    }
    const auto asset = platform::Asset::load(url, token);
    platform::AssetImageGenerator generator(asset);
    // Together with maximumSize, this makes the poster upright and fit inside maximumSize on both
    // sides.
    generator.appliesPreferredTrackTransform = true;
    generator.maximumSize = {static_cast<double>(maximumSize), static_cast<double>(maximumSize)};
    // The tone mapper is set so that PQ and HLG frames are tone-mapped into the poster.
    generator.toneMapper = videoPictureToneMapper();
    const double time = mediaEnginePosterSeconds(asset->duration().seconds());
    const auto picture =
        generator.image(platform::MediaTime::fromSeconds(time, 600), std::move(token));
    return pngOf(*picture, url);
}

} // namespace corvane::VideoInspector
