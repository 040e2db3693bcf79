#include "CorvaneKit/core/CorvaneError.h"
#include "CorvaneKit/platform/foundation/Cancellation.h"
#include "CorvaneKit/video/FFmpegMediaError.h"
#include "CorvaneKit/video/VideoExporter.h"
#include "tests/support/TempDir.h"

#include <fstream>
#include <gtest/gtest.h>
#include <stdexcept>

namespace corvane {
namespace {

namespace fs = std::filesystem;
using Mode = VideoExportMode;
using Container = VideoOutputContainer;

// Paths that record what the routing asked of them and write a small file
// where a real path would.
struct FakeWorld {
    std::vector<std::string> calls;
    int subtitles = 0;
    VideoDescriptor written{PixelSize(64, 48), 2.0, 30, 100, "H.264", true};
    VideoOutputTimeline copied{1.5, 3.5};
    std::function<void(const fs::path&)> failInside; // thrown from inside a writing path
    std::optional<std::pair<double, double>> mergedWindow;
    std::optional<bool> inspectedByContent;
    bool sessionHandsOff = false;
    bool mergeFails = false;

    static void touch(const fs::path& url) { std::ofstream(url) << "written"; }

    void write(const std::string& name, const fs::path& url) {
        calls.push_back(name);
        touch(url);
        if (failInside) {
            failInside(url);
        }
    }

    VideoExporter exporter() {
        VideoExporter::Paths paths;
        paths.prepareSubtitles = [this](const VideoExportJob&, const std::stop_token&) {
            calls.emplace_back("probe");
            return subtitles;
        };
        paths.exportSession = [this](const VideoExportJob&, const fs::path& url,
                                     const std::function<VideoExportResult()>& handOff,
                                     const VideoExportProgress&, std::stop_token) {
            if (sessionHandsOff) {
                calls.emplace_back("session hands off");
                return handOff();
            }
            write("session", url);
            return VideoExportResult(url, 2.0, 100, PixelSize(64, 48), "H.264");
        };
        paths.remux = [this](const VideoExportJob&, const fs::path& url, const VideoExportProgress&,
                             std::stop_token) {
            write("remux", url);
            return copied;
        };
        paths.transcodeWithFFmpegReader = [this](const VideoExportJob&, const fs::path& url,
                                                 const VideoExportProgress&,
                                                 std::stop_token) { write("transcode", url); };
        paths.encodeWithSystemReaders = [this](const VideoExportJob&, const fs::path& url,
                                               const VideoExportProgress&,
                                               std::stop_token) { write("muxing", url); };
        paths.inspect = [this](const fs::path&, bool byContent, std::stop_token) {
            inspectedByContent = byContent;
            return written;
        };
        paths.applyMetadata = [this](const VideoExportJob&, const fs::path&, double start,
                                     double end, const std::stop_token&) {
            mergedWindow = std::pair{start, end};
            if (mergeFails) {
                throw FFmpegMediaError("merge failed");
            }
        };
        return VideoExporter(std::move(paths));
    }
};

VideoExportJob jobFor(const fs::path& source, VideoExportSettings settings,
                      VideoTrimRange trim = {1.0, 3.0}) {
    const ImportedVideoAsset asset{platform::Uuid::random(),
                                   source,
                                   source.parent_path(),
                                   ImportKind::looseFile,
                                   source.filename().string(),
                                   VideoDescriptor(PixelSize(64, 48), 4.0, 30, 1000, "H.264", true),
                                   std::nullopt};
    return VideoExportJob(std::nullopt, asset, source.parent_path() / "out", trim, settings);
}

class VideoExporterRoute : public ::testing::Test {
protected:
    VideoExportResult run(const VideoExportJob& job, const fs::path& output,
                          const std::stop_token& token = {}) {
        return world_.exporter().exportVideo(job, output, {}, token);
    }

