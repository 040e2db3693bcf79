#include "CorvaneKit/ffshim/ffshim_remux.h"
#include "CorvaneKit/platform/foundation/Cancellation.h"
#include "CorvaneKit/platform/foundation/Text.h"
#include "CorvaneKit/video/FFmpegMediaError.h"
#include "CorvaneKit/video/VideoMetadata.h"
#include "tests/ffshim/MetadataFixtures.h"
#include "tests/support/FileSizeCap.h"

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <limits>
#include <set>
#include <stop_token>
#include <string>
#include <sys/resource.h>
#include <system_error>
#include <vector>

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryFolder;
using Entries = std::vector<VideoMetadataEntry>;

constexpr double infinity = std::numeric_limits<double>::infinity();

std::string lossMessage(const Entries& source, const Entries& output, const Entries& tracks,
                        const VideoExportSettings& settings) {
    try {
        VideoMetadata::verifyRetained(source, output, tracks, settings);
        return "";
    } catch (const FFmpegMediaError& error) {
        return error.message();
    }
}

TEST(VideoMetadataVerify, ComparesOnlyKeptTagsUnderTheirOutputScopes) {
    const Entries tracks{{"video 1", "codec", "h264"},
                         {"audio 1", "codec", "aac"},
                         {"audio 2", "codec", "aac"},
                         {"subtitle 1", "codec", "subrip"}};
    const Entries source{
        {"File", "title", "Film"},       {"File", "comment", "excluded"},
        {"File", "major_brand", "isom"}, {"video 1", "BPS", "1"},
        {"video 1", "bps-ENG", "1"},     {"video 1", "_STATISTICS_TAGS", "BPS"},
        {"video 1", "language", "und"},  {"audio 1", "title", "dropped track"},
        {"audio 2", "name", "Director"}, {"subtitle 1", "title", "dropped subtitles"},
        {"data 1", "handler_name", "x"}, {"Chapter 1", "title", "One"},
    };
    VideoExportSettings settings;
    settings.excludedTracks = {"audio 1"};
    settings.excludedMetadata = {"File\ncomment"};
    settings.preserveSubtitles = false;

    // The second audio track is the output's first; its name survives as a title.
    const Entries output{{"File", "title", "Film"}, {"audio 1", "title", "Director"}};
    EXPECT_EQ(lossMessage(source, output, tracks, settings), "");

    EXPECT_EQ(lossMessage(source, {{"File", "TITLE", "Film"}}, tracks, settings),
              "This output format could not retain metadata (audio 2: name). Choose MKV or "
              "uncheck those tags in Metadata.");

    // Seven lost tags: the first five are named, in the source's order.
    Entries seven;
    for (int index = 1; index <= 7; ++index) {
        seven.push_back({"File", "key" + std::to_string(index), "v"});
    }
    EXPECT_EQ(lossMessage(seven, {}, {}, VideoExportSettings()),
              "This output format could not retain metadata (File: key1, File: key2, File: key3, "
              "File: key4, File: key5). Choose MKV or uncheck those tags in Metadata.");
}

// Muxers keep one creation time for the whole file, in their own form
// (Matroska's date, MP4's whole seconds): a track's creation time is kept
// when the output holds the same instant for the track or the file.
TEST(VideoMetadataVerify, CreationTimesCountByTheirInstant) {
    const Entries tracks{{"video 1", "codec", "h264"}};
    const Entries source{{"video 1", "creation_time", "2024-05-01T10:20:30.250000Z"}};
    const std::string lost = "This output format could not retain metadata (video 1: "
                             "creation_time). Choose MKV or uncheck those tags in Metadata.";
    const struct {
        Entries output;
        std::string expected;
    } rows[] = {
        {{{"File", "creation_time", "2024-05-01T10:20:30.000000Z"}}, ""},
        {{{"video 1", "CREATION_TIME", "2024-05-01 10:20:30"}}, ""},
        {{{"File", "creation_time", "2024-05-01T10:20:31.000000Z"}}, lost},
        {{{"audio 1", "creation_time", "2024-05-01T10:20:30.000000Z"}}, lost},
        {{{"File", "creation_time", "yesterday"}}, lost},
        {{}, lost},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.output.empty() ? "nothing" : row.output.front().value);
        EXPECT_EQ(lossMessage(source, row.output, tracks, VideoExportSettings()), row.expected);
    }
}

