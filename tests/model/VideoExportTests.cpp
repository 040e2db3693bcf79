#include "CorvaneKit/platform/foundation/ThreadPriority.h"
#include "CorvaneKit/video/VideoInspector.h"
#include "CorvaneKit/video/VideoOutputPlanner.h"
#include "ModelFakes.h"
#include "tests/ffshim/MediaFixtures.h"

#include <algorithm>
#include <fstream>
#include <gtest/gtest.h>
#include <mutex>
#include <set>
#include <sstream>
#include <tuple>

namespace corvane::modeltest {
namespace {

using Snapshot = std::tuple<std::int64_t, std::int64_t, std::int64_t, std::int64_t, std::string>;

Snapshot snapshot(const BatchProgress& progress) {
    return {progress.completed, progress.failed, progress.skipped, progress.total,
            progress.currentFilename.value_or("-")};
}

std::string stateName(const LibraryItemState& state) {
    static const char* const names[] = {"completed", "failed", "ready", "queued", "cancelled"};
    return names[state.value.index()];
}

std::string contents(const Path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<Path> temporariesIn(const Path& folder) {
    std::vector<Path> found;
    for (const Path& file : filesIn(folder)) {
        if (platform::lastPathComponent(file).rfind(".corvane-", 0) == 0) {
            found.push_back(file);
        }
    }
    return found;
}

class VideoExportTest : public ::testing::Test {
protected:
    ModelWorld world;
    std::unique_ptr<AppModel> model = world.makeModel();
    std::vector<Snapshot> progressSeen;

    void SetUp() override {
        model->setMediaSection(MediaSection::videos);
        QObject::connect(model.get(), &AppModel::videoProgressChanged,
                         [this] { progressSeen.push_back(snapshot(model->videoProgress())); });
    }

    std::vector<ImportedVideoAsset> library(int count) {
        std::vector<ImportedVideoAsset> videos;
        for (int i = 1; i <= count; ++i) {
            videos.push_back(looseVideo(world.touch("v" + std::to_string(i) + ".mov")));
        }
        model->setVideoAssets(videos);
        return videos;
    }

    std::vector<std::string> states() const {
        std::vector<std::string> names;
        for (const auto& video : model->videoAssets()) {
            names.push_back(stateName(model->videoItemState(video.id)));
        }
        return names;
    }

    Path outputOf(const ImportedVideoAsset& video) const {
        const auto* done = model->videoItemState(video.id).get<LibraryItemState::Completed>();
        return done != nullptr ? done->outputURL : Path();
    }

    // Runs a whole batch, which may start and end within one turn of the
    // event loop.
    void exportAndWait() {
        QSignalSpy flag(model.get(), &AppModel::isExportingVideosChanged);
        model->exportVideos();
        ASSERT_TRUE(waitUntil([&] { return flag.count() == 2; }));
    }
};

TEST_F(VideoExportTest, VideosExportOneAfterAnotherIntoFreeNamesWithLiveProgress) {
    const auto videos = library(3);
    model->setVideoExportMode(VideoExportMode::h264);
    model->setTrimRange(videos[1].id, 1, 5);
    model->setVideoExportName(" Trip ");
    auto gate = std::make_shared<Gate>();
    world.exporter->holdAt(gate, videos[0].sourceURL);
    progressSeen.clear();

    model->exportVideos();
    ASSERT_TRUE(waitUntil([&] { return model->isExportingVideos(); }));
    EXPECT_EQ(states(), (std::vector<std::string>{"queued", "queued", "queued"}));
    EXPECT_TRUE(model->videoBatchTiming().hasStarted());
    // Between the counts, the bar follows the exporter's own report.
    ASSERT_TRUE(waitUntil([&] { return model->videoJobProgress() == 0.25; }));
    EXPECT_EQ(model->currentJobProgress(), 0.25);
    gate->open();
    ASSERT_TRUE(waitUntil([&] { return !model->isExportingVideos(); }));

    EXPECT_EQ(states(), (std::vector<std::string>{"completed", "completed", "completed"}));
    for (int i = 0; i < 3; ++i) {
        const Path expected = world.media("Trip-" + std::to_string(i + 1) + ".mp4");
        EXPECT_EQ(outputOf(videos[i]), expected);
        EXPECT_EQ(contents(expected), "exported");
    }
    EXPECT_TRUE(temporariesIn(world.dir / "media").empty());
    const auto calls = world.exporter->calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].output, world.media(".corvane-" + videos[0].id.string() + ".mp4"));
    EXPECT_EQ(calls[0].trim, (VideoTrimRange{0, 10}));
    EXPECT_EQ(calls[1].trim, (VideoTrimRange{1, 5}));
    EXPECT_EQ(calls[2].settings.mode, VideoExportMode::h264);
    EXPECT_EQ(progressSeen, (std::vector<Snapshot>{{0, 0, 0, 3, "-"},
                                                   {0, 0, 0, 3, "v1.mov"},
                                                   {1, 0, 0, 3, "v2.mov"},
                                                   {2, 0, 0, 3, "v3.mov"},
                                                   {3, 0, 0, 3, "-"}}));
    EXPECT_EQ(model->videoJobProgress(), 0);
    EXPECT_TRUE(model->videoBatchTiming().finishedAt.has_value());

