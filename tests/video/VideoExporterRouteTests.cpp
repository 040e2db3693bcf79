#include "CorvaneKit/core/CorvaneError.h"
#include "CorvaneKit/platform/foundation/Cancellation.h"
#include "CorvaneKit/video/FFmpegMediaError.h"
#include "CorvaneKit/video/VideoExporter.h"
#include "CorvaneKit/video/VideoOutputCheck.h"
#include "tests/support/TempDir.h"

#include <fstream>
#include <gtest/gtest.h>
#include <limits>
#include <stdexcept>
#include <system_error>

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
    VideoOutputTimeline copied{1.5, 3.5, std::nullopt};
    // The source's announced picture, and what the paths write: the trim
    // (1 to 3 s) and the half second a copy takes from the key frame before.
    std::optional<VideoSpan> sourceSpan = VideoSpan{0, 4};
    std::optional<VideoSpan> writtenSpan = VideoSpan{0, 2.5};
    std::function<void(const fs::path&)> failInside; // thrown from inside a writing path
    // Run at the output's name just before a path creates it, while the
    // written file is checked, and while the merge runs.
    std::function<void(const fs::path&)> beforeCreate;
    std::function<void(const fs::path&)> whileChecking;
    std::function<void(const fs::path&)> whileMerging;
    std::optional<std::pair<double, double>> mergedWindow;
    // Set: the merge writes a new file holding this much picture.
    std::optional<std::optional<VideoSpan>> mergedSpan;
    bool merged = false;
    bool sessionHandsOff = false;
    bool mergeFails = false;
    // Set: the written file is inspected and measured in one open, which
    // gives this back (or throws when it holds nothing).
    std::optional<std::optional<std::pair<VideoDescriptor, std::optional<VideoSpan>>>> oneOpen;
    int separateLooks = 0; // inspections and measures of the written file on their own

    static void touch(const fs::path& url) { std::ofstream(url) << "written"; }

    // Like every real path: the file is created exclusively, and removed
    // again when the path fails.
    void write(const std::string& name, const fs::path& url) {
        calls.push_back(name);
        if (beforeCreate) {
            beforeCreate(url);
        }
        if (fs::exists(fs::symlink_status(url))) {
            throw std::system_error(std::make_error_code(std::errc::file_exists));
        }
        touch(url);
        try {
            if (failInside) {
                failInside(url);
            }
        } catch (...) {
            fs::remove(url);
            throw;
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
        paths.inspect = [this](const fs::path&, bool, std::stop_token) {
            ++separateLooks;
            return written;
        };
        if (oneOpen) {
            paths.inspectMeasuring = [this](const fs::path&, bool, std::stop_token) {
                if (!*oneOpen) {
                    throw FFmpegMediaError("Could not open out.mkv: Invalid data.");
                }
                return *oneOpen;
            };
        }
        paths.videoSpan = [this](const fs::path& url, bool announced, std::stop_token token) {
            if (whileChecking && !announced) {
                whileChecking(url);
            }
            platform::checkCancellation(token);
            if (announced) {
                return sourceSpan;
            }
            ++separateLooks;
            return merged && mergedSpan ? *mergedSpan : writtenSpan;
        };
        paths.applyMetadata = [this](const VideoExportJob&, const fs::path& url, double start,
                                     double end, bool, const std::stop_token&) {
            if (whileMerging) {
                whileMerging(url);
            }
            mergedWindow = std::pair{start, end};
            if (mergeFails) {
                throw FFmpegMediaError("merge failed");
            }
            if (mergedSpan) {
                const fs::path replacement = url.string() + ".merged";
                touch(replacement);
                fs::rename(replacement, url);
                merged = true;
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
        // A container the session cannot copy, kept: a phone's 3GP.
        {"clip.3gp", Mode::passthrough, std::nullopt, false, 0, {"probe", "remux"}},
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

// Where one open of the written file gives both its facts and its span,
// those are what the check holds against the job, and the file is not
// opened again; where that open fails, the separate looks run as before.
TEST_F(VideoExporterRoute, AWrittenFileInspectedAndMeasuredInOneOpenIsNotOpenedAgain) {
    const auto job = jobFor(folder_ / "clip.mkv", VideoExportSettings(Mode::passthrough));
    const VideoDescriptor once(PixelSize(32, 24), 2.0, 30, 100, "H.264", true);
    world_.oneOpen = std::pair{once, std::optional<VideoSpan>(VideoSpan{0, 2.5})};
    const VideoExportResult result = run(job, folder_ / "once.mkv");
    EXPECT_EQ(result.pixelSize, PixelSize(32, 24));
    EXPECT_EQ(world_.separateLooks, 0);

    world_.oneOpen = std::pair{once, std::optional<VideoSpan>(VideoSpan{0, 1.0})};
    EXPECT_THROW(run(job, folder_ / "short.mkv"), CorvaneError);
    EXPECT_FALSE(fs::exists(folder_ / "short.mkv"));

    world_.oneOpen = std::optional<std::pair<VideoDescriptor, std::optional<VideoSpan>>>();
    EXPECT_EQ(run(job, folder_ / "apart.mkv").pixelSize, PixelSize(64, 48));
    EXPECT_EQ(world_.separateLooks, 2);
}

// The merge may leave out the picture the route wrote and checked (the user
// unchecked the movie's track): the file it writes is checked again.
TEST_F(VideoExporterRoute, FileTheMergeRewritesIsCheckedAgain) {
    const auto settings = [](Mode mode) {
        return VideoExportSettings(mode, VideoExportResolution::original, std::nullopt,
                                   Container::original, {}, {"video 2"});
    };
    for (const auto& [source, mode] :
         {std::pair{"clip.mkv", Mode::passthrough}, std::pair{"clip.mkv", Mode::h264},
          std::pair{"clip.mov", Mode::h264}}) {
        SCOPED_TRACE(std::string(source) + " " + std::string(storedText(mode)));
        FakeWorld world;
        world.sessionHandsOff = true;
        world.mergedSpan = std::optional<VideoSpan>();
        const fs::path output = folder_ / "out.mp4";
        try {
            world.exporter().exportVideo(jobFor(folder_ / source, settings(mode)), output, {}, {});
            ADD_FAILURE() << "completed without a picture";
        } catch (const FFmpegMediaError& error) {
            EXPECT_EQ(error.message(), VideoOutputCheck::noVideoTrack);
        }
        EXPECT_TRUE(world.merged);
        EXPECT_FALSE(fs::exists(fs::symlink_status(output)));
    }
    // A merge that keeps the picture completes.
    world_.mergedSpan = VideoSpan{0, 2.5};
    EXPECT_NO_THROW(run(jobFor(folder_ / "clip.mkv", VideoExportSettings(Mode::passthrough)),
                        folder_ / "kept.mkv"));
    EXPECT_TRUE(world_.merged);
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
         "The media engine created an invalid video output at clip.mkv.",
         {"clip.mkv"}},
        {"no duration",
         [](FakeWorld& world) {
             world.written = VideoDescriptor(PixelSize(64, 48), 0.0, 30, 100, "H.264", true);
         },
         "The media engine created an invalid video output at clip.mkv.",
         {"clip.mkv"}},
        // The trim (1 to 3 s) after the source's picture has ended.
        {"no picture in the range",
         [](FakeWorld& world) {
             world.sourceSpan = VideoSpan{0, 0.8};
         },
         "Choose a valid start and end time for clip.mkv.",
         {"clip.mkv"}},
        // The span the copy found the source to announce is the one checked
        // against: the source is not opened again.
        {"trim outside what the copy found announced",
         [](FakeWorld& world) {
             world.copied.sourceVideo = VideoSpan{0, 0.8};
         },
         "Choose a valid start and end time for clip.mkv.",
         {"clip.mkv"}},
        // A source cut short: its index announces 4 s, its data stops at 2 s.
        {"picture falls short",
         [](FakeWorld& world) {
             world.writtenSpan = VideoSpan{0, 1.0};
         },
         "Could not decode clip.mkv.",
         {"clip.mkv"}},
        // The copy began at the key frame a second before the trim: 2.5 s of
        // picture misses the trim's last half second.
        {"copy from an earlier key frame falls short",
         [](FakeWorld& world) {
             world.copied = VideoOutputTimeline{0, 3, std::nullopt};
             world.writtenSpan = VideoSpan{0, 2.5};
         },
         "Could not decode clip.mkv.",
         {"clip.mkv"}},
        {"no picture written",
         [](FakeWorld& world) { world.writtenSpan = std::nullopt; },
         VideoOutputCheck::noVideoTrack,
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
                    jobFor(folder_ / source, VideoExportSettings(Mode::passthrough)), output, {},
                    {});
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

// Something of someone else's at the output's name: a file, or a folder with
// a file inside.
struct Foreign {
    bool folder = false;

    void place(const fs::path& url) const {
        if (fs::exists(fs::symlink_status(url))) {
            fs::remove(url); // as a rename over it would
        }
        if (folder) {
            fs::create_directory(url);
            std::ofstream(url / "inside.txt") << "theirs";
        } else {
            std::ofstream(url) << "theirs";
        }
    }
    bool survived(const fs::path& url) const {
        return testsupport::readFile(folder ? url / "inside.txt" : url) == "theirs";
    }
};

TEST_F(VideoExporterRoute, WhatTakesTheOutputNameAtAnyStageIsNeverRemoved) {
    struct Stage {
        const char* what;
        std::function<void(FakeWorld&, std::function<void(const fs::path&)>)> hook;
        std::string expected;
    };
    std::stop_source stop;
    const Stage stages[] = {
        // Between the destination test and the path's exclusive creation.
        {"before the path creates the file",
         [](FakeWorld& world, auto place) { world.beforeCreate = place; }, "File exists"},
        {"while a failing check runs",
         [](FakeWorld& world, auto place) {
             world.whileChecking = place;
             world.writtenSpan = VideoSpan{0, 1.0};
         },
         "Could not decode "},
        {"while the merge fails",
         [](FakeWorld& world, auto place) {
             world.whileMerging = place;
             world.mergeFails = true;
         },
         "merge failed"},
        {"while the export is cancelled",
         [&stop](FakeWorld& world, auto place) {
             world.whileChecking = [&stop, place](const fs::path& url) {
                 place(url);
                 stop.request_stop();
             };
         },
         "cancelled"},
    };
    struct Route {
        const char* source;
        Mode mode;
    };
    // The copy, the FFmpeg-reader re-encode, and the muxing path the session
    // hands a re-encode to.
    const Route routes[] = {
        {"clip.mkv", Mode::passthrough}, {"clip.mkv", Mode::h264}, {"clip.mov", Mode::h264}};
    for (const Stage& stage : stages) {
        for (const Route& route : routes) {
            for (const Foreign foreign : {Foreign{false}, Foreign{true}}) {
                SCOPED_TRACE(std::string(stage.what) + " " + route.source +
                             std::string(storedText(route.mode)) +
                             (foreign.folder ? " folder" : " file"));
                stop = std::stop_source();
                FakeWorld world;
                world.sessionHandsOff = true;
                const fs::path output = folder_ / "out.mp4";
                stage.hook(world, [foreign](const fs::path& url) { foreign.place(url); });
                std::string failure = "completed";
                try {
                    world.exporter().exportVideo(
                        jobFor(folder_ / route.source, VideoExportSettings(route.mode)), output, {},
                        stop.get_token());
                } catch (const platform::CancellationError&) {
                    failure = "cancelled";
                } catch (const std::exception& error) {
                    failure = error.what();
                }
                EXPECT_TRUE(failure.starts_with(stage.expected)) << failure;
                EXPECT_TRUE(foreign.survived(output));
                fs::remove_all(output);
            }
        }
    }
}

// A stop that comes with the last progress report still cancels the export,
// and the finished file goes with it.
TEST_F(VideoExporterRoute, AStopWithTheLastProgressReportLeavesNoFile) {
    std::stop_source stop;
    const fs::path output = folder_ / "out.mkv";
    const VideoExportProgress stopAtTheEnd = [&stop](double fraction) {
        if (fraction >= 1.0) {
            stop.request_stop();
        }
    };
    EXPECT_THROW(world_.exporter().exportVideo(
                     jobFor(folder_ / "clip.mkv", VideoExportSettings(Mode::passthrough)), output,
                     stopAtTheEnd, stop.get_token()),
                 platform::CancellationError);
    EXPECT_FALSE(fs::exists(output));
}

// A loose file in /v of `name`, described by `descriptor`.
ImportedVideoAsset looseVideo(const std::string& name, const VideoDescriptor& descriptor) {
    return {platform::Uuid::random(),
            "/v/" + name,
            "/v",
            ImportKind::looseFile,
            name,
            descriptor,
            std::nullopt};
}

// Outputs the span check must let through: a whole-file copy whose picture
// starts after the file's start (the copy keeps that offset), and a picture
// at 60 frames per second short by less than the tenth of a second always
// allowed.
TEST(VideoOutputSpan, LatePictureAndSmallShortfallPass) {
    struct Row {
        const char* what;
        double frameRate;
        VideoTrimRange trim;
        VideoSpan source;
        VideoSpan written;
        std::optional<VideoOutputTimeline> copied;
    };
    const double infinity = std::numeric_limits<double>::infinity();
    const Row rows[] = {
        {"whole copy, picture from 1 s",
         30,
         {0, 4},
         {1, 4},
         {1, 4},
         VideoOutputTimeline{0, infinity, std::nullopt}},
        {"60 fps, 0.08 s short", 60, {1, 3}, {0, 4}, {0, 1.92}, std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const ImportedVideoAsset asset =
            looseVideo("clip.mkv",
                       VideoDescriptor(PixelSize(64, 48), 4.0, row.frameRate, 1000, "H.264", true));
        const VideoExportJob job(std::nullopt, asset, "/v/out", row.trim,
                                 VideoExportSettings(Mode::passthrough));
        EXPECT_NO_THROW(VideoOutputCheck::verifySpan(job, row.source, row.written, row.copied));
    }
}

// A lossless copy may fall short of the range by what a copy into Matroska
// loses at its end (four B-frames of 25 fps HEVC, 0.16 s), which the bridge
// bounds, more than the three frames a re-encode may lose; beyond that bound
// it is refused.
TEST(VideoOutputSpan, ACopyMayFallShortByTheFewBFramesMatroskaLosesAndNoMore) {
    struct Row {
        const char* what;
        double frameRate;
        bool copied;
        double writtenEnd; // trim 1-3 s; a copy from the key frame at 0 s
        bool passes;
    };
    const Row rows[] = {
        {"copy, 25 fps, four pictures short", 25, true, 2.84, true},
        {"copy, 60 fps, 0.2 s short", 60, true, 2.8, true},
        {"copy, 25 fps, 0.25 s short", 25, true, 2.75, false},
        {"re-encode, 25 fps, four pictures short", 25, false, 1.84, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const ImportedVideoAsset asset =
            looseVideo("clip.mkv",
                       VideoDescriptor(PixelSize(64, 48), 4.0, row.frameRate, 1000, "H.264", true));
        const VideoExportJob job(std::nullopt, asset, "/v/out", {1, 3},
                                 VideoExportSettings(row.copied ? Mode::passthrough : Mode::h264));
        const std::optional<VideoOutputTimeline> copied =
            row.copied ? std::optional(VideoOutputTimeline{0, row.writtenEnd, VideoSpan{0, 4}})
                       : std::nullopt;
        const VideoSpan written{0, row.writtenEnd};
        if (row.passes) {
            EXPECT_NO_THROW(VideoOutputCheck::verifySpan(job, VideoSpan{0, 4}, written, copied));
        } else {
            EXPECT_THROW(VideoOutputCheck::verifySpan(job, VideoSpan{0, 4}, written, copied),
                         CorvaneError);
        }
    }
}

// A file is measured by each picture's own frame, so a still stretch that
// holds the source's last picture to a trim's end is not seen in it: a
// written picture that falls short passes when it reaches where the
// source's own pictures in the range end and the source goes on showing the
// last of them to the end; it is refused when it stops before them, or when
// the source's data stops there (a file cut short is no still).
TEST(VideoOutputSpan, AStillAtTheEndCountsOnlyWhenTheSourceGoesOn) {
    struct Row {
        const char* what;
        VideoSpan written;
        std::optional<VideoOutputCheck::SourcePictures> shown;
        bool passes;
    };
    // Trim 3-10 s; the source's picture at 6 s is held by a still to 12 s.
    const Row rows[] = {
        {"held to the end", {0, 3.034}, VideoOutputCheck::SourcePictures{6.034, 10}, true},
        {"a picture lost", {0, 2.0}, VideoOutputCheck::SourcePictures{6.034, 10}, false},
        {"data stops", {0, 3.034}, VideoOutputCheck::SourcePictures{6.034, 6.034}, false},
        {"source unread", {0, 3.034}, std::nullopt, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const ImportedVideoAsset asset = looseVideo(
            "screen.mp4", VideoDescriptor(PixelSize(64, 48), 30.0, 30, 1000, "H.264", true));
        const VideoExportJob job(std::nullopt, asset, "/v/out", {3, 10},
                                 VideoExportSettings(Mode::h264));
        std::vector<std::pair<double, double>> asked;
        const auto shown = [&](double start, double end) {
            asked.emplace_back(start, end);
            return row.shown;
        };
        if (row.passes) {
            EXPECT_NO_THROW(VideoOutputCheck::verifySpan(job, VideoSpan{0, 30}, row.written,
                                                         std::nullopt, shown));
        } else {
            EXPECT_THROW(VideoOutputCheck::verifySpan(job, VideoSpan{0, 30}, row.written,
                                                      std::nullopt, shown),
                         CorvaneError);
        }
        EXPECT_EQ(asked, (std::vector<std::pair<double, double>>{{3, 10}}));
    }
}

// A lossless cut whose written picture stops short while the source shows
// its pictures to the end lost them to its container, which the refusal
// says; damaged data, or a re-encode that falls short, cannot be decoded.
TEST(VideoOutputSpan, ALosslessCutShortOfPicturesTheSourceShowsIsRefusedForItsContainer) {
    struct Row {
        const char* what;
        bool copied;
        VideoOutputCheck::SourcePictures shown;
        CorvaneError::Case refusal;
    };
    // Trim 26-44 s of a 1 fps source; the copy wrote 24-37 s.
    const Row rows[] = {
        {"copy, the source shows to the end",
         true,
         {44, 44},
         CorvaneError::Case::losslessTrimUnsupported},
        {"copy, the source's data stops", true, {37, 37}, CorvaneError::Case::cannotDecode},
        {"re-encode", false, {44, 44}, CorvaneError::Case::cannotDecode},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const ImportedVideoAsset asset = looseVideo(
            "deep.mp4", VideoDescriptor(PixelSize(64, 48), 1.0, 60, 1000, "H.264", true));
        const VideoExportJob job(std::nullopt, asset, "/v/out", {26, 44},
                                 VideoExportSettings(row.copied ? Mode::passthrough : Mode::h264));
        const std::optional<VideoOutputTimeline> copied =
            row.copied ? std::optional(VideoOutputTimeline{24, 37, VideoSpan{0, 60}})
                       : std::nullopt;
        try {
            VideoOutputCheck::verifySpan(job, VideoSpan{0, 60},
                                         row.copied ? VideoSpan{0, 13} : VideoSpan{0, 11}, copied,
                                         [&](double, double) { return std::optional(row.shown); });
            ADD_FAILURE() << "a short output passed";
        } catch (const CorvaneError& error) {
            EXPECT_EQ(error.errorCase(), row.refusal) << error.message();
        }
    }
}

} // namespace
} // namespace corvane