// A camera's timecode shows as its track, the track's tag, the picture's tag and
// the file's; leaving out any of them leaves out the whole timecode, so none of
// them is missed then. A tag of another track changes nothing.
TEST(VideoMetadataVerify, ALeftOutTimecodeIsMissedNowhere) {
    const Entries tracks{{"video 1", "codec", "h264"}, {"data 1", "codec", "none"}};
    const Entries source{{"File", "TIMECODE", "01:00:00:00"},
                         {"video 1", "timecode", "01:00:00:00"},
                         {"data 1", "timecode", "01:00:00:00"},
                         {"data 1", "handler_name", "TimeCodeHandler"}};
    const std::string missed =
        "This output format could not retain metadata (File: TIMECODE, video 1: timecode, data "
        "1: timecode, data 1: handler_name). Choose MKV or uncheck those tags in Metadata.";
    const struct {
        std::set<std::string> excludedTracks;
        std::set<std::string> excludedTags;
        std::string expected;
    } rows[] = {
        {{"data 1"}, {}, ""},
        {{}, {"data 1\ntimecode"}, ""},
        {{}, {"video 1\ntimecode"}, ""},
        {{}, {"File\ntimecode"}, ""},
        {{}, {"data 2\ntimecode"}, missed},
        {{}, {}, missed},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(::testing::PrintToString(row.excludedTracks) +
                     ::testing::PrintToString(row.excludedTags));
        VideoExportSettings settings;
        settings.excludedTracks = row.excludedTracks;
        settings.excludedMetadata = row.excludedTags;
        EXPECT_EQ(lossMessage(source, {}, tracks, settings), row.expected);
    }
}

// The QuickTime family stores the first instant of 1970 (an old phone's
// reset clock) as its "no date": such a creation time cannot be lost there.
// Matroska keeps it like any other, and a real instant stays compared.
TEST(VideoMetadataVerify, UnsetClockIsNoDateOutsideMatroska) {
    const Entries tracks{{"video 1", "codec", "h263"}, {"audio 1", "codec", "amr_nb"}};
    const struct {
        const char* value;
        bool writingMatroska;
        bool lost;
    } rows[] = {
        {"1970-01-01T00:00:00.000000Z", false, false},
        {"1970-01-01 00:00:00", false, false},
        {"1970-01-01T00:00:00.000000Z", true, true},
        {"1970-01-01T00:00:01.000000Z", false, true},
        {"2024-05-01T10:20:30.000000Z", false, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.value) + (row.writingMatroska ? " into MKV" : ""));
        const Entries source{{"File", "creation_time", row.value},
                             {"video 1", "creation_time", row.value},
                             {"audio 1", "creation_time", row.value}};
        bool lost = false;
        try {
            VideoMetadata::verifyRetained(source, {}, tracks, VideoExportSettings(),
                                          row.writingMatroska);
        } catch (const FFmpegMediaError& error) {
            lost = true;
            EXPECT_NE(error.message().find("File: creation_time, video 1: creation_time, "
                                           "audio 1: creation_time"),
                      std::string::npos)
                << error.message();
        }
        EXPECT_EQ(lost, row.lost);
    }
}

TEST(VideoMetadataVerify, NeverAdvisesMatroskaWhenWritingMatroska) {
    try {
        VideoMetadata::verifyRetained({{"File", "custom", "x"}}, {}, {}, VideoExportSettings(),
                                      true);
        ADD_FAILURE() << "no loss reported";
    } catch (const FFmpegMediaError& error) {
        EXPECT_EQ(error.message(), "This output format could not retain metadata (File: custom). "
                                   "Uncheck those tags in Metadata.");
    }
}

TEST(VideoMetadataVerify, IdentityFoldsCaseAndNameIntoTitleOutsideTheFile) {
    EXPECT_EQ(VideoMetadata::identity("audio 1", "NAME"), "audio 1\ntitle");
    EXPECT_EQ(VideoMetadata::identity("File", "Name"), "File\nname");
    EXPECT_EQ(VideoMetadata::identity("video 1", "Title"),
              VideoMetadata::identity("video 1", "title"));
}

