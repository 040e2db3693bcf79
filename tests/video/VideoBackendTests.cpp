#include "CorvaneKit/core/CorvaneError.h"
#include "CorvaneKit/platform/media/ExportSession.h"
#include "CorvaneKit/video/AVFoundationVideoExporter.h"
#include "CorvaneKit/video/FFmpegMediaError.h"
#include "CorvaneKit/video/VideoBackend.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

namespace fs = std::filesystem;
using Mode = VideoExportMode;
using Resolution = VideoExportResolution;
using Container = VideoOutputContainer;
namespace preset = platform::exportpreset;

TEST(VideoBackend, EngineNamesAndExplanations) {
    struct Row {
        const char* source;
        Mode mode;
        std::optional<Container> container;
        const char* name;
        const char* explanation;
    };
    const Row rows[] = {
        {"clip.MKV", Mode::passthrough, std::nullopt, "FFmpeg",
         "FFmpeg copies the original tracks without encoding. Incompatible tracks cause an error "
         "instead of being dropped."},
        {"clip.mov", Mode::h264, Container::original, "Media engine",
         "The media engine handles video and audio. FFmpeg handles subtitle tracks when present."},
        {"clip.mov", Mode::h264, Container::mkv, "FFmpeg + media engine",
         "The media engine reads and encodes the media. FFmpeg writes the MKV container."},
        {"clip.mkv", Mode::hevc, Container::mkv, "FFmpeg + media engine",
         "FFmpeg reads and writes MKV. The media engine encodes the video and audio."},
        {"clip.mkv", Mode::h264, Container::mp4, "FFmpeg + media engine",
         "FFmpeg reads the MKV. The media engine encodes the video and audio."},
        {"clip.mp4", Mode::passthrough, Container::mov, "FFmpeg",
         "FFmpeg copies the original tracks without encoding. Incompatible tracks cause an error "
         "instead of being dropped."},
        {"clip.MOV", Mode::passthrough, Container::mov, "Media engine",
         "The media engine handles video and audio. FFmpeg handles subtitle tracks when present."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.source);
        EXPECT_EQ(VideoBackend::displayName(row.source, row.mode, row.container), row.name);
        EXPECT_EQ(VideoBackend::explanation(row.source, row.mode, row.container), row.explanation);
    }
}

// The whole settings also say whether tracks are left out, which makes a
// copy FFmpeg's stream copy even in the source's own container.
TEST(VideoBackend, ACopyLeavingTracksOutIsShownAsFFmpeg) {
    const std::string copyText = "FFmpeg copies the original tracks without encoding. "
                                 "Incompatible tracks cause an error instead of being dropped.";
    VideoExportSettings leaving(Mode::passthrough);
    leaving.excludedTracks = {"audio 2"};
    EXPECT_EQ(VideoBackend::displayName("clip.mov", leaving), "FFmpeg");
    EXPECT_EQ(VideoBackend::explanation("clip.mov", leaving), copyText);

    VideoExportSettings keeping(Mode::passthrough);
    EXPECT_EQ(VideoBackend::displayName("clip.mov", keeping), "Media engine");
    // A re-encode leaving tracks out keeps its own engine.
    VideoExportSettings encoding(Mode::h264);
    encoding.excludedTracks = {"audio 2"};
    EXPECT_EQ(VideoBackend::displayName("clip.mov", encoding), "Media engine");
    EXPECT_EQ(VideoBackend::displayName("clip.mkv", encoding), "FFmpeg + media engine");
}

TEST(VideoBackend, SupportedVideosByName) {
    for (const char* name : {"movie.MKV", "a.mp4", "b.mov", "c.m4v"}) {
        EXPECT_TRUE(VideoBackend::isSupportedVideo(name)) << name;
    }
    for (const char* name : {"movie", "notes.txt", "photo.png", "clip.zzz", ".mkv"}) {
        EXPECT_FALSE(VideoBackend::isSupportedVideo(name)) << name;
    }
}

