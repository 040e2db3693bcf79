/*
 * Checks how friendlyErrorMessage turns engine failure texts into a short message, an optional
 * suggestion and the raw text as detail. The fixture provokes real engine failures inside a
 * temporary folder and captures the exception text through failureOf. Each rule's prefix is
 * therefore checked against what the engine actually throws. Other tests cover the rest: texts
 * that match no rule pass through with neither suggestion nor detail, and advice to switch
 * container depends on the container being written. A last test checks the rule table itself:
 * which rules suggest something and which messages name the file or the container.
 */
#include "Corvane/inspector/FriendlyError.h"
#include "CorvaneKit/core/CorvaneError.h"
#include "CorvaneKit/video/FFmpegMediaError.h"
#include "CorvaneKit/video/FFmpegMediaReader.h"
#include "CorvaneKit/video/SegmentedVideoWriter.h"
#include "CorvaneKit/video/VideoExporter.h"
#include "CorvaneKit/video/VideoMetadata.h"
#include "tests/ffshim/DecodeFixtures.h"
#include "tests/ffshim/MediaFixtures.h"
#include "tests/ffshim/RemuxFixtures.h"

#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <limits>
#include <optional>
#include <string>

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryFolder;

// The text an engine call fails with; empty when it does not fail.
std::string failureOf(const std::function<void()>& call) {
    // Only exceptions derived from std::exception are caught; anything else propagates. An empty
    // result means the call returned normally.
    try {
        call();
    } catch (const std::exception& error) {
        return error.what();
    }
    return {};
}

// Builds a one-second job whose import root is the source file itself, with output aimed at
// out.mkv beside the source.
VideoExportJob jobFor(const fs::path& source, const VideoExportSettings& settings) {
    ImportedVideoAsset asset;
    asset.id = platform::Uuid::random();
    asset.sourceURL = source;
    asset.importRootURL = source;
    asset.relativePath = source.filename().string();
    asset.descriptor = VideoDescriptor(PixelSize(64, 48), 1, 25, 1000, "H.264", false);
    return VideoExportJob(std::nullopt, asset, source.parent_path() / "out.mkv",
                          VideoTrimRange{0, 1}, settings);
}

// Each rewording is matched against a text the engine really produces for
// that failure, so a change of the engine's wording cannot slip past it.
class FriendlyErrorFromEngine : public ::testing::Test {
protected:
    // Each test gets a fresh folder. Fixtures are copied into it so that cutting or rewriting a
    // file never touches the shared originals.
    TemporaryFolder folder;

    fs::path copyOf(const fs::path& fixture, const std::string& name) {
        const fs::path copy = folder / name;
        fs::copy_file(fixture, copy);
        return copy;
    }

    // A lossless copy of a turned QuickTime picture into Matroska.
    std::string copyIntoContainerFailure() {
        const fs::path source = copyOf(testing::rotatedMov(), "turned.mov");
        // Passthrough into MKV from this rotated QuickTime source fails at the step that copies
        // tracks into the container.
        const VideoExportSettings settings(VideoExportMode::passthrough,
                                           VideoExportResolution::original, std::nullopt,
                                           VideoOutputContainer::mkv);
        return failureOf(
            [&] { exportVideo(jobFor(source, settings), folder / "out.mkv", {}, {}); });
    }

    // Carrying tags into a file whose turned picture Matroska cannot hold.
    std::string preserveFailure() {
        // The rotated QuickTime content is copied under a .mkv name. Excluding "audio 1" gives the
        // apply step a track choice to honour.
        const fs::path exported = copyOf(testing::rotatedMov(), "exported.mkv");
        VideoExportSettings excluding;
        excluding.excludedTracks = {"audio 1"};
        return failureOf([&] {
            // A range from 0 to infinity cuts nothing from the source.
            VideoMetadata::apply(jobFor(testing::rotatedMov(), excluding), exported, 0,
                                 std::numeric_limits<double>::infinity(), {});
        });
    }

    std::string prepareSubtitlesFailure() {
        const fs::path broken = folder / "broken.mkv";
        // A text file under a video name makes subtitle preparation fail when it opens the source.
        testing::writeText(broken, "not a movie");
        return failureOf([&] {
            SegmentedVideoWriter::prepareSubtitles(
                jobFor(broken, VideoExportSettings(VideoExportMode::h264)), {});
        });
    }