    // The same library again: new names, the first outputs stay.
    world.exporter->holdAt(nullptr);
    exportAndWait();
    for (int i = 0; i < 3; ++i) {
        EXPECT_NE(outputOf(videos[i]), world.media("Trip-" + std::to_string(i + 1) + ".mp4"));
        EXPECT_TRUE(std::filesystem::exists(world.media("Trip-" + std::to_string(i + 1) + ".mp4")));
    }
}

// The tiles tell the running export from the ones waiting: the model names
// the video being exported, whatever its neighbours are.
TEST_F(VideoExportTest, TheModelNamesTheVideoBeingExportedUntilItsJobEnds) {
    const auto videos = library(3);
    world.exporter->failSource("v1.mov");
    auto gate = std::make_shared<Gate>();
    world.exporter->holdAt(gate, videos[1].sourceURL);
    std::vector<std::optional<platform::Uuid>> named;
    QObject::connect(model.get(), &AppModel::exportingVideoIDChanged,
                     [&] { named.push_back(model->exportingVideoID()); });

    model->exportVideos();
    ASSERT_TRUE(waitUntil([&] { return gate->waiting() > 0; }));
    EXPECT_EQ(model->exportingVideoID(), videos[1].id);
    EXPECT_EQ(states(), (std::vector<std::string>{"failed", "queued", "queued"}))
        << "the running video stays queued until its job ends";
    gate->open();
    ASSERT_TRUE(waitUntil([&] { return !model->isExportingVideos(); }));

    EXPECT_EQ(model->exportingVideoID(), std::nullopt);
    EXPECT_EQ(named, (std::vector<std::optional<platform::Uuid>>{
                         videos[0].id, std::nullopt, videos[1].id, std::nullopt, videos[2].id,
                         std::nullopt}));
}

TEST_F(VideoExportTest, CancelDuringTheSecondOfFourEndsOneCompletedAndThreeCancelled) {
    const auto videos = library(4);
    auto gate = std::make_shared<Gate>();
    world.exporter->holdAt(gate, videos[1].sourceURL);
    progressSeen.clear();
    model->exportVideos();
    ASSERT_TRUE(waitUntil([&] { return gate->waiting() > 0; }));

    // Cancel stops the batch of the section on screen only.
    model->setMediaSection(MediaSection::images);
    model->cancelBatch();
    QTest::qWait(50);
    EXPECT_TRUE(model->isExportingVideos());
    model->setMediaSection(MediaSection::videos);
    *world.clockSeconds += 5;
    model->cancelBatch();
    ASSERT_TRUE(waitUntil([&] { return !model->isExportingVideos(); }));

    EXPECT_EQ(states(),
              (std::vector<std::string>{"completed", "cancelled", "cancelled", "cancelled"}));
    EXPECT_EQ(
        progressSeen,
        (std::vector<Snapshot>{
            {0, 0, 0, 4, "-"}, {0, 0, 0, 4, "v1.mov"}, {1, 0, 0, 4, "v2.mov"}, {1, 0, 0, 4, "-"}}));
    EXPECT_EQ(world.exporter->calls().size(), 2u) << "the third and fourth never start";
    EXPECT_TRUE(temporariesIn(world.dir / "media").empty());
    EXPECT_FALSE(std::filesystem::exists(world.media("v2-copy.mov")));
    EXPECT_TRUE(std::filesystem::exists(world.media("v1-copy.mov")));
    EXPECT_EQ(model->videoBatchTiming().elapsedText(model->now()), "00:05");
}

// The exporter finishes although the user has just cancelled: the finished
// file is not committed.
TEST_F(VideoExportTest, ACancelThatArrivesAsTheExportFinishesCommitsNothing) {
    library(1);
    auto gate = std::make_shared<Gate>();
    world.exporter->holdAt(gate, std::nullopt, true);
    model->exportVideos();
    ASSERT_TRUE(waitUntil([&] { return gate->waiting() > 0; }));
    model->cancelBatch();
    gate->open();
    ASSERT_TRUE(waitUntil([&] { return !model->isExportingVideos(); }));

    EXPECT_EQ(states(), std::vector<std::string>{"cancelled"});
    EXPECT_EQ(filesIn(world.dir / "media"), std::vector<Path>{world.media("v1.mov")});
    EXPECT_EQ(snapshot(model->videoProgress()), (Snapshot{0, 0, 0, 1, "-"}));
}

TEST_F(VideoExportTest, BadInputFailsOnlyItsOwnVideoAndNeverReplacesAFile) {
    const auto videos = library(4);
    world.exporter->failSource("v4.mov"); // the disk fills up while it writes
    const Path taken = world.media("v3-copy.mov");
    world.exporter->beforeReturn([&](const VideoExportJob& job) {
        if (job.asset().id == videos[0].id) {
            std::filesystem::remove(videos[1].sourceURL);
        }
        if (job.asset().id == videos[2].id) {
            // Another program takes the planned name before the commit.
            std::ofstream(job.destinationURL()) << "mine";
        }
    });
    exportAndWait();

    EXPECT_EQ(states(), (std::vector<std::string>{"completed", "failed", "completed", "failed"}));
    const auto failure = [&](int index) {
        const auto* failed =
            model->videoItemState(videos[index].id).get<LibraryItemState::Failed>();
        return failed != nullptr ? failed->message : std::string("not failed");
    };
    EXPECT_EQ(failure(1), "Could not open v2.mov.");
    EXPECT_EQ(failure(3), std::make_error_code(std::errc::no_space_on_device).message());
    EXPECT_EQ(contents(taken), "mine");
    EXPECT_EQ(outputOf(videos[2]), world.media("v3-copy-2.mov"));
    EXPECT_EQ(contents(outputOf(videos[2])), "exported");
    EXPECT_TRUE(temporariesIn(world.dir / "media").empty());
    EXPECT_EQ(snapshot(model->videoProgress()), (Snapshot{2, 2, 0, 4, "-"}));
}

TEST_F(VideoExportTest, AFileAlreadyAtAJobsTemporaryNameIsNeverRemoved) {
    const auto videos = library(2);
    const Path theirs = world.media(".corvane-" + videos[0].id.string() + ".mov");
    std::ofstream(theirs) << "theirs";

    exportAndWait();

    EXPECT_EQ(states(), (std::vector<std::string>{"failed", "completed"}));
    EXPECT_EQ(contents(theirs), "theirs");
    EXPECT_EQ(world.exporter->calls().front().output, theirs);
}

// A video given directly may be named like a temporary of an earlier run;
// exported beside itself, the sweep of that folder leaves it where it is and
// takes only a real leftover.
TEST_F(VideoExportTest, TheSweepNeverDeletesAVideoOfTheLibraryNamedLikeAnOldTemporary) {
    const Path chosen = world.touch(".corvane-" + platform::Uuid::random().string() + ".mov");
    const Path leftover = world.touch(".corvane-" + platform::Uuid::random().string() + ".mov");
    const std::filesystem::file_time_type twoDaysAgo =
        std::filesystem::file_time_type::clock::now() - std::chrono::hours(48);
    std::filesystem::last_write_time(chosen, twoDaysAgo);
    std::filesystem::last_write_time(leftover, twoDaysAgo);
    model->setVideoAssets({looseVideo(chosen)});

    exportAndWait();

    EXPECT_TRUE(waitUntil([&] { return !std::filesystem::exists(leftover); }));
    EXPECT_TRUE(std::filesystem::exists(chosen));
    EXPECT_EQ(states(), (std::vector<std::string>{"completed"}));
}

// Another program replaces the finished temporary file before the commit:
// its file is neither moved to the output name nor removed.
TEST_F(VideoExportTest, AFileThatReplacedTheFinishedTemporaryIsNeitherMovedNorRemoved) {
    const auto videos = library(2);
    Path replaced;
    Path destination;
    world.exporter->beforeReturn([&](const VideoExportJob& job) {
        if (job.asset().id != videos[0].id) {
            return;
        }
        destination = job.destinationURL();
        replaced = OutputPlanner::temporaryURL(job);
        std::filesystem::remove(replaced);
        std::ofstream(replaced) << "theirs";
    });

    exportAndWait();

    EXPECT_EQ(states(), (std::vector<std::string>{"failed", "completed"}));
    EXPECT_EQ(contents(replaced), "theirs");
    EXPECT_FALSE(std::filesystem::exists(destination));
}

TEST_F(VideoExportTest, NothingStartsWhenTheBatchCannotBePlanned) {
    model->exportVideos(); // empty library
    auto videos = library(3);
    model->setVideoItemState(videos[0].id, LibraryItemState::failed("earlier"));

    // The trim window is open, whichever section is on screen.
    model->setEditingVideoID(videos[0].id);
    model->setMediaSection(MediaSection::images);
    model->exportVideos();
    model->setMediaSection(MediaSection::videos);
    model->setEditingVideoID(std::nullopt);
    QTest::qWait(20);
    EXPECT_FALSE(model->isExportingVideos());
    EXPECT_FALSE(model->errorMessage());

    // The second video's folder is gone and a file sits where its parent
    // was, so its output folder cannot be made again.
    const Path blocker = world.dir / "media" / "blocker";
    const Path vanished = blocker / "Gone";
    std::ofstream(blocker) << "x";
    videos[1] = looseVideo(vanished / "v2.mov");
    model->setVideoAssets(videos);
    model->exportVideos();
    ASSERT_TRUE(waitUntil([&] { return model->errorMessage().has_value(); }));
    EXPECT_EQ(*model->errorMessage(),
              "Could not create " + vanished.string() + ". Grant access to its parent folder.");
    EXPECT_FALSE(model->requestedParentAccessURL()) << "offered for image batches only";

    model->mutateSettings([](ConversionSettings& s) {
        s.outputRule = OutputRule::customDirectory({1, 2, 3});
    });
    model->exportVideos();
    EXPECT_EQ(model->errorMessage(),
              "The saved destination permission is no longer valid. Choose the folder again.");

    QTest::qWait(20);
    EXPECT_FALSE(model->isExportingVideos());
    EXPECT_EQ(states(), (std::vector<std::string>{"failed", "ready", "ready"}));
    EXPECT_TRUE(world.exporter->calls().empty());
    EXPECT_TRUE(progressSeen.empty());
}

TEST_F(VideoExportTest, QuittingMidExportCancelsItAndRemovesItsTemporaryFile) {
    const auto videos = library(3);
    auto gate = std::make_shared<Gate>();
    world.exporter->holdAt(gate, videos[1].sourceURL);
    model->exportVideos();
    ASSERT_TRUE(waitUntil([&] { return gate->waiting() > 0; }));
    ASSERT_EQ(temporariesIn(world.dir / "media").size(), 1u);

    model.reset();

    EXPECT_TRUE(temporariesIn(world.dir / "media").empty());
    EXPECT_TRUE(std::filesystem::exists(world.media("v1-copy.mov")));
    EXPECT_FALSE(std::filesystem::exists(world.media("v2-copy.mov")));
    EXPECT_EQ(world.exporter->calls().size(), 2u);
}

// ---- The export settings controls ----------------------------------------

const QString videoSettingsKey = QString::fromUtf8(videoExportSettingsDefaultsKey.data());

std::optional<std::string> storedVideoSettings(const ModelWorld& world) {
    const auto bytes = world.defaults->data(videoSettingsKey);
    if (!bytes) {
        return std::nullopt;
    }
    return bytes->toStdString();
}

using Operation = std::function<void(AppModel&)>;

struct SettingsRow {
    const char* name;
    VideoExportSettings start;
    Operation operation;
    VideoExportSettings expected;
};

VideoExportSettings with(VideoExportSettings settings,
                         const std::function<void(VideoExportSettings&)>& change) {
    change(settings);
    return settings;
}

TEST_F(VideoExportTest, SettingsFollowTheModeRulesAndAreSavedAtOnce) {
    using M = VideoExportMode;
    using R = VideoExportResolution;
    using C = VideoOutputContainer;
    const VideoExportSettings h264at1080(M::h264, R::hd1080, 8'000'000);
    const VideoExportSettings keepMkv(M::passthrough, R::original, std::nullopt, C::mkv);
    const VideoExportSettings keepOriginal(M::passthrough, R::original, std::nullopt, C::original);
    const VideoExportSettings excluded =
        with({}, [](auto& s) { s.excludedMetadata = {"File\ntitle"}; });
    const SettingsRow rows[] = {
        {"to copy drops size and bitrate", h264at1080,
         [](AppModel& m) { m.setVideoExportMode(M::passthrough); }, VideoExportSettings()},
        {"back to a re-encode stays original", VideoExportSettings(),
         [](AppModel& m) { m.setVideoExportMode(M::hevc); }, VideoExportSettings(M::hevc)},
        {"720p is lost on HEVC", VideoExportSettings(M::h264, R::hd720),
         [](AppModel& m) { m.setVideoExportMode(M::hevc); }, VideoExportSettings(M::hevc)},
        {"4K survives HEVC", VideoExportSettings(M::h264, R::uhd4K),
         [](AppModel& m) { m.setVideoExportMode(M::hevc); },
         VideoExportSettings(M::hevc, R::uhd4K)},
        {"a kept original container is dropped for a re-encode", keepOriginal,
         [](AppModel& m) { m.setVideoExportMode(M::h264); }, VideoExportSettings(M::h264)},
        {"a mode switch keeps a chosen container", keepMkv,
         [](AppModel& m) { m.setVideoExportMode(M::h264); },
         VideoExportSettings(M::h264, R::original, std::nullopt, C::mkv)},
        {"resolution", VideoExportSettings(M::h264),
         [](AppModel& m) { m.setVideoResolution(R::hd720); },
         VideoExportSettings(M::h264, R::hd720)},
        {"low bitrate clamped", VideoExportSettings(M::h264),
         [](AppModel& m) { m.setVideoBitrate(50'000); },
         VideoExportSettings(M::h264, R::original, 100'000)},
        {"high bitrate clamped", VideoExportSettings(M::hevc),
         [](AppModel& m) { m.setVideoBitrate(300'000'000); },
         VideoExportSettings(M::hevc, R::original, 200'000'000)},
        {"automatic bitrate", h264at1080, [](AppModel& m) { m.setVideoBitrate(std::nullopt); },
         VideoExportSettings(M::h264, R::hd1080)},
        {"original container on a re-encode", VideoExportSettings(M::h264),
         [](AppModel& m) { m.setVideoOutputContainer(C::original); }, VideoExportSettings(M::h264)},
        {"original container on a copy", VideoExportSettings(),
         [](AppModel& m) { m.setVideoOutputContainer(C::original); }, keepOriginal},
        {"exclude a tag twice", VideoExportSettings(),
         [](AppModel& m) {
             m.setMetadataKeyIncluded("File\ntitle", false);
             m.setMetadataKeyIncluded("File\ntitle", false);
         },
         excluded},
        {"include a tag that was not excluded", excluded,
         [](AppModel& m) { m.setMetadataKeyIncluded("File\nartist", true); }, excluded},
        {"exclude then include a track", VideoExportSettings(),
         [](AppModel& m) {
             m.setTrackIncluded("Audio 2", false);
             m.setTrackIncluded("video 1", false);
             m.setTrackIncluded("video 1", true);
         },
         with({}, [](auto& s) { s.excludedTracks = {"Audio 2"}; })},
        {"subtitles", VideoExportSettings(), [](AppModel& m) { m.setPreserveSubtitles(false); },
         with({}, [](auto& s) { s.preserveSubtitles = false; })},
    };
    for (const SettingsRow& row : rows) {
        model->setVideoExportSettings(row.start);
        row.operation(*model);
        EXPECT_EQ(model->videoExportSettings(), row.expected) << row.name;
        EXPECT_EQ(storedVideoSettings(world), encodeVideoExportSettings(row.expected)) << row.name;
    }
}

struct ResetRow {
    const char* name;
    VideoExportSettings start;
    Operation operation;
    bool acts;      // saves and resets
    bool announced; // the settings' change signal fires
};

// After a finished batch, any control the user touches puts the tiles back
// to ready, even when the settings stay the same; a refused one touches
// nothing.
TEST_F(VideoExportTest, EveryAcceptedOperationSavesAndResetsTheBatchEvenWithoutAChange) {
    using M = VideoExportMode;
    const ResetRow rows[] = {
        {"same mode", VideoExportSettings(M::h264),
         [](AppModel& m) { m.setVideoExportMode(M::h264); }, true, false},
        {"subtitles toggled twice", VideoExportSettings(),
         [](AppModel& m) {
             m.setPreserveSubtitles(false);
             m.setPreserveSubtitles(true);
         },
         true, true},
        {"including a tag that is not excluded", VideoExportSettings(),
         [](AppModel& m) { m.setMetadataKeyIncluded("File\ntitle", true); }, true, true},
        {"720p on HEVC", VideoExportSettings(M::hevc),
         [](AppModel& m) { m.setVideoResolution(VideoExportResolution::hd720); }, false, false},
        {"bitrate on a copy", VideoExportSettings(),
         [](AppModel& m) { m.setVideoBitrate(8'000'000); }, false, false},
    };
    const auto videos = library(2);
    world.exporter->failSource("v2.mov");
    for (const ResetRow& row : rows) {
        model->setVideoExportSettings(row.start);
        exportAndWait();
        ASSERT_EQ(states(), (std::vector<std::string>{"completed", "failed"})) << row.name;
        world.defaults->setData(videoSettingsKey, "junk");
        ChangeSpies spies(*model);

        row.operation(*model);

        EXPECT_EQ(model->videoExportSettings(), row.start) << row.name;
        const auto fired = spies.take();
        EXPECT_EQ(fired.count("videoExportSettingsChanged") != 0, row.announced) << row.name;
        if (row.acts) {
            EXPECT_EQ(storedVideoSettings(world), encodeVideoExportSettings(row.start)) << row.name;
            EXPECT_EQ(states(), (std::vector<std::string>{"ready", "ready"})) << row.name;
            EXPECT_EQ(snapshot(model->videoProgress()), (Snapshot{0, 0, 0, 0, "-"})) << row.name;
            EXPECT_FALSE(model->videoBatchTiming().hasStarted()) << row.name;
        } else {
            EXPECT_EQ(storedVideoSettings(world), "junk") << row.name;
            EXPECT_TRUE(fired.empty()) << row.name;
            EXPECT_EQ(snapshot(model->videoProgress()), (Snapshot{1, 1, 0, 2, "-"})) << row.name;
        }
    }
}

TEST_F(VideoExportTest, DuringAnExportEveryOperationIsIgnored) {
    library(2);
    auto gate = std::make_shared<Gate>();
    world.exporter->holdAt(gate);
    const VideoExportSettings before(VideoExportMode::h264);
    model->setVideoExportSettings(before);
    model->exportVideos();
    ASSERT_TRUE(waitUntil([&] { return gate->waiting() > 0; }));
    world.defaults->setData(videoSettingsKey, "junk");
    ChangeSpies spies(*model);

    const Operation operations[] = {
        [](AppModel& m) { m.setVideoExportMode(VideoExportMode::hevc); },
        [](AppModel& m) { m.setVideoResolution(VideoExportResolution::hd1080); },
        [](AppModel& m) { m.setVideoBitrate(1'000'000); },
        [](AppModel& m) { m.setVideoOutputContainer(VideoOutputContainer::mkv); },
        [](AppModel& m) { m.setMetadataKeyIncluded("File\ntitle", false); },
        [](AppModel& m) { m.setTrackIncluded("audio 1", false); },
        [](AppModel& m) { m.setPreserveSubtitles(false); },
    };
    for (const Operation& operation : operations) {
        operation(*model);
    }

    EXPECT_EQ(model->videoExportSettings(), before);
    EXPECT_EQ(storedVideoSettings(world), "junk");
    EXPECT_TRUE(spies.take().empty());
    EXPECT_EQ(states(), (std::vector<std::string>{"queued", "queued"}));
    gate->open();
    ASSERT_TRUE(waitUntil([&] { return !model->isExportingVideos(); }));
}

// The real engines end to end: two small movies made here are imported,
// exported as lossless copies (one whole, one trimmed), and both files are
// written under their free names and read back.
TEST(VideoExportEndToEndTest, TheRealExporterWritesBothFilesAndReportsThem) {
    ModelWorld world;
    ModelServices services = world.productionServices();
    AppModel model(services);
    model.setMediaSection(MediaSection::videos);

    std::vector<Path> sources;
    for (const char* name : {"first.mp4", "second.mp4"}) {
        const Path cached = testing::cachedFFmpegOutput(
            name,
            {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=2", "-c:v", "libx264",
             "-preset", "ultrafast", "-g", "25", "-pix_fmt", "yuv420p", "-f", "mp4"});
        sources.push_back(world.media(name));
        std::filesystem::copy_file(cached, sources.back());
    }
    model.importVideos(sources);
    ASSERT_TRUE(waitUntil([&] { return !model.isImportingVideos(); }));
    ASSERT_EQ(model.videoAssets().size(), 2u);
    const auto videos = model.videoAssets();
    model.setTrimRange(videos[1].id, 1, 2);

    QSignalSpy flag(&model, &AppModel::isExportingVideosChanged);
    model.exportVideos();
    ASSERT_TRUE(waitUntil([&] { return flag.count() == 2; }, std::chrono::seconds(60)));

    ASSERT_EQ(model.videoProgress().completed, 2);
    const Path expected[] = {world.media("first-copy.mp4"), world.media("second-trimmed.mp4")};
    for (std::size_t i = 0; i < 2; ++i) {
        const auto* done = model.videoItemState(videos[i].id).get<LibraryItemState::Completed>();
        ASSERT_NE(done, nullptr) << i;
        EXPECT_EQ(done->outputURL, expected[i]);
        EXPECT_TRUE(done->warnings.empty());
        const VideoDescriptor written = VideoInspector::inspect(done->outputURL, {});
        EXPECT_EQ(written.pixelSize(), (PixelSize{160, 120}));
    }
    EXPECT_NEAR(VideoInspector::inspect(expected[1], {}).durationSeconds(), 1, 0.1);
    EXPECT_TRUE(temporariesIn(world.dir / "media").empty());
    EXPECT_EQ(model.videoJobProgress(), 0);
}

// An export keeps every core busy for minutes: the real exporter runs, with
// the threads it starts, below the rest of the program, so the window, the
// preview and playback get the processors first. Its progress comes from its
// own threads, which shows their priority.
TEST(VideoExportEndToEndTest, TheRealExporterRunsBelowTheRestOfTheProgram) {
    ModelWorld world;
    const ModelServices services = world.productionServices();
    const Path source = world.media("clip.mp4");
    std::filesystem::copy_file(
        testing::cachedFFmpegOutput(
            "clip.mp4", {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=1", "-c:v",
                         "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-f", "mp4"}),
        source);
    const VideoDescriptor descriptor = VideoInspector::inspect(source, {});
    const ImportedVideoAsset asset{platform::Uuid::random(),
                                   source,
                                   source.parent_path(),
                                   ImportKind::looseFile,
                                   "clip.mp4",
                                   descriptor,
                                   std::nullopt};
    const VideoExportJob job = OutputPlanner::planVideo(
        asset, VideoExportSettings(VideoExportMode::h264), OutputRule::customDirectory({}),
        source.parent_path(), {}, std::nullopt, 0, descriptor.durationSeconds());

    const int program = platform::threadNiceness();
    std::mutex mutex;
    std::set<int> seen;
    services.exportVideo(job, OutputPlanner::temporaryURL(job),
                         [&](double) {
                             const std::lock_guard lock(mutex);
                             seen.insert(platform::threadNiceness());
                         },
                         {});
    EXPECT_EQ(seen, std::set<int>{std::min(program + ModelServices::exportNicenessStep, 19)});
    EXPECT_EQ(platform::threadNiceness(), program);
}

} // namespace
} // namespace corvane::modeltest