TEST(VideoMetadataRead, ListsEntriesAndNamesTheStepThatFailed) {
    const Entries tags = VideoMetadata::read(testing::multiTrackMkv());
    EXPECT_NE(
        std::find(tags.begin(), tags.end(), VideoMetadataEntry{"audio 2", "title", "Director"}),
        tags.end());
    const Entries tracks = VideoMetadata::readTracks(testing::multiTrackMkv());
    EXPECT_EQ(tracks.at(3), (VideoMetadataEntry{"subtitle 1", "codec", "subrip"}));

    const auto messageOf = [](auto&& read) {
        try {
            read();
        } catch (const FFmpegMediaError& error) {
            return error.message();
        }
        return std::string();
    };
    EXPECT_EQ(messageOf([] { VideoMetadata::read("/no/such/file.mkv"); }),
              "Could not read metadata: No such file or directory.");
    EXPECT_EQ(messageOf([] { VideoMetadata::readTracks("/no/such/file.mkv"); }),
              "Could not read tracks: No such file or directory.");
}

class VideoMetadataApply : public ::testing::Test {
protected:
    VideoExportJob jobFor(const fs::path& source, VideoExportSettings settings,
                          VideoTrimRange trim = {0, 4}) const {
        ImportedVideoAsset asset;
        asset.id = platform::Uuid::random();
        asset.sourceURL = source;
        return VideoExportJob(std::nullopt, asset, folder_ / "out", trim, settings.normalized());
    }

    // A whole-file stream copy, as the lossless export writes it.
    fs::path exportedCopy(const fs::path& source, const char* format, const char* extension,
                          bool keepSubtitles = true) const {
        const fs::path exported = folder_ / (std::string("exported.") + extension);
        EXPECT_EQ(ffshim_remux_trim(source.c_str(), exported.c_str(), format, true, keepSubtitles,
                                    nullptr, nullptr, nullptr, 0, 0),
                  0);
        return exported;
    }

    bool leftHiddenFiles() const {
        for (const auto& entry : fs::directory_iterator(folder_.path())) {
            if (entry.path().filename().string().starts_with(".corvane-")) {
                return true;
            }
        }
        return false;
    }

    TemporaryFolder folder_;
};

TEST_F(VideoMetadataApply, ReplacesTheExportOnlyWhenEveryKeptTagSurvives) {
    VideoExportSettings settings;
    settings.excludedTracks = {"audio 2"};
    settings.excludedMetadata = {"audio 1\ntitle"};
    const fs::path exported = exportedCopy(testing::multiTrackMkv(), "matroska", "mkv");
    VideoMetadata::apply(jobFor(testing::multiTrackMkv(), settings), exported, 0, infinity, {});
    EXPECT_FALSE(leftHiddenFiles());
    const Entries tracks = VideoMetadata::readTracks(exported);
    EXPECT_EQ(tracks.size(), 3U);
    const Entries tags = VideoMetadata::read(exported);
    EXPECT_NE(std::find(tags.begin(), tags.end(), VideoMetadataEntry{"File", "title", "Fixture"}),
              tags.end());
    EXPECT_EQ(std::count_if(tags.begin(), tags.end(),
                            [](const VideoMetadataEntry& tag) {
                                return tag.scope.starts_with("audio") && tag.key == "title";
                            }),
              0);

    // MPEG-4 cannot hold the tracks' titles: the export stays as it was.
    settings = VideoExportSettings();
    settings.preserveSubtitles = false;
    const fs::path mp4 = exportedCopy(testing::multiTrackMkv(), "mp4", "mp4", false);
    const std::string before = testsupport::readFile(mp4);
    try {
        VideoMetadata::apply(jobFor(testing::multiTrackMkv(), settings), mp4, 0, infinity, {});
        ADD_FAILURE() << "the loss went unnoticed";
    } catch (const FFmpegMediaError& error) {
        EXPECT_TRUE(error.message().starts_with("This output format could not retain metadata ("))
            << error.message();
    }
    EXPECT_EQ(testsupport::readFile(mp4), before);
    EXPECT_FALSE(leftHiddenFiles());
}

TEST_F(VideoMetadataApply, ReencodedCameraAudioStaysAac) {
    const fs::path exported = folder_ / "camera.mp4";
    fs::copy_file(testing::pcmReencoded(), exported);
    VideoMetadata::apply(
        jobFor(testing::pcmMov(), VideoExportSettings(VideoExportMode::h264), {0, 2}), exported, 0,
        2, {});
    EXPECT_EQ(VideoMetadata::readTracks(exported),
              (Entries{{"video 1", "codec", "h264"}, {"audio 1", "codec", "aac"}}));
    EXPECT_FALSE(leftHiddenFiles());
}