    // Segments that are not a movie.
    std::string writeFailure() {
        SegmentedVideoWriter writer(folder / "garbage.mkv", std::nullopt, VideoTrimRange{0, 4});
        // One segment of 100000 'x' bytes is not a movie, so finish fails while writing the
        // tracks.
        const std::vector<std::uint8_t> junk(100000, 'x');
        writer.appendSegment(junk);
        return failureOf([&] { writer.finish({}); });
    }

    // Decoding a file cut short after it was opened.
    std::string decodeFailure() {
        const fs::path copy = copyOf(testing::decodeFixture("h264.mp4"), "cut.mp4");
        const auto reader = FFmpegMediaReader::open(copy, {}, {});
        // The reader opened the full file, which is then cut to 2000 bytes. Decoding therefore
        // fails partway through rather than at open.
        fs::resize_file(copy, 2000);
        return failureOf([&] {
            // Reads samples until nextSample reports the end or throws.
            while (reader->nextSample({})) {
            }
        });
    }

    // Seeking in a Matroska file cut short after it was opened.
    std::string seekFailure() {
        const fs::path copy = copyOf(testing::decodeFixture("h264.mkv"), "cut.mkv");
        const auto reader = FFmpegMediaReader::open(copy, {}, {});
        // The file is cut to 10 bytes after opening. Seeking to 1.5 and then back to 0 makes the
        // reader actually move, which then fails.
        fs::resize_file(copy, 10);
        return failureOf([&] {
            reader->seek(1.5, {});
            reader->seek(0, {});
        });
    }
};

TEST_F(FriendlyErrorFromEngine, EveryRuleRewordsTheEnginesOwnText) {
    const fs::path notMedia = folder / "notes.mkv";
    testing::writeText(notMedia, "not a video at all");
    struct Row {
        std::string raw;
        std::string prefix; // what the engine's text must begin with
        std::string message;
        std::optional<std::string> suggestion;
    };
    const Row rows[] = {
        {copyIntoContainerFailure(), "Could not copy source tracks into the selected container: ",
         "clip.mov couldn’t be exported to MKV",
         "One of its tracks can’t be copied into MKV. Choose MP4 or MOV, or deselect the track "
         "in Metadata & tracks."},
        {preserveFailure(),
         "Could not preserve all selected tracks and metadata. Choose MKV or deselect "
         "incompatible tracks in Metadata & tracks: ",
         "Some tracks or tags can’t be kept in MKV",
         "Deselect the incompatible tracks in Metadata & tracks."},
        {prepareSubtitlesFailure(),
         "Could not prepare subtitle tracks: ", "The subtitles in clip.mov couldn’t be prepared",
         "Turn off Keep subtitles in Metadata & tracks."},
        {writeFailure(), "Could not write video and subtitle tracks: ",
         "clip.mov couldn’t be written", std::nullopt},
        {decodeFailure(), "Could not decode media: ", "clip.mov couldn’t be decoded", std::nullopt},
        {seekFailure(), "Could not seek in video: ",
         "PlumoxEdit couldn’t move to the trim start in clip.mov", std::nullopt},
        {failureOf([&] { VideoMetadata::readTracks(folder / "gone.mov"); }),
         "Could not read tracks: ", "The tracks in clip.mov couldn’t be read", std::nullopt},
        {failureOf([&] { VideoMetadata::read(folder / "gone.mov"); }),
         "Could not read metadata: ", "The metadata in clip.mov couldn’t be read", std::nullopt},
        {failureOf([&] { FFmpegMediaReader::open(notMedia, {}, {}); }),
         "Could not open notes.mkv: ", "clip.mov couldn’t be opened", std::nullopt},
    };
    // One row per rule: adding a rule to the table without a row here fails this check.
    ASSERT_EQ(std::size(rows), friendlyErrorRules().size());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.raw);
        // Stops at once if the engine's wording no longer starts with the rule's prefix, before
        // the rewording is compared.
        ASSERT_TRUE(row.raw.starts_with(row.prefix));
        // "clip.mov" and "MKV" are passed in as the file and container. That is why every expected
        // message names clip.mov, whatever file actually failed.
        const FriendlyError friendly = friendlyErrorMessage(row.raw, "clip.mov", "MKV");
        EXPECT_EQ(friendly, (FriendlyError{row.message, row.suggestion, row.raw}));
    }
}

