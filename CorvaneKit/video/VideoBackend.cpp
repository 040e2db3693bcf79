#include "CorvaneKit/video/VideoBackend.h"

#include "CorvaneKit/platform/foundation/FilePath.h"
#include "CorvaneKit/platform/foundation/Text.h"
#include "CorvaneKit/platform/uttype/UTType.h"

namespace corvane::VideoBackend {
namespace {

struct Engine {
    const char* name;
    const char* explanation;
};

Engine engineFor(const std::filesystem::path& sourceURL, const VideoExportSettings& settings) {
    const VideoExportMode mode = settings.mode;
    // A copy that leaves tracks out is always FFmpeg's stream copy.
    const bool leavesTracksOut =
        mode == VideoExportMode::passthrough && !settings.excludedTracks.empty();
    if (!leavesTracksOut && !requiresFFmpeg(sourceURL, settings)) {
        return {"Media engine", "The media engine handles video and audio. FFmpeg handles "
                                "subtitle tracks when present."};
    }
    if (mode == VideoExportMode::passthrough) {
        return {"FFmpeg", "FFmpeg copies the original tracks without encoding. Incompatible "
                          "tracks cause an error instead of being dropped."};
    }
    if (settings.outputExtension(sourceURL) == "mkv") {
        return isMKV(sourceURL)
                   ? Engine{"FFmpeg + media engine", "FFmpeg reads and writes MKV. The media "
                                                     "engine encodes the video and audio."}
                   : Engine{"FFmpeg + media engine", "The media engine reads and encodes the "
                                                     "media. FFmpeg writes the MKV container."};
    }
    return {"FFmpeg + media engine",
            "FFmpeg reads the MKV. The media engine encodes the video and audio."};
}

Engine engineFor(const std::filesystem::path& sourceURL, VideoExportMode mode,
                 std::optional<VideoOutputContainer> container) {
    return engineFor(sourceURL, VideoExportSettings(mode, VideoExportResolution::original,
                                                    std::nullopt, container));
}

} // namespace

bool isMKV(const std::filesystem::path& url) {
    return platform::asciiLowercased(platform::pathExtension(url)) == "mkv";
}

bool isSupportedVideo(const std::filesystem::path& url) {
    if (isMKV(url)) {
        return true;
    }
    const platform::UTType* type =
        platform::TypeTable::standard().typeForExtension(platform::pathExtension(url));
    return type != nullptr &&
           (type->conforms(platform::uttype::movie) || type->conforms(platform::uttype::video));
}

bool sessionCopiesContainer(const std::filesystem::path& sourceURL) {
    const std::string extension = platform::asciiLowercased(platform::pathExtension(sourceURL));
    return extension == "mov" || extension == "mp4" || extension == "m4v";
}

bool requiresFFmpeg(const std::filesystem::path& sourceURL, const VideoExportSettings& settings) {
    const std::string output = settings.outputExtension(sourceURL);
    if (isMKV(sourceURL) || output == "mkv") {
        return true;
    }
    if (settings.mode != VideoExportMode::passthrough) {
        return false;
    }
    return output != platform::asciiLowercased(platform::pathExtension(sourceURL)) ||
           !sessionCopiesContainer(sourceURL);
}

std::string displayName(const std::filesystem::path& sourceURL, VideoExportMode mode,
                        std::optional<VideoOutputContainer> container) {
    return engineFor(sourceURL, mode, container).name;
}

std::string explanation(const std::filesystem::path& sourceURL, VideoExportMode mode,
                        std::optional<VideoOutputContainer> container) {
    return engineFor(sourceURL, mode, container).explanation;
}

std::string displayName(const std::filesystem::path& sourceURL,
                        const VideoExportSettings& settings) {
    return engineFor(sourceURL, settings).name;
}

std::string explanation(const std::filesystem::path& sourceURL,
                        const VideoExportSettings& settings) {
    return engineFor(sourceURL, settings).explanation;
}

} // namespace corvane::VideoBackend