TEST_F(VideoMetadataApply, CancelledOrFailedLeavesTheExportAndNoHiddenFile) {
    const fs::path exported = exportedCopy(testing::multiTrackMkv(), "matroska", "mkv");
    const std::string before = testsupport::readFile(exported);
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(VideoMetadata::apply(jobFor(testing::multiTrackMkv(), VideoExportSettings()),
                                      exported, 0, infinity, stop.get_token()),
                 platform::CancellationError);
    EXPECT_EQ(testsupport::readFile(exported), before);
    EXPECT_FALSE(leftHiddenFiles());

    // A turned QuickTime picture, copied with tracks excluded (so still
    // QuickTime inside), cannot become Matroska.
    const fs::path turned = folder_ / "turned.mkv";
    fs::copy_file(testing::rotatedMov(), turned);
    VideoExportSettings excluding;
    excluding.excludedTracks = {"audio 1"};
    try {
        VideoMetadata::apply(jobFor(testing::rotatedMov(), excluding), turned, 0, infinity, {});
        ADD_FAILURE() << "a turned picture went into Matroska";
    } catch (const FFmpegMediaError& error) {
        EXPECT_TRUE(error.message().starts_with(
            "Could not preserve all selected tracks and metadata. Choose MKV or deselect "
            "incompatible tracks in Metadata & tracks: "))
            << error.message();
    }
    EXPECT_FALSE(leftHiddenFiles());
}

using testsupport::FileSizeCap;

// The disk refusing the merged file is told in the system's words, never as
// the container's refusal with its advice to choose another; the export
// stays as it was.
TEST_F(VideoMetadataApply, StorageFailureIsToldAsSuchNotAsTheContainers) {
    const fs::path exported = exportedCopy(testing::multiTrackMkv(), "matroska", "mkv");
    const std::string before = testsupport::readFile(exported);
    std::string outcome;
    {
        const FileSizeCap cap(before.size() / 2);
        try {
            VideoMetadata::apply(jobFor(testing::multiTrackMkv(), VideoExportSettings()), exported,
                                 0, infinity, {});
        } catch (const std::system_error& error) {
            outcome = error.code() == std::errc::file_too_large ? error.what() : "wrong code";
        } catch (const std::exception& error) {
            outcome = error.what();
        }
    }
    EXPECT_EQ(outcome, "File too large");
    EXPECT_EQ(testsupport::readFile(exported), before);
    EXPECT_FALSE(leftHiddenFiles());
}

// Thousands of tags, a 1 MB value and bytes that are not text either come
// through or fail with a message of the merge; nothing hidden is left.
TEST_F(VideoMetadataApply, HeavyOrJunkTagsMergeOrFailCleanly) {
    std::string document = ";FFMETADATA1\n";
    for (int index = 0; index < 3000; ++index) {
        document += "tag" + std::to_string(index) + "=value " + std::to_string(index) + "\n";
    }
    document += "big=" + std::string(1 << 20, 'x') + "\n";
    document += "junk=\xff\xfe\x80 binary\n";
    const fs::path metadata = testing::cachedText("heavy.txt", document);
    const fs::path source = testing::cachedFFmpegOutput(
        "heavy.mkv", {"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=10:duration=1", "-i",
                      metadata.string(), "-map", "0", "-map_metadata", "1", "-c:v", "libx264"});
    const fs::path exported = exportedCopy(source, "matroska", "mkv");
    try {
        VideoMetadata::apply(jobFor(source, VideoExportSettings(), {0, 1}), exported, 0, infinity,
                             {});
        const Entries tags = VideoMetadata::read(exported);
        EXPECT_NE(std::find_if(tags.begin(), tags.end(),
                               [](const VideoMetadataEntry& tag) {
                                   return platform::equalsIgnoringAsciiCase(tag.key, "big") &&
                                          tag.value.size() == (1U << 20);
                               }),
                  tags.end());
    } catch (const FFmpegMediaError& error) {
        EXPECT_TRUE(error.message().starts_with("Could not preserve") ||
                    error.message().starts_with("This output format could not retain"))
            << error.message();
    }
    EXPECT_FALSE(leftHiddenFiles());
}

} // namespace
} // namespace corvane