TEST(ExportSessionPath, PresetFollowsModeAndWhetherThePictureWouldScale) {
    struct Row {
        Mode mode;
        Resolution resolution;
        std::int64_t width;
        std::int64_t height;
        std::string_view expected; // empty: the 720p HEVC refusal
    };
    const Row rows[] = {
        {Mode::passthrough, Resolution::hd720, 3840, 2160, preset::passthrough},
        {Mode::hevc, Resolution::hd720, 640, 360, preset::hevcHighestQuality},
        {Mode::h264, Resolution::uhd4K, 1920, 1080, preset::highestQuality},
        {Mode::h264, Resolution::hd1080, 3840, 2160, preset::h264_1920x1080},
        {Mode::h264, Resolution::hd1080, 1080, 1920, preset::highestQuality},
        {Mode::h264, Resolution::hd1080, 2160, 3840, preset::h264_1920x1080},
        {Mode::h264, Resolution::hd720, 1920, 1080, preset::h264_1280x720},
        {Mode::hevc, Resolution::uhd4K, 7680, 4320, preset::hevc3840x2160},
        {Mode::hevc, Resolution::original, 7680, 4320, preset::hevcHighestQuality},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.width) + "x" + std::to_string(row.height));
        VideoExportSettings settings(row.mode);
        settings.resolution = row.resolution; // unnormalised: HEVC at 720p reaches the table
        EXPECT_EQ(AVFoundationVideoExporter::presetName(settings, row.width, row.height, "c.mov"),
                  row.expected);
    }
    VideoExportSettings hevc720(Mode::hevc);
    hevc720.resolution = Resolution::hd720;
    try {
        AVFoundationVideoExporter::presetName(hevc720, 1920, 1080, "/v/c.mov");
        ADD_FAILURE() << "HEVC at 720p was accepted";
    } catch (const CorvaneError& error) {
        EXPECT_EQ(error.errorCase(), CorvaneError::Case::videoEncodingUnsupported);
        EXPECT_EQ(error.text(), "The media engine does not provide a 720p HEVC export preset.");
    }
}

TEST(ExportSessionPath, FileTypeByOutputExtension) {
    EXPECT_EQ(AVFoundationVideoExporter::outputFileType("a.MP4"), platform::exportfiletype::mpeg4);
    EXPECT_EQ(AVFoundationVideoExporter::outputFileType("a.m4v"),
              platform::exportfiletype::appleM4V);
    EXPECT_EQ(AVFoundationVideoExporter::outputFileType("a.mov"),
              platform::exportfiletype::quickTimeMovie);
    EXPECT_EQ(AVFoundationVideoExporter::outputFileType("a.3gp"),
              platform::exportfiletype::quickTimeMovie);
}

VideoExportJob jobFor(const fs::path& source, const VideoExportSettings& settings,
                      VideoTrimRange range = {0, 4}) {
    const ImportedVideoAsset asset{platform::Uuid::random(),
                                   source,
                                   source.parent_path(),
                                   ImportKind::looseFile,
                                   source.filename().string(),
                                   VideoDescriptor(PixelSize(64, 48), 4.0, 30, 1000, "H.264", true),
                                   std::nullopt};
    return VideoExportJob(std::nullopt, asset, "/nowhere/out", range, settings);
}

TEST(ExportSessionPath, HandsOffOrRefusesBeforeTouchingAnyFile) {
    struct Row {
        const char* source;
        const char* output;
        VideoExportSettings settings;
        const char* outcome; // "hand off" or the refusal's case
        VideoTrimRange range = {0, 4};
    };
    // A whole-file copy is refused for its container, a trimmed one as a
    // trim the container cannot cut.
    const Row rows[] = {
        {"/nowhere/c.mov", "/nowhere/o.mp4",
         VideoExportSettings(Mode::h264, Resolution::original, 8'000'000), "hand off"},
        {"/nowhere/c.mov", "/nowhere/o.mkv", VideoExportSettings(Mode::hevc), "hand off"},
        {"/nowhere/c.3gp", "/nowhere/o.3gp", VideoExportSettings(Mode::passthrough), "container"},
        {"/nowhere/c.3gp",
         "/nowhere/o.3gp",
         VideoExportSettings(Mode::passthrough),
         "lossless",
         {1, 4}},
        {"/nowhere/c.mov",
         "/nowhere/o.mp4",
         VideoExportSettings(Mode::passthrough),
         "lossless",
         {0, 3}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.source) + " -> " + row.output);
        std::string outcome;
        try {
            AVFoundationVideoExporter::exportVideo(
                jobFor(row.source, row.settings, row.range), row.output,
                [&outcome] {
                    outcome = "hand off";
                    return VideoExportResult("/nowhere/o", 1, 1, PixelSize(2, 2), "H.264");
                },
                {}, {});
        } catch (const CorvaneError& error) {
            outcome = error.errorCase() == CorvaneError::Case::losslessTrimUnsupported
                          ? "lossless"
                          : error.what();
        } catch (const FFmpegMediaError& error) {
            outcome = error.message() == AVFoundationVideoExporter::unrepresentableCopy
                          ? "container"
                          : error.message();
        }
        EXPECT_EQ(outcome, row.outcome);
    }
}

} // namespace
} // namespace corvane
