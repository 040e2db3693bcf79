/*
 * Unit tests for the video record types, each pinning down how a record treats awkward input. They
 * cover descriptors and trim ranges that clamp negative, NaN and infinite figures, and trim ranges
 * that pass through JSON unchanged while rejecting malformed text. They also cover assets whose
 * equality and hash include the thumbnail, export jobs that take the asset's id and reset their
 * settings, and metadata entries with a case-folded identity and a check for technical keys. Tests
 * share no state; sampleAsset builds a fresh asset each call.
 */
#include "CorvaneKit/platform/foundation/JsonCoding.h"
#include "CorvaneKit/video/ImportedVideoAsset.h"
#include "CorvaneKit/video/VideoDescriptor.h"
#include "CorvaneKit/video/VideoExportJob.h"
#include "CorvaneKit/video/VideoExportResult.h"
#include "CorvaneKit/video/VideoMetadataEntry.h"
#include "CorvaneKit/video/VideoTrimRange.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <nlohmann/json.hpp>
#include <vector>

namespace corvane {
namespace {

// These two feed the edge-case rows, where a non-finite input is expected to fall back to zero or
// to the other bound rather than pass through.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();

// Each call draws a new random id, so tests copy one asset instead of calling this twice to get
// equal values. The two-byte thumbnail is non-empty, so clearing or emptying it yields states
// distinct from the original.
ImportedVideoAsset sampleAsset() {
    return ImportedVideoAsset{
        platform::Uuid::random(),
        "/videos/trip/Clip.mov",
        "/videos",
        ImportKind::folder,
        "trip/Clip.mov",
        VideoDescriptor(PixelSize(1920, 1080), 12.5, 29.97, 4096, "H.264", true),
        platform::Data{0x89, 0x50}};
}

// Negative or NaN duration, frame rate and file size are all expected to read back as 0, while
// pixel size and codec name pass through; a zero size and empty codec in the second value are kept
// as given.
TEST(VideoDescriptor, ClampsNegativeAndNaNFiguresToZero) {
    const VideoDescriptor broken(PixelSize(640, 480), -1, nan, -5, "HEVC", false);
    EXPECT_EQ(broken.durationSeconds(), 0);
    EXPECT_EQ(broken.nominalFrameRate(), 0);
    EXPECT_EQ(broken.fileSize(), 0);
    EXPECT_EQ(broken.pixelSize(), PixelSize(640, 480));
    EXPECT_EQ(broken.codecName(), "HEVC");

    const VideoDescriptor fine(PixelSize(640, 480), 12.5, 29.97, 0, "", true);
    EXPECT_EQ(fine.durationSeconds(), 12.5);
    EXPECT_EQ(fine.nominalFrameRate(), 29.97);
    EXPECT_TRUE(fine.hasAudio());
}

TEST(VideoTrimRange, ClampedFitsTheRangeIntoTheSource) {
    struct Row {
        double start, end, duration;
        double expectedStart, expectedEnd;
    };
    // Traces: start -3 is raised to 0; end 2 below start 4 is raised to 4, leaving an empty range;
    // 15..20 in a 10-second source becomes 10..10; a negative or NaN duration collapses everything
    // to 0..0; a NaN start becomes 0 and a NaN end becomes the start.
    const std::vector<Row> rows{
        {-3, 5, 10, 0, 5},
        {4, 2, 10, 4, 4},
        {15, 20, 10, 10, 10},
        {2, 30, 10, 2, 10},
        {3, 7, -1, 0, 0},
        {-4, -2, -1, 0, 0},
        {nan, 5, 10, 0, 5},
        {3, nan, 10, 3, 3},
        {3, 7, nan, 0, 0},
        {-infinity, infinity, 10, 0, 10},
        {2.25, 9.75, 10, 2.25, 9.75},
    };
    for (const auto& row : rows) {
        // The loop shares one pair of assertions, so the trace labels a failure with its row's
        // inputs.
        SCOPED_TRACE(std::to_string(row.start) + " " + std::to_string(row.end) + " " +
                     std::to_string(row.duration));
        const auto range = VideoTrimRange::clamped(row.start, row.end, row.duration);
        EXPECT_EQ(range.startSeconds, row.expectedStart);
        EXPECT_EQ(range.endSeconds, row.expectedEnd);
    }
}

TEST(VideoTrimRange, LengthIsNeverNegative) {
    EXPECT_EQ((VideoTrimRange{2, 9.5}.length()), 7.5);
    EXPECT_EQ((VideoTrimRange{4, 2}.length()), 0);
    EXPECT_EQ((VideoTrimRange{nan, 2}.length()), 0);
}

TEST(VideoTrimRange, CoversWholeSourceWithinTheTolerance) {
    struct Row {
        VideoTrimRange range;
        double duration;
        bool expected;
    };
    // A gap of 0.0005 at each end still counts as whole, but 0.002 at the start, 0.0011 past the
    // end or 0.002 short does not. A start before zero still covers, and NaN anywhere gives false.
    const std::vector<Row> rows{
        {{0.0005, 9.9995}, 10, true}, {{0, 10}, 10, true},     {{0.002, 10}, 10, false},
        {{0, 10.0011}, 10, false},    {{0, 9.998}, 10, false}, {{-5, 10}, 10, true},
        {{nan, 10}, 10, false},       {{0, nan}, 10, false},   {{0, 10}, nan, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::to_string(row.range.startSeconds) + " " +
                     std::to_string(row.range.endSeconds));
        EXPECT_EQ(row.range.coversWholeSource(row.duration), row.expected);
    }
    // A NaN second argument also yields false even for an exact 0..10 range.
    EXPECT_FALSE((VideoTrimRange{0, 10}.coversWholeSource(10, nan)));
}

TEST(VideoTrimRange, JsonKeepsValuesUnclampedAndRequiresBothKeys) {
    using nlohmann::json;
    // End before start is written as given, so encoding does no clamping; decoding ignores unknown
    // keys such as "note".
    const VideoTrimRange range{12.5, 3};
    const json written = json::parse(platform::json::encode(range));
    EXPECT_EQ(written, (json{{"startSeconds", 12.5}, {"endSeconds", 3}}));
    EXPECT_EQ(platform::json::decode<VideoTrimRange>(written.dump()), range);
    EXPECT_EQ(platform::json::decode<VideoTrimRange>(
                  R"({"startSeconds":-1,"endSeconds":4,"note":"ignored"})"),
              (VideoTrimRange{-1, 4}));

    // A missing key, null, a string or a bool value, an array or a top-level null each fail
    // decoding, and non-finite values fail encoding.
    for (const char* text : {R"({"startSeconds":1})", R"({"startSeconds":1,"endSeconds":null})",
                             R"({"startSeconds":"1","endSeconds":2})",
                             R"({"startSeconds":1,"endSeconds":true})", R"([1,2])", "null"}) {
        SCOPED_TRACE(text);
        EXPECT_THROW(platform::json::decode<VideoTrimRange>(text), platform::DecodingError);
    }
    EXPECT_THROW(platform::json::encode(VideoTrimRange{0, infinity}), platform::EncodingError);
    EXPECT_THROW(platform::json::encode(VideoTrimRange{nan, 1}), platform::EncodingError);
}

TEST(ImportedVideoAsset, EqualityCoversTheThumbnail) {
    const ImportedVideoAsset asset = sampleAsset();
    // Equality tells an absent thumbnail from an empty one, so both variants differ from each
    // other and from the original.
    ImportedVideoAsset withoutThumbnail = asset;
    withoutThumbnail.thumbnailData.reset();
    ImportedVideoAsset withEmptyThumbnail = asset;
    withEmptyThumbnail.thumbnailData = platform::Data{};
    EXPECT_NE(asset, withoutThumbnail);
    EXPECT_NE(withoutThumbnail, withEmptyThumbnail);
    const ImportedVideoAsset copy = asset;
    EXPECT_EQ(std::hash<ImportedVideoAsset>{}(copy), std::hash<ImportedVideoAsset>{}(asset));
}

TEST(VideoExportJob, TakesTheAssetIdAndNormalisesTheSettings) {
    const ImportedVideoAsset asset = sampleAsset();
    VideoExportSettings raw;
    raw.videoBitrate = 5'000'000;
    raw.resolution = VideoExportResolution::hd720;
    // The custom bitrate and 720p resolution are expected to be reset to default settings, and a
    // null id makes the job take the asset's id.
    const VideoTrimRange trim{12, 3}; // stored as given
    const VideoExportJob job(std::nullopt, asset, "/out/Clip.mov", trim, raw);
    EXPECT_EQ(job.id(), asset.id);
    EXPECT_EQ(job.settings(), VideoExportSettings());
    EXPECT_EQ(job.trimRange(), trim);
    EXPECT_EQ(job.destinationURL(), "/out/Clip.mov");

    const auto other = platform::Uuid::random();
    EXPECT_EQ(VideoExportJob(other, asset, "/out/Clip.mov", trim, raw).id(), other);
}

TEST(VideoExportResult, StartsWithoutAnOutputTimeline) {
    const VideoExportResult result{"/out/Clip.mp4", 4.5, 1000, PixelSize(1280, 720), "H.264"};
    EXPECT_EQ(result.outputTimeline, std::nullopt);
    EXPECT_EQ(result.pixelSize, PixelSize(1280, 720));
}

TEST(VideoMetadataEntry, IdentityFoldsTheKeyCaseOnly) {
    const VideoMetadataEntry upper{"audio 1", "TITLE", "Commentary"};
    const VideoMetadataEntry lower{"audio 1", "title", "Commentary"};
    // The id joins source and key with a newline and lowercases only the key. "ÉCRIT" becomes
    // "Écrit", so only ASCII letters are folded.
    EXPECT_EQ(upper.id(), "audio 1\ntitle");
    EXPECT_EQ(upper.id(), lower.id());
    EXPECT_NE(upper, lower); // equality is exact
    EXPECT_EQ((VideoMetadataEntry{"Audio 1", "Title", ""}.id()), "Audio 1\ntitle");
    EXPECT_EQ((VideoMetadataEntry{"File", "ÉCRIT", ""}.id()), "File\nÉcrit");
}

TEST(VideoMetadataEntry, TechnicalKeys) {
    // Matching ignores case and accepts a language suffix after a hyphen, as in "BPS-eng". The
    // rejected keys show it is not a prefix test: "durations", "bps2", "statistics" without the
    // underscore and "-bps" are not technical.
    for (const char* key :
         {"duration", "NUMBER_OF_FRAMES", "number_of_bytes", "BPS", "Encoder", "major_brand",
          "minor_version", "compatible_brands", "vendor_id", "_STATISTICS_WRITING_APP",
          "_statistics_tags", "BPS-eng", "DURATION-eng", "NUMBER_OF_FRAMES-fre"}) {
        EXPECT_TRUE((VideoMetadataEntry{"video 1", key, "1"}.isTechnical())) << key;
    }
    for (const char* key : {"title", "language", "encoded_by", "durations", "bps2", "statistics",
                            "creation_time", "-bps"}) {
        EXPECT_FALSE((VideoMetadataEntry{"File", key, "1"}.isTechnical())) << key;
    }
}

} // namespace
} // namespace corvane