    testsupport::TempDir folder_;
    FakeWorld world_;
};

TEST_F(VideoExporterRoute, EachJobTakesExactlyOnePathByTheDecisionTable) {
    struct Row {
        const char* source;
        Mode mode;
        std::optional<Container> container;
        bool excludesTrack;
        int subtitles;
        std::vector<std::string> calls;
    };
    const Row rows[] = {
        // Lossless: a track left out goes to the remux at once, unprobed.
        {"clip.mov", Mode::passthrough, std::nullopt, true, 1, {"remux"}},
        {"clip.mp4", Mode::passthrough, std::nullopt, false, 1, {"probe", "remux"}},
        {"clip.mp4", Mode::passthrough, Container::mov, false, 0, {"probe", "remux"}},
        {"clip.mp4", Mode::passthrough, Container::mkv, false, 0, {"probe", "remux"}},
        {"clip.MKV", Mode::passthrough, std::nullopt, false, 0, {"probe", "remux"}},
        {"clip.MOV", Mode::passthrough, Container::mov, false, 0, {"probe", "session"}},
        {"clip.mov", Mode::passthrough, std::nullopt, false, 0, {"probe", "session"}},
        // Re-encodes.
        {"clip.mov", Mode::h264, Container::mp4, false, 2, {"probe", "muxing"}},
        {"clip.mkv", Mode::h264, Container::mp4, false, 2, {"probe", "transcode"}},
        {"clip.mkv", Mode::hevc, Container::mkv, true, 0, {"probe", "transcode"}},
        {"clip.mov", Mode::hevc, Container::mp4, true, 0, {"probe", "session"}},
        {"clip.mov", Mode::h264, Container::mkv, false, 0, {"probe", "session"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.source) + " " + std::string(storedText(row.mode)));
        FakeWorld world;
        world.subtitles = row.subtitles;
        const std::set<std::string> excluded =
            row.excludesTrack ? std::set<std::string>{"audio 2"} : std::set<std::string>{};
        const VideoExportJob job = jobFor(
            folder_ / row.source, VideoExportSettings(row.mode, VideoExportResolution::original,
                                                      std::nullopt, row.container, {}, excluded));
        const fs::path output = folder_ / ".out.tmp";
        world.exporter().exportVideo(job, output, {}, {});
        EXPECT_EQ(world.calls, row.calls);
        fs::remove(output);
    }
}

TEST_F(VideoExporterRoute, SessionHandsReencodesOnToTheMuxingPath) {
    world_.sessionHandsOff = true;
    const auto job =
        jobFor(folder_ / "clip.mov",
               VideoExportSettings(Mode::h264, VideoExportResolution::original, 8'000'000));
    run(job, folder_ / "out.mp4");
    EXPECT_EQ(world_.calls, (std::vector<std::string>{"probe", "session hands off", "muxing"}));
}

TEST_F(VideoExporterRoute, MergeGetsTheCopiedRangeAfterARemuxAndTheTrimOtherwise) {
    const auto copy = jobFor(folder_ / "clip.mkv", VideoExportSettings(Mode::passthrough));
    const VideoExportResult copied = run(copy, folder_ / "copy.mkv");
    EXPECT_EQ(world_.mergedWindow, (std::pair{1.5, 3.5}));
    EXPECT_FALSE(copied.outputTimeline);
    EXPECT_EQ(copied.fileSize, static_cast<std::int64_t>(fs::file_size(folder_ / "copy.mkv")));

    const auto session = jobFor(folder_ / "clip.mov", VideoExportSettings(Mode::passthrough));
    run(session, folder_ / "session.mov");
    EXPECT_EQ(world_.mergedWindow, (std::pair{1.0, 3.0}));
}

TEST_F(VideoExporterRoute, MatroskaCopiedUnderAnotherNameIsInspectedByContent) {
    const auto settings = [](Container container, std::set<std::string> tracks) {
        return VideoExportSettings(Mode::passthrough, VideoExportResolution::original, std::nullopt,
                                   container, {}, std::move(tracks));
    };
    run(jobFor(folder_ / "clip.mkv", settings(Container::mp4, {"audio 2"})), folder_ / "a.mp4");
    EXPECT_EQ(world_.inspectedByContent, true);
    run(jobFor(folder_ / "clip.mkv", settings(Container::mp4, {})), folder_ / "b.mp4");
    EXPECT_EQ(world_.inspectedByContent, false);
    run(jobFor(folder_ / "clip.mp4", settings(Container::mkv, {"audio 2"})), folder_ / "c.mkv");
    EXPECT_EQ(world_.inspectedByContent, false);
}

TEST_F(VideoExporterRoute, TakenDestinationIsRefusedAndLeftAlone) {
    const fs::path source = folder_ / "clip.mov";
    FakeWorld::touch(source);
    const fs::path existing = folder_ / "existing.mov";
    std::ofstream(existing) << "keep me";
    const fs::path linkToSource = folder_ / "link.mov";
    fs::create_symlink(source, linkToSource);
    const fs::path dangling = folder_ / "dangling.mov";
    fs::create_symlink(folder_ / "nowhere.mov", dangling);

    for (const fs::path& output : {existing, linkToSource, dangling, source}) {
        SCOPED_TRACE(output.filename().string());
        try {
            run(jobFor(source, VideoExportSettings(Mode::passthrough)), output);
            ADD_FAILURE() << "exported over a taken name";
        } catch (const CorvaneError& error) {
            EXPECT_EQ(error.errorCase(), CorvaneError::Case::cannotCreateDestination);
        }
        EXPECT_TRUE(fs::is_symlink(fs::symlink_status(output)) || fs::exists(output));
    }
    EXPECT_TRUE(world_.calls.empty());
    EXPECT_EQ(testsupport::readFile(existing), "keep me");
    EXPECT_FALSE(fs::exists(folder_ / "nowhere.mov"));
}

TEST_F(VideoExporterRoute, EveryFailureAfterTheDestinationTestRemovesTheOutput) {
    struct Row {
        const char* what;
        std::function<void(FakeWorld&)> arrange;
        std::string expected; // the error's text, or "cancelled"
        // The session checks its own output, so only the FFmpeg routes
        // reach the exporter's check.
        std::vector<const char*> sources{"clip.mkv", "clip.mov"};
    };
    const Row rows[] = {
        {"path fails",
         [](FakeWorld& world) {
             world.failInside = [](const fs::path&) { throw FFmpegMediaError("boom"); };
         },
         "boom"},
        {"path cancelled",
         [](FakeWorld& world) {
             world.failInside = [](const fs::path&) { throw platform::CancellationError(); };
         },
         "cancelled"},
        {"empty file",
         [](FakeWorld& world) {
             world.written = VideoDescriptor(PixelSize(64, 48), 2.0, 30, 0, "H.264", true);
         },
         "The media engine created an invalid video output at out.mp4.",
         {"clip.mkv"}},
        {"no duration",
         [](FakeWorld& world) {
             world.written = VideoDescriptor(PixelSize(64, 48), 0.0, 30, 100, "H.264", true);
         },
         "The media engine created an invalid video output at out.mp4.",
         {"clip.mkv"}},
    };
    for (const Row& row : rows) {
        for (const char* source : row.sources) {
            SCOPED_TRACE(std::string(row.what) + " " + source);
            FakeWorld world;
            row.arrange(world);
            const fs::path output = folder_ / "out.mp4";
            std::string failure;
            try {
                world.exporter().exportVideo(
                    jobFor(folder_ / source, VideoExportSettings(Mode::h264)), output, {}, {});
            } catch (const platform::CancellationError&) {
                failure = "cancelled";
            } catch (const std::exception& error) {
                failure = error.what();
            }
            EXPECT_EQ(failure, row.expected);
            EXPECT_FALSE(fs::exists(output));
        }
    }
}

TEST_F(VideoExporterRoute, MergeFailureAndEmptyTrimRemoveTheOutput) {
    world_.mergeFails = true;
    const fs::path output = folder_ / "out.mkv";
    EXPECT_THROW(run(jobFor(folder_ / "clip.mkv", VideoExportSettings(Mode::passthrough)), output),
                 FFmpegMediaError);
    EXPECT_FALSE(fs::exists(output));

    world_.mergeFails = false;
    for (const VideoTrimRange trim : {VideoTrimRange{2, 2}, VideoTrimRange{3, 1}}) {
        try {
            run(jobFor(folder_ / "clip.mkv", VideoExportSettings(Mode::passthrough), trim), output);
            ADD_FAILURE() << "exported an empty trim";
        } catch (const CorvaneError& error) {
            EXPECT_EQ(error.errorCase(), CorvaneError::Case::invalidTrimRange);
        }
        EXPECT_FALSE(fs::exists(output));
    }
}

} // namespace
} // namespace corvane