// Only someone writing another container is told to choose MKV.
TEST(FriendlyError, AdviseMatroskaOnlyWhenWritingAnotherContainer) {
    struct Row {
        std::string prefix;
        std::string container;
        std::string suggestion;
    };
    // Each text is a prefix plus ": x", because matching needs only the prefix and the separator
    // after it.
    const std::string copy = "Could not copy source tracks into the selected container: x";
    // The preserve prefix is read from the second rule, so this row keeps up with the table's own
    // wording.
    const std::string preserve = friendlyErrorRules()[1].prefix + ": x";
    const std::string subtitles = "Could not prepare subtitle tracks: x";
    const Row rows[] = {
        {copy, "MP4",
         "One of its tracks can’t be copied into MP4. Choose MKV, or deselect the track in "
         "Metadata & tracks."},
        {copy, "MOV",
         "One of its tracks can’t be copied into MOV. Choose MKV, or deselect the track in "
         "Metadata & tracks."},
        {preserve, "MOV", "Choose MKV, or deselect the incompatible tracks in Metadata & tracks."},
        {preserve, "MKV", "Deselect the incompatible tracks in Metadata & tracks."},
        {subtitles, "MP4", "Choose MKV, or turn off Keep subtitles in Metadata & tracks."},
        {subtitles, "MKV", "Turn off Keep subtitles in Metadata & tracks."},
    };
    // For MKV the advice omits "Choose MKV". For MP4 or MOV it adds that option, and the copy rule
    // names the container being written.
    for (const Row& row : rows) {
        SCOPED_TRACE(row.prefix + " / " + row.container);
        EXPECT_EQ(friendlyErrorMessage(row.prefix, "clip.mov", row.container).suggestion,
                  row.suggestion);
    }
}

// Texts no rule claims read as they stand, without a detail.
TEST_F(FriendlyErrorFromEngine, OtherTextsPassThroughUnchanged) {
    const std::string readFailure = failureOf([&] { VideoMetadata::read(folder / "gone.mov"); });
    // Produces an engine sentence that contains ": " without starting with any step prefix.
    const std::string notRetained = failureOf([] {
        VideoExportSettings keepAll;
        VideoMetadata::verifyRetained({{"File", "title", "Trip"}}, {}, {}, keepAll);
    });
    // Guards the case's purpose: without ": " in this text, it would not show that a colon alone
    // matches no rule.
    ASSERT_NE(notRetained.find(": "), std::string::npos) << notRetained;
    const std::string raws[] = {
        // The engine's own sentences without a step prefix.
        CorvaneError::cannotCreateSource(folder / "clip.mov").message(),
        notRetained,
        // A step prefix without ": " after it.
        "Could not read metadata.",
        "Could not open clip.mov.",
        // Matching is case-sensitive and by the whole prefix.
        "could not read metadata: No such file or directory.",
        "Could not preserve: the output is full.",
        "",
    };
    // An unmatched text comes back unchanged as the message, with neither suggestion nor detail.
    for (const std::string& raw : raws) {
        SCOPED_TRACE(raw);
        EXPECT_EQ(friendlyErrorMessage(raw, "clip.mov", "MP4"),
                  (FriendlyError{raw, std::nullopt, std::nullopt}));
    }
    ASSERT_TRUE(readFailure.starts_with("Could not read metadata: "));
    // A matched failure keeps the whole raw engine text as its detail.
    EXPECT_EQ(friendlyErrorMessage(readFailure, "clip.mov", "MP4").detail, readFailure);
}

TEST(FriendlyErrorRules, OnlyTheFirstThreeSuggestAndOnlyTheFirstTwoNameTheContainer) {
    const auto rules = friendlyErrorRules();
    // Rules 0 to 2 carry suggestions, only rules 0 and 1 name the container, and every rule but 1
    // names the file. The FILE and CONTAINER placeholders make each substitution detectable.
    for (std::size_t index = 0; index < rules.size(); ++index) {
        SCOPED_TRACE(rules[index].prefix);
        EXPECT_EQ(static_cast<bool>(rules[index].suggestion), index < 3);
        const std::string message = rules[index].message("FILE", "CONTAINER");
        EXPECT_EQ(message.find("CONTAINER") != std::string::npos, index < 2);
        EXPECT_EQ(message.find("FILE") != std::string::npos, index != 1);
    }
}

} // namespace
} // namespace corvane
