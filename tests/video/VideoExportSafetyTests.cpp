// Whole exports of broken or awkward sources on every route: a range with
// sound but no picture and a source cut short must fail, naming the source;
// something of someone else's at the output's name must outlive the export.

#include "CorvaneKit/core/CorvaneError.h"
#include "CorvaneKit/platform/foundation/Cancellation.h"
#include "CorvaneKit/platform/foundation/Text.h"
#include "CorvaneKit/video/VideoExporter.h"
#include "CorvaneKit/video/VideoInspector.h"
#include "CorvaneKit/video/VideoMetadata.h"
#include "CorvaneKit/video/VideoOutputPlanner.h"
#include "tests/ffshim/MediaFixtures.h"

#include <fstream>
#include <gtest/gtest.h>

namespace corvane {
namespace {

namespace fs = std::filesystem;
using Mode = VideoExportMode;
using Container = VideoOutputContainer;
using namespace testing;

std::vector<std::string> picture(int seconds) {
    return {"-f", "lavfi", "-i",
            "testsrc2=size=160x120:rate=30:duration=" + std::to_string(seconds)};
}

std::vector<std::string> sound(int seconds) {
    return {"-f", "lavfi", "-i", "sine=frequency=440:duration=" + std::to_string(seconds)};
}

std::vector<std::string> joined(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const auto& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

const std::vector<std::string> encoded{"-c:v", "libx264",  "-preset", "ultrafast", "-g",
                                       "30",   "-pix_fmt", "yuv420p", "-c:a",      "aac"};

// Three seconds of picture and six of sound.
fs::path pictureEndsEarly(const std::string& container) {
    return cachedFFmpegOutput(container == "matroska" ? "early.mkv" : "early.mp4",
                              joined({picture(3), sound(6), encoded, {"-f", container}}));
}

// Six seconds with the index in front, of which only the first half of the
// bytes is left: the index still announces six seconds.
fs::path cutInHalf() {
    const fs::path whole = cachedFFmpegOutput(
        "whole.mp4",
        joined({picture(6), sound(6), encoded, {"-movflags", "+faststart", "-f", "mp4"}}));
    const fs::path half = fixtureCacheFolder() / argumentsKey({whole.string(), "half"}) / "cut.mp4";
    publish(half, [&whole](const fs::path& output) {
        const std::string bytes = testsupport::readFile(whole);
        std::ofstream(output, std::ios::binary) << bytes.substr(0, bytes.size() / 2);
        return fs::file_size(output) == bytes.size() / 2;
    });
    return half;
}

fs::path plainMp4() {
    return cachedFFmpegOutput("plain.mp4", joined({picture(6), sound(6), encoded, {"-f", "mp4"}}));
}

struct Route {
    const char* name;
    VideoExportSettings settings;
};

VideoExportSettings settings(Mode mode, std::optional<Container> container,
                             std::optional<std::int64_t> bitrate = std::nullopt) {
    return VideoExportSettings(mode, VideoExportResolution::original, bitrate, container);
}

// Every way an MP4 source can be written.
std::vector<Route> everyRoute() {
    return {
        {"export session copy", settings(Mode::passthrough, std::nullopt)},
        {"export session preset", settings(Mode::h264, Container::mp4)},
        {"FFmpeg remux", settings(Mode::passthrough, Container::mkv)},
        {"segmented writer", settings(Mode::h264, Container::mkv)},
        {"reader/writer re-encode", settings(Mode::h264, Container::mp4, 1'000'000)},
    };
}

// Copies the source into folder, then inspects, plans and exports it as the
// application does; returns "completed" or the failure's text.
std::string exportInto(const fs::path& cached, const fs::path& folder,
                       const VideoExportSettings& exportSettings,
                       std::optional<VideoTrimRange> trim, const VideoExportProgress& progress = {},
                       const std::stop_token& token = {}) {
    fs::create_directories(folder);
    const fs::path source = folder / cached.filename();
    fs::copy_file(cached, source);
    try {
        const VideoDescriptor descriptor = VideoInspector::inspect(source, {});
        const ImportedVideoAsset asset{
            platform::Uuid::random(),   source,     folder,      ImportKind::looseFile,
            source.filename().string(), descriptor, std::nullopt};
        const VideoTrimRange range = trim.value_or(VideoTrimRange{0, descriptor.durationSeconds()});
        const VideoExportJob job =
            OutputPlanner::planVideo(asset, exportSettings, OutputRule::customDirectory({}), folder,
                                     {}, std::nullopt, range.startSeconds, range.endSeconds);
        const fs::path temporary = OutputPlanner::temporaryURL(job);
        exportVideo(job, temporary, progress, token);
        OutputPlanner::commitVideo(temporary, job);
    } catch (const platform::CancellationError&) {
        return "cancelled";
    } catch (const std::exception& error) {
        return error.what();
    }
    return "completed";
}

std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

class VideoExportSafety : public ::testing::Test {
protected:
    TemporaryFolder folder_;
};

TEST_F(VideoExportSafety, BrokenSourcesFailOnEveryRouteNamingTheSource) {
    struct Case {
        const char* what;
        fs::path source;
        std::optional<VideoTrimRange> trim;
        std::string message;
    };
    const Case cases[] = {
        {"range with sound but no picture", pictureEndsEarly("mp4"), VideoTrimRange{4, 5},
         "Choose a valid start and end time for early.mp4."},
        {"whole source cut in half", cutInHalf(), std::nullopt, "Could not decode cut.mp4."},
        {"range past where a cut source stops", cutInHalf(), VideoTrimRange{4, 5},
         "Could not decode cut.mp4."},
    };
    for (const Case& broken : cases) {
        for (const Route& route : everyRoute()) {
            SCOPED_TRACE(std::string(broken.what) + ", " + route.name);
            const fs::path folder = folder_ / (std::string(broken.what) + route.name);
            const std::string outcome =
                exportInto(broken.source, folder, route.settings, broken.trim);
            EXPECT_EQ(outcome, broken.message);
            EXPECT_EQ(namesIn(folder), std::vector<std::string>{broken.source.filename()});
        }
    }
}

TEST_F(VideoExportSafety, MatroskaRangeWithoutPictureFailsOnItsRoutes) {
    const Route routes[] = {
        {"FFmpeg remux", settings(Mode::passthrough, std::nullopt)},
        {"FFmpeg reader re-encode", settings(Mode::h264, Container::mp4)},
    };
    for (const Route& route : routes) {
        SCOPED_TRACE(route.name);
        const fs::path folder = folder_ / route.name;
        EXPECT_EQ(
            exportInto(pictureEndsEarly("matroska"), folder, route.settings, VideoTrimRange{4, 5}),
            "Choose a valid start and end time for early.mkv.");
        EXPECT_EQ(namesIn(folder), std::vector<std::string>{"early.mkv"});
    }
}

TEST_F(VideoExportSafety, PictureThatEndsInsideTheRangeStillExports) {
    for (const Route& route : everyRoute()) {
        SCOPED_TRACE(route.name);
        EXPECT_EQ(exportInto(pictureEndsEarly("mp4"), folder_ / route.name, route.settings,
                             VideoTrimRange{2, 5}),
                  "completed");
    }
}

fs::path withTimecodeTrack() {
    return cachedFFmpegOutput(
        "timecode.mp4",
        joined({picture(3), sound(3), encoded, {"-timecode", "01:00:00:00", "-f", "mp4"}}));
}

// A timecode track rides on the picture's tag: the export session's copy
// into MP4 and the remux into Matroska both keep it and drop nothing.
TEST_F(VideoExportSafety, TimecodeTrackSurvivesTheSessionCopyAndTheRemux) {
    const fs::path source = folder_ / "timecode.mp4";
    fs::copy_file(withTimecodeTrack(), source);
    const VideoDescriptor descriptor = VideoInspector::inspect(source, {});
    const ImportedVideoAsset asset{
        platform::Uuid::random(), source,     folder_.path(), ImportKind::looseFile,
        "timecode.mp4",           descriptor, std::nullopt};
    const auto jobInto = [&](const VideoExportSettings& exportSettings) {
        return OutputPlanner::planVideo(asset, exportSettings, OutputRule::customDirectory({}),
                                        folder_.path(), {}, std::nullopt, 0,
                                        descriptor.durationSeconds());
    };
    const auto timecodeOf = [](const fs::path& file) {
        for (const VideoMetadataEntry& tag : VideoMetadata::read(file)) {
            if (tag.scope == "video 1" && platform::asciiLowercased(tag.key) == "timecode") {
                return tag.value;
            }
        }
        return std::string();
    };

    const VideoExportJob copy = jobInto(settings(Mode::passthrough, std::nullopt));
    const fs::path temporary = OutputPlanner::temporaryURL(copy);
    const VideoExportResult result = exportVideo(copy, temporary, {}, {});
    EXPECT_TRUE(result.droppedTracks.empty());
    EXPECT_EQ(result.codecName, "H.264");
    EXPECT_NEAR(result.durationSeconds, 3.0, 0.1);
    const fs::path committed = OutputPlanner::commitVideo(temporary, copy);
    EXPECT_TRUE(VideoInspector::inspect(committed, {}).hasAudio());
    EXPECT_EQ(timecodeOf(committed), "01:00:00:00");

    const VideoExportJob remux = jobInto(settings(Mode::passthrough, Container::mkv));
    exportVideo(remux, OutputPlanner::temporaryURL(remux), {}, {});
    EXPECT_EQ(timecodeOf(OutputPlanner::temporaryURL(remux)), "01:00:00:00");
}

// A copy picks its muxer from the bridge's one map of extensions: a name
// outside it is refused before anything is written, not written by the MP4
// muxer under that name.
TEST_F(VideoExportSafety, CopyIntoAnExtensionWithoutAMuxerIsRefused) {
    const fs::path source = folder_ / "clip.avi";
    fs::copy_file(plainMp4(), source);
    const VideoExportSettings withoutSound(Mode::passthrough, VideoExportResolution::original,
                                           std::nullopt, std::nullopt, {}, {"audio 1"});
    EXPECT_EQ(exportInto(source, folder_ / "out", withoutSound, VideoTrimRange{1, 3}),
              "clip.avi cannot be trimmed losslessly in this container.");
    EXPECT_EQ(namesIn(folder_ / "out"), std::vector<std::string>{"clip.avi"});
}

// Someone else's file or folder takes the hidden output's name during an
// export on every route, at the first progress report at or past `from`
// that finds the hidden file, and the export is then stopped: the export
// must end cancelled and leave what took the name as it was.
void expectWhatTakesTheNameOutlivesTheStop(const fs::path& root, double from) {
    for (const Route& route : everyRoute()) {
        for (const bool folderTakesIt : {false, true}) {
            SCOPED_TRACE(std::string(route.name) + (folderTakesIt ? " folder" : " file"));
            const fs::path folder = root / (std::string(route.name) + (folderTakesIt ? "d" : "f"));
            std::stop_source stop;
            std::optional<fs::path> taken;
            const auto takeName = [&](double fraction) {
                if (fraction < from || taken) {
                    return;
                }
                for (const auto& entry : fs::directory_iterator(folder)) {
                    if (entry.path().filename().string().starts_with(".corvane-")) {
                        taken = entry.path();
                    }
                }
                if (!taken) {
                    return;
                }
                fs::remove(*taken);
                if (folderTakesIt) {
                    fs::create_directory(*taken);
                    std::ofstream(*taken / "inside") << "theirs";
                } else {
                    std::ofstream(*taken) << "theirs";
                }
                stop.request_stop();
            };
            const std::string outcome =
                exportInto(plainMp4(), folder, route.settings, VideoTrimRange{0.5, 5.5}, takeName,
                           stop.get_token());
            EXPECT_EQ(outcome, "cancelled");
            ASSERT_TRUE(taken);
            EXPECT_EQ(testsupport::readFile(folderTakesIt ? *taken / "inside" : *taken), "theirs");
        }
    }
}

TEST_F(VideoExportSafety, WhatTakesTheOutputNameWhileWritingOutlivesTheCancel) {
    expectWhatTakesTheNameOutlivesTheStop(folder_ / "writing", 0.0);
}

// At the very last report every route has finished writing: the stop still
// wins, and what took the name is neither moved nor removed.
TEST_F(VideoExportSafety, AStopWithTheLastReportLeavesWhatTookTheNameInPlace) {
    expectWhatTakesTheNameOutlivesTheStop(folder_ / "last", 1.0);
}

} // namespace
} // namespace corvane
