/*
 * Tests how the planner picks file names. Each case fills a scratch folder with existing entries,
 * may reserve more paths, plans one job and compares the destination. A name counts as taken if it
 * exists on disk (even as a dangling link), is reserved, or equals the source. A taken name first
 * gains "-converted" for images, then a number starting at 2. Video names carry copy, trimmed and
 * codec marks, and a custom name that ends in a number above 1 continues from it. The batch test
 * shows the caller must add each planned destination to the reserved set before planning the next
 * job.
 */
#include "CorvaneKit/image/OutputPlanner.h"
#include "OutputPlannerRecords.h"
#include "OutputPlannerTestSupport.h"

#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace corvane {
namespace {

namespace fs = std::filesystem;
using test::ScratchFolder;
using test::writeFile;

// Entries present before planning; a leading "@" makes a dangling symbolic link.
void populate(const ScratchFolder& folder, const std::vector<std::string>& entries) {
    // Entries are created in order, so a link's name can never clash with a file in the same list.
    for (const auto& entry : entries) {
        // The link target "nowhere" is never created, so the link dangles. fs::exists would follow
        // it and report false, yet the planner still treats the name as taken.
        if (entry.starts_with('@')) {
            fs::create_symlink(folder / "nowhere", folder / entry.substr(1));
        } else {
            writeFile(folder / entry, "existing");
        }
    }
}

// Reserved entries are full path strings under the folder, matching how
// BatchReservesEachPlannedName inserts destinationURL().string().
OutputPlanner::ReservedPaths reservedIn(const ScratchFolder& folder,
                                        const std::vector<std::string>& names) {
    OutputPlanner::ReservedPaths reserved;
    for (const auto& name : names) {
        reserved.insert((folder / name).string());
    }
    return reserved;
}

// One image case: entries on disk before planning, the source name, the format's extension, an
// optional custom name, names to reserve, and the expected name inside the folder.
struct ImageNamingCase {
    const char* title;
    std::vector<std::string> existing;
    std::string source;
    std::string extension;
    std::optional<std::string> customName;
    std::vector<std::string> reserved;
    std::string expected;
};

// Trace of "reserved and existing mixed": p.png exists, p-converted.png is reserved and
// p-converted-2.png exists, so the first free name is p-converted-3.png. The "unlisted source" row
// shows the source counts as taken even when it is not on disk. A custom "holiday.png" keeps its
// dot, so the extension is added again.
TEST(OutputPlannerNaming, ImageNames) {
    const ImageNamingCase cases[] = {
        {"free name", {"photo.heic"}, "photo.heic", "png", {}, {}, "photo.png"},
        {"the candidate is the source",
         {"photo.jpg"},
         "photo.jpg",
         "jpg",
         {},
         {},
         "photo-converted.jpg"},
        {"then numbered from 2",
         {"photo.jpg", "photo-converted.jpg"},
         "photo.jpg",
         "jpg",
         {},
         {},
         "photo-converted-2.jpg"},
        {"an unlisted source is still taken",
         {},
         "photo.jpg",
         "jpg",
         {},
         {},
         "photo-converted.jpg"},
        {"reserved names are taken",
         {"a.png", "a.heic"},
         "a.heic",
         "png",
         {},
         {"a-converted.png"},
         "a-converted-2.png"},
        {"reserved and existing mixed",
         {"p.heic", "p.png", "p-converted-2.png"},
         "p.heic",
         "png",
         {},
         {"p-converted.png"},
         "p-converted-3.png"},
        {"a dangling link is taken",
         {"photo.heic", "@photo.png"},
         "photo.heic",
         "png",
         {},
         {},
         "photo-converted.png"},
        {"custom name is trimmed",
         {"photo.heic"},
         "photo.heic",
         "png",
         "  holiday ",
         {},
         "holiday.png"},
        {"blank custom name falls back",
         {"photo.heic"},
         "photo.heic",
         "png",
         "   ",
         {},
         "photo.png"},
        {"a typed extension stays in the name",
         {"photo.heic"},
         "photo.heic",
         "png",
         "holiday.png",
         {},
         "holiday.png.png"},
        {"custom name taken",
         {"photo.heic", "holiday.png"},
         "photo.heic",
         "png",
         "holiday",
         {},
         "holiday-converted.png"},
        {"the stem keeps inner dots", {"a.tar.heic"}, "a.tar.heic", "png", {}, {}, "a.tar.png"},
        {"hidden source",
         {".hidden.heic", ".hidden.png"},
         ".hidden.heic",
         "png",
         {},
         {},
         ".hidden-converted.png"},
        // A name like the temporaries' would be swept away as a leftover.
        {"a source named like a temporary",
         {".corvane-9f0c6e1a-3b7d-4c2e-8a51-2d4e6f8b0c13.png"},
         ".corvane-9f0c6e1a-3b7d-4c2e-8a51-2d4e6f8b0c13.png",
         "png",
         {},
         {},
         "corvane-9f0c6e1a-3b7d-4c2e-8a51-2d4e6f8b0c13.png"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        ScratchFolder folder;
        populate(folder, c.existing);
        // The folder is nullopt and the settings use the default beside-source rule, so every
        // expected name lies in the same scratch folder.
        const auto job = OutputPlanner::plan(
            test::imageAsset(folder / c.source), test::formatWithExtension(c.extension),
            test::imageSettings(), std::nullopt, reservedIn(folder, c.reserved), c.customName);
        EXPECT_EQ(job.destinationURL(), folder / c.expected);
    }
}

// Two sources that share a stem, planned one after the other like a batch.
TEST(OutputPlannerNaming, BatchReservesEachPlannedName) {
    // a.png already exists, so planning a.png to png would land on its own source and gets
    // a-converted.png.
    ScratchFolder folder;
    populate(folder, {"a.png", "a.heic"});
    const auto png = test::formatWithExtension("png");
    OutputPlanner::ReservedPaths reserved;

    const auto first = OutputPlanner::plan(test::imageAsset(folder / "a.png"), png,
                                           test::imageSettings(), std::nullopt, reserved, {});
    // Nothing has been written to disk yet. Without this insert, the second plan would also get
    // a-converted.png.
    reserved.insert(first.destinationURL().string());
    const auto second = OutputPlanner::plan(test::imageAsset(folder / "a.heic"), png,
                                            test::imageSettings(), std::nullopt, reserved, {});

    EXPECT_EQ(first.destinationURL(), folder / "a-converted.png");
    // a.png exists and a-converted.png is reserved, so a.heic steps on to -2.
    EXPECT_EQ(second.destinationURL(), folder / "a-converted-2.png");
}

// start and end are the trim range in seconds passed to planVideo; the source length is fixed at
// 10 s in the loop below.
struct VideoNamingCase {
    const char* title;
    std::vector<std::string> existing;
    std::string source;
    double start;
    double end;
    VideoExportSettings settings;
    std::optional<std::string> customName;
    std::vector<std::string> reserved;
    std::string expected;
};

TEST(OutputPlannerNaming, VideoNames) {
    using Mode = VideoExportMode;
    const VideoExportSettings copy(Mode::passthrough);
    const VideoExportSettings h264(Mode::h264);
    const VideoExportSettings hevc(Mode::hevc);
    // Same H.264 mode as above but with the mov container, so only the extension differs from
    // "whole H.264".
    const VideoExportSettings h264Mov(Mode::h264, VideoExportResolution::original, std::nullopt,
                                      VideoOutputContainer::mov);
    // Every source lasts 10 s.
    const VideoNamingCase cases[] = {
        {"whole-file copy", {"clip.mp4"}, "clip.mp4", 0, 10, copy, {}, {}, "clip-copy.mp4"},
        {"copy name taken",
         {"clip.mp4", "clip-copy.mp4"},
         "clip.mp4",
         0,
         10,
         copy,
         {},
         {},
         "clip-copy-2.mp4"},
        {"copy name reserved",
         {"clip.mp4"},
         "clip.mp4",
         0,
         10,
         copy,
         {},
         {"clip-copy.mp4"},
         "clip-copy-2.mp4"},
        {"numbering goes on",
         {"clip.mp4", "clip-copy.mp4", "clip-copy-2.mp4"},
         "clip.mp4",
         0,
         10,
         copy,
         {},
         {},
         "clip-copy-3.mp4"},
        {"trim within tolerance is whole",
         {"clip.mp4"},
         "clip.mp4",
         0.0005,
         9.9991,
         copy,
         {},
         {},
         "clip-copy.mp4"},
        {"trimmed copy", {"clip.mp4"}, "clip.mp4", 0.002, 10, copy, {}, {}, "clip-trimmed.mp4"},
        {"trimmed end", {"clip.mp4"}, "clip.mp4", 0, 9.998, copy, {}, {}, "clip-trimmed.mp4"},
        {"trimmed HEVC", {"clip.mov"}, "clip.mov", 1, 5, hevc, {}, {}, "clip-trimmed-hevc.mp4"},
        {"whole H.264", {"clip.mov"}, "clip.mov", 0, 10, h264, {}, {}, "clip-h264.mp4"},
        {"H.264 into MOV", {"clip.mp4"}, "clip.mp4", 0, 10, h264Mov, {}, {}, "clip-h264.mov"},
        {"copy keeps the source extension",
         {"Clip.MOV"},
         "Clip.MOV",
         0,
         10,
         copy,
         {},
         {},
         "Clip-copy.mov"},
        {"custom name", {"clip.mp4"}, "clip.mp4", 0, 10, copy, " Summer ", {}, "Summer.mp4"},
        {"custom name is the source",
         {"clip.mp4"},
         "clip.mp4",
         0,
         10,
         copy,
         "clip",
         {},
         "clip-2.mp4"},
        {"-3 continues at 4", {"clip-3.mp4"}, "clip.mp4", 0, 10, copy, "clip-3", {}, "clip-4.mp4"},
        {"-1 is no number", {"clip-1.mp4"}, "clip.mp4", 0, 10, copy, "clip-1", {}, "clip-1-2.mp4"},
        {"-0 is no number", {"clip-0.mp4"}, "clip.mp4", 0, 10, copy, "clip-0", {}, "clip-0-2.mp4"},
        {"leading zeros", {"clip-007.mp4"}, "clip.mp4", 0, 10, copy, "clip-007", {}, "clip-8.mp4"},
        {"only the last number counts",
         {"a-2-5.mp4", "a-2-6.mp4"},
         "clip.mp4",
         0,
         10,
         copy,
         "a-2-5",
         {},
         "a-2-7.mp4"},
        {"a number too large to read",
         {"clip-99999999999999999999.mp4"},
         "clip.mp4",
         0,
         10,
         copy,
         "clip-99999999999999999999",
         {},
         "clip-99999999999999999999-2.mp4"},
        {"the largest integer",
         {"clip-9223372036854775807.mp4"},
         "clip.mp4",
         0,
         10,
         copy,
         "clip-9223372036854775807",
         {},
         "clip-9223372036854775807-2.mp4"},
        {"a hyphen without digits",
         {"clip-.mp4"},
         "clip.mp4",
         0,
         10,
         copy,
         "clip-",
         {},
         "clip--2.mp4"},
        {"a dangling link is taken",
         {"clip.mp4", "@clip-copy.mp4"},
         "clip.mp4",
         0,
         10,
         copy,
         {},
         {},
         "clip-copy-2.mp4"},
    };
    // A custom name's trailing number is read and continued: "clip-007" is read as 7, so the next
    // is clip-8. Numbers 0 and 1, a number too large to read, and 9223372036854775807 (the largest
    // 64-bit signed value) are not continued; "-2" is appended instead.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        ScratchFolder folder;
        populate(folder, c.existing);
        const auto job = OutputPlanner::planVideo(
            test::videoAsset(folder / c.source, 10), c.settings, test::besideSource(), std::nullopt,
            reservedIn(folder, c.reserved), c.customName, c.start, c.end);
        EXPECT_EQ(job.destinationURL(), folder / c.expected);
    }
}

// The trim range -3..50 lies outside the 10 s source. The job keeps it exactly as given, while the
// name still says "-trimmed".
TEST(OutputPlannerNaming, VideoJobCarriesTrimAsGivenAndNormalisedSettings) {
    ScratchFolder folder;
    const auto asset = test::videoAsset(folder / "clip.mp4", 10);
    // Default settings are a copy, and this one carries a bitrate that normalising must drop.
    const VideoExportSettings raw = [] {
        VideoExportSettings settings;
        settings.videoBitrate = 5'000'000; // a copy has no bitrate once normalised
        return settings;
    }();

    const auto job =
        OutputPlanner::planVideo(asset, raw, test::besideSource(), std::nullopt, {}, {}, -3, 50);

    EXPECT_EQ(job.id(), asset.id);
    EXPECT_EQ(job.asset(), asset);
    EXPECT_EQ(job.trimRange().startSeconds, -3);
    EXPECT_EQ(job.trimRange().endSeconds, 50);
    // The job stores the normalised settings, not the raw ones passed in.
    EXPECT_EQ(job.settings(), raw.normalized());
    EXPECT_FALSE(job.settings().videoBitrate);
    EXPECT_EQ(job.destinationURL(), folder / "clip-trimmed.mp4");
}

// An image job keeps the settings as passed, and a plain plan has no crop region.
TEST(OutputPlannerNaming, ImageJobCarriesAssetAndSettings) {
    ScratchFolder folder;
    const auto asset = test::imageAsset(folder / "photo.heic");
    const auto settings = test::imageSettings();

    const auto job = OutputPlanner::plan(asset, test::formatWithExtension("png"), settings,
                                         std::nullopt, {}, {});

    EXPECT_EQ(job.id(), asset.id);
    EXPECT_EQ(job.asset(), asset);
    EXPECT_EQ(job.settings(), settings);
    EXPECT_FALSE(job.cropRegion());
}

} // namespace
} // namespace corvane
