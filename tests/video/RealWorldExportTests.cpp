// Exports of files shaped like the videos people actually have (phone
// recordings, files converted from AVI, edited MP4s), along every route, each
// read back and decoded: the output must decode cleanly, keep what the route
// keeps, and show the source's pictures over the kept range.

#include "CorvaneKit/core/CorvaneError.h"
#include "CorvaneKit/platform/foundation/Text.h"
#include "CorvaneKit/video/AVFoundationVideoExporter.h"
#include "CorvaneKit/video/VideoExporter.h"
#include "CorvaneKit/video/VideoInspector.h"
#include "CorvaneKit/video/VideoMetadata.h"
#include "tests/ffshim/CutFixtures.h"
#include "tests/ffshim/RealWorldFixtures.h"
#include "tests/ffshim/SubtitleFixtures.h"
#include "tests/support/DecodedAudio.h"
#include "tests/support/DecodedVideo.h"

#include <algorithm>
#include <cmath>
#include <gtest/gtest.h>
#include <random>
#include <set>
#include <tuple>

namespace corvane {
namespace {

namespace fs = std::filesystem;
using testsupport::DecodedVideo;
using Mode = VideoExportMode;
using Container = VideoOutputContainer;

VideoExportJob jobFor(const fs::path& source, Mode mode, Container container,
                      std::optional<VideoTrimRange> trim = std::nullopt,
                      std::set<std::string> excludedTracks = {}) {
    const VideoDescriptor descriptor = VideoInspector::inspect(source, {});
    const ImportedVideoAsset asset{
        platform::Uuid::random(),   source,     source.parent_path(), ImportKind::looseFile,
        source.filename().string(), descriptor, std::nullopt};
    const VideoExportSettings settings(mode, VideoExportResolution::original, std::nullopt,
                                       container, {}, std::move(excludedTracks), true);
    const VideoTrimRange range = trim.value_or(VideoTrimRange{0, descriptor.durationSeconds()});
    return VideoExportJob(std::nullopt, asset, source.parent_path() / "out", range, settings);
}

// The export's failure text, or "" when it completed.
std::string exportInto(const VideoExportJob& job, const fs::path& output) {
    try {
        exportVideo(job, output, {}, {});
    } catch (const std::exception& error) {
        return error.what();
    }
    return "";
}

// Where the copy's pictures begin among the source's: every picture of the
// copy must be the source's picture at that index onwards, exactly. -1 when
// they are not such a run.
int runStart(const DecodedVideo& source, const DecodedVideo& copy) {
    if (copy.pictures.empty()) {
        return -1;
    }
    for (std::size_t start = 0; start + copy.pictures.size() <= source.pictures.size(); ++start) {
        bool same = true;
        for (std::size_t i = 0; same && i < copy.pictures.size(); ++i) {
            same = source.pictures[start + i].fingerprint == copy.pictures[i].fingerprint;
        }
        if (same) {
            return static_cast<int>(start);
        }
    }
    return -1;
}

// The first of the source's pictures shown at or after `seconds` (the
// fixtures here start at 0).
std::size_t firstShownFrom(const DecodedVideo& video, double seconds) {
    std::size_t index = 0;
    while (index < video.pictures.size() && video.pictures[index].seconds < seconds - 0.0005) {
        ++index;
    }
    return index;
}

// The last of the source's pictures that begins at or before `seconds`: the
// one a player shows there.
std::size_t shownAt(const DecodedVideo& video, double seconds) {
    return firstShownFrom(video, seconds + 0.001) - 1;
}

// Four seconds of H.264 in MP4 with a pyramid of three B-frames, at `rate`.
fs::path pyramidSource(const char* name, const char* rate) {
    return testing::cachedFFmpegOutput(
        name, {"-f", "lavfi", "-i", std::string("testsrc2=size=160x120:duration=4:rate=") + rate,
               "-c:v", "libx264", "-x264-params", "keyint=25:bframes=3:b-pyramid=normal"});
}

class RealWorldExport : public ::testing::Test {
protected:
    testing::TemporaryFolder folder_;
};

struct RouteRow {
    const char* name;
    Mode mode;
    Container container;
    std::optional<VideoTrimRange> trim;
};

// Exports a source with 5.1 sound along each route and decodes what was
// written: copies keep the source's pictures exactly, from the key frame at
// or before the start; re-encodes keep every picture of the range; all keep
// the six channels.
void expectSurroundExports(const fs::path& source, const DecodedVideo& original,
                           const fs::path& folder, const std::vector<RouteRow>& rows) {
    for (const RouteRow& row : rows) {
        SCOPED_TRACE(row.name);
        const fs::path output = folder / row.name;
        const VideoExportJob job = jobFor(source, row.mode, row.container, row.trim);
        ASSERT_EQ(exportInto(job, output), "");
        const DecodedVideo written = testsupport::decodeVideo(output);
        EXPECT_EQ(written.errors, 0);
        EXPECT_EQ(testsupport::channelEnergy(output).size(), 6U);
        const std::size_t first = firstShownFrom(original, job.trimRange().startSeconds);
        const std::size_t shown = firstShownFrom(original, job.trimRange().endSeconds) - first;
        if (row.mode == Mode::passthrough) {
            // From the key frame at or before the start, exactly.
            const int start = runStart(original, written);
            EXPECT_GE(start, 0);
            EXPECT_LE(static_cast<std::size_t>(start), first);
            EXPECT_GE(written.pictures.size() + static_cast<std::size_t>(start), first + shown);
            if (!row.trim) {
                EXPECT_EQ(written.pictures.size(), original.pictures.size());
            }
            continue;
        }
        // A whole file keeps every picture, the last one too, which begins
        // where the container says the file ends.
        ASSERT_EQ(written.pictures.size(), row.trim ? shown : original.pictures.size());
        for (std::size_t i = 0; i < written.pictures.size(); ++i) {
            EXPECT_LE(
                testsupport::thumbnailDistance(written.pictures[i], original.pictures[first + i]),
                48)
                << "picture " << i;
        }
    }
}

// MPEG-4 Part 2 from AVI times its frames in decoding order only; with 5.1
// AAC beside it. Copies must keep every picture exactly, re-encodes every
// picture of the range, and all keep the six channels.
TEST_F(RealWorldExport, CompatibilityModeMpeg4WithSurroundExportsOnEveryRoute) {
    const fs::path source = testing::compatibilityModeMatroska();
    const DecodedVideo original = testsupport::decodeVideo(source);
    ASSERT_EQ(original.pictures.size(), 75U);
    expectSurroundExports(source, original, folder_.path(),
                          {
                              {"copy.mkv", Mode::passthrough, Container::mkv, std::nullopt},
                              {"copy.mp4", Mode::passthrough, Container::mp4, std::nullopt},
                              {"cut.mkv", Mode::passthrough, Container::mkv, VideoTrimRange{1, 2}},
                              {"h264.mp4", Mode::h264, Container::mp4, std::nullopt},
                              {"h264.mkv", Mode::h264, Container::mkv, std::nullopt},
                              {"hevc.mkv", Mode::hevc, Container::mkv, VideoTrimRange{1, 2}},
                          });
}

// A Matroska file from an old muxer gives its streams no start time and
// cannot be seeked in: its poster is made all the same, and every route
// exports it from its first picture.
TEST_F(RealWorldExport, MatroskaWithoutStartTimesHasAPosterAndExportsOnEveryRoute) {
    const fs::path source = testing::untimedMatroska();
    const DecodedVideo original = testsupport::decodeVideo(source);
    ASSERT_EQ(original.pictures.size(), 90U);
    EXPECT_FALSE(VideoInspector::thumbnail(source, 160, {}).empty());
    expectSurroundExports(source, original, folder_.path(),
                          {
                              {"copy.mkv", Mode::passthrough, Container::mkv, std::nullopt},
                              {"cut.mkv", Mode::passthrough, Container::mkv, VideoTrimRange{1, 2}},
                              {"h264.mp4", Mode::h264, Container::mp4, std::nullopt},
                              {"hevc.mkv", Mode::hevc, Container::mkv, std::nullopt},
                              {"h264.mov", Mode::h264, Container::mov, VideoTrimRange{1, 2}},
                          });
}

// An old muxer writing to a pipe started its clock again after 2.24 s: the
// times go back to 0 there, and the header says the file lasts 3.6 s of its
// 5.88. Its streams count on from where they had got to, as a player plays
// them: every route exports it, whole copies and re-encodes all 147 pictures
// with all the sound, cuts across the point where the clock went back the
// pictures around it.
TEST_F(RealWorldExport, MatroskaWhoseClockStartsAgainExportsAllOfItOnEveryRoute) {
    const fs::path source = testing::clockRestartingMatroska();
    DecodedVideo original = testsupport::decodeVideo(source);
    ASSERT_EQ(original.pictures.size(), 147U);
    EXPECT_EQ(original.errors, 0);
    EXPECT_NEAR(VideoInspector::inspect(source, {}).durationSeconds(), 3.6, 0.05);
    // Read raw, the pictures after 2.24 s are timed from 0 again: on the
    // timeline the export follows, they go on 1/25 s apart.
    for (std::size_t i = 1; i < original.pictures.size(); ++i) {
        original.pictures[i].seconds = original.pictures[0].seconds + static_cast<double>(i) / 25;
    }
    const std::vector<RouteRow> rows{
        {"copy.mkv", Mode::passthrough, Container::mkv, std::nullopt},
        {"copy.mp4", Mode::passthrough, Container::mp4, std::nullopt},
        {"copy.mov", Mode::passthrough, Container::mov, std::nullopt},
        {"cut.mkv", Mode::passthrough, Container::mkv, VideoTrimRange{2, 3}},
        {"cut.mp4", Mode::passthrough, Container::mp4, VideoTrimRange{1.5, 3.5}},
        {"late.mkv", Mode::passthrough, Container::mkv, VideoTrimRange{3.2, 3.6}},
        {"h264.mp4", Mode::h264, Container::mp4, std::nullopt},
        {"hevc.mkv", Mode::hevc, Container::mkv, std::nullopt},
        {"h264.mov", Mode::h264, Container::mov, VideoTrimRange{2, 3}},
    };
    expectSurroundExports(source, original, folder_.path(), rows);
    for (const RouteRow& row : rows) {
        if (!row.trim) {
            SCOPED_TRACE(row.name);
            EXPECT_GT(testsupport::decodeSound(folder_ / row.name).seconds, 5.8);
        }
    }
}

// The README promises that a clock going back by a second or more is read
// on: one that starts again after 1.5 s of a 3 s file is continued on every
// route, never refused as times going back.
TEST_F(RealWorldExport, AClockThatGoesBackByMoreThanASecondIsReadOn) {
    const fs::path source = testing::clockStartingAgainMatroska("1.5", "3", 3000.0);
    for (const auto& [mode, container, name] :
         {std::tuple{Mode::passthrough, Container::mkv, "copy.mkv"},
          std::tuple{Mode::passthrough, Container::mp4, "copy.mp4"},
          std::tuple{Mode::h264, Container::mov, "h264.mov"}}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(exportInto(jobFor(source, mode, container), folder_ / name), "");
        EXPECT_EQ(testsupport::decodeVideo(folder_ / name).pictures.size(), 75U);
    }
}

// A clock that goes back by less than a restart's jump is damage no export
// can mend: every route refuses it in words about the source, never with
// advice to try another container or track choice.
TEST_F(RealWorldExport, ExportsOfASourceWhoseTimesGoBackSayWhatIsWrongWithIt) {
    const fs::path source = testing::clockStartingAgainMatroska("0.6", "1.6", 1000.0);
    for (const Mode mode : {Mode::passthrough, Mode::h264}) {
        for (const Container container : {Container::mkv, Container::mp4, Container::mov}) {
            for (const std::optional<VideoTrimRange> trim :
                 {std::optional<VideoTrimRange>(), std::optional(VideoTrimRange{0.2, 0.9})}) {
                SCOPED_TRACE(std::string(storedText(mode)) + " into " +
                             std::string(storedText(container)) + (trim ? " cut" : ""));
                const fs::path output = folder_ / ("out." + std::string(storedText(container)));
                EXPECT_EQ(exportInto(jobFor(source, mode, container, trim), output),
                          AVFoundationVideoExporter::timesGoBack);
                EXPECT_FALSE(fs::exists(output));
            }
        }
    }
}

// An old phone's 3GP (H.263 and AMR-NB) made on a reset clock: its
// creation times say 1970-01-01T00:00:00, which the QuickTime family writes
// as "no date". Every route that can hold its tracks exports it with every
// picture; Matroska keeps the date itself.
TEST_F(RealWorldExport, OldPhoneClipMadeOnAResetClockExportsOnEveryRoute) {
    const fs::path source = testing::oldPhone3GP();
    const DecodedVideo original = testsupport::decodeVideo(source);
    ASSERT_EQ(original.pictures.size(), 60U);
    const RouteRow rows[] = {
        {"copy.3gp", Mode::passthrough, Container::original, std::nullopt},
        {"copy.mov", Mode::passthrough, Container::mov, std::nullopt},
        {"copy.mkv", Mode::passthrough, Container::mkv, std::nullopt},
        {"cut.3gp", Mode::passthrough, Container::original, VideoTrimRange{1, 3}},
        {"h264.mp4", Mode::h264, Container::mp4, std::nullopt},
    };
    for (const RouteRow& row : rows) {
        SCOPED_TRACE(row.name);
        const fs::path output = folder_ / row.name;
        ASSERT_EQ(exportInto(jobFor(source, row.mode, row.container, row.trim), output), "");
        const DecodedVideo written = testsupport::decodeVideo(output);
        EXPECT_EQ(written.errors, 0);
        if (!row.trim) {
            EXPECT_EQ(written.pictures.size(), original.pictures.size());
        }
    }
    const std::vector<VideoMetadataEntry> kept = VideoMetadata::read(folder_ / "copy.mkv");
    EXPECT_NE(std::find_if(kept.begin(), kept.end(),
                           [](const VideoMetadataEntry& tag) {
                               return platform::asciiLowercased(tag.key) == "creation_time" &&
                                      tag.value.starts_with("1970-01-01");
                           }),
              kept.end());
}

// A lossless cut whose end falls among B-frames (a pyramid of three here):
// the copy shows a run of the source's pictures without a gap or a repeat,
// and nothing the source shows at or after the end. QuickTime and MPEG-4
// keep every picture shown before the end: the pictures after it that those
// need are carried hidden behind the edit list. Matroska cannot hide them,
// so it may lose the B-frames that need the picture after the end.
TEST_F(RealWorldExport, LosslessCutEndingAmongBFramesShowsNoPictureAfterTheEnd) {
    // At 30000/1001 fps the pictures' times are no whole milliseconds.
    const struct {
        const char* name;
        const char* rate;
        std::size_t frames;
    } sources[] = {{"pyramid.mp4", "25", 100}, {"pyramid-ntsc.mp4", "30000/1001", 120}};
    for (const auto& made : sources) {
        const fs::path source = pyramidSource(made.name, made.rate);
        const DecodedVideo original = testsupport::decodeVideo(source);
        ASSERT_EQ(original.pictures.size(), made.frames);
        // The MKV and MOV go through the FFmpeg remux, the MP4 through the
        // export session, whose copy starts exactly at the start with an
        // edit list.
        for (const Container container : {Container::mkv, Container::mp4, Container::mov}) {
            const fs::path output = folder_ / (container == Container::mkv   ? "cut.mkv"
                                               : container == Container::mov ? "cut.mov"
                                                                             : "cut.mp4");
            for (const double end : {2.0, 2.05, 2.1, 2.17, 3.3}) {
                SCOPED_TRACE(std::string(made.name) + " into " + output.filename().string() +
                             " to " + std::to_string(end));
                fs::remove(output);
                ASSERT_EQ(exportInto(jobFor(source, Mode::passthrough, container,
                                            VideoTrimRange{1.0, end}),
                                     output),
                          "");
                const DecodedVideo written = testsupport::decodeVideo(output);
                EXPECT_EQ(written.errors, 0);
                const int start = runStart(original, written);
                ASSERT_GE(start, 0);
                const std::size_t shownEnd =
                    static_cast<std::size_t>(start) + written.pictures.size();
                if (container == Container::mkv) {
                    EXPECT_LE(shownEnd, firstShownFrom(original, end));
                    EXPECT_GE(shownEnd + 3, firstShownFrom(original, end));
                } else {
                    EXPECT_EQ(shownEnd, firstShownFrom(original, end));
                }
            }
        }
    }
}

// A copy into Matroska that would end seconds before the end asked for (a
// deep B-pyramid at one picture a second: the pictures shown before the end
// are decoded after one shown past it) is refused for what its container
// cannot hold, never as a source that cannot be decoded; one that ends where
// nothing is lost is written, and so is every copy of an ordinary 25 fps
// file with B-frames, wherever it is cut.
TEST_F(RealWorldExport, MatroskaCopiesLoseAFewBFramesAtTheirEndOrAreRefused) {
    const struct {
        const char* name;
        fs::path source;
        VideoTrimRange trim;
        bool refused;
    } rows[] = {
        {"deep pyramid, inside a group", testing::deepPyramidMkv(), {14.5, 15.5}, true},
        {"deep pyramid, its first group", testing::deepPyramidMkv(), {1.715, 4.552}, true},
        {"deep pyramid from MPEG-4", testing::deepPyramid(), {0.746, 3.02}, true},
        {"deep pyramid, after a group", testing::deepPyramidMkv(), {14.5, 21.5}, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const fs::path output = folder_ / "cut.mkv";
        fs::remove(output);
        const std::string failure =
            exportInto(jobFor(row.source, Mode::passthrough, Container::mkv, row.trim), output);
        if (row.refused) {
            EXPECT_EQ(failure, CorvaneError::losslessTrimUnsupported(row.source).what());
            EXPECT_FALSE(fs::exists(output));
        } else {
            EXPECT_EQ(failure, "");
        }
    }
    // H.264 with two B-frames and sound, 20 s; HEVC with four, 8 s.
    const std::pair<fs::path, double> ordinary[] = {{testing::keyEveryFiveSecondsMkv(), 20.0},
                                                    {testing::hevcFourBFrames(), 8.0}};
    std::mt19937 random(29);
    for (const auto& [source, length] : ordinary) {
        std::uniform_real_distribution<double> startAt(0.0, length - 2.0);
        for (int count = 0; count < 16; ++count) {
            const double start = std::round(startAt(random) * 1000) / 1000;
            std::uniform_real_distribution<double> endAt(start + 0.2, length);
            const double end = std::round(endAt(random) * 1000) / 1000;
            SCOPED_TRACE(source.filename().string() + " from " + std::to_string(start) + " to " +
                         std::to_string(end));
            const fs::path output = folder_ / "ordinary.mkv";
            fs::remove(output);
            EXPECT_EQ(exportInto(jobFor(source, Mode::passthrough, Container::mkv,
                                        VideoTrimRange{start, end}),
                                 output),
                      "");
        }
    }
}

// A start typed between two picture times shows, in the trim window, the
// picture it falls in. The exact copy into MPEG-4 (edit list) and a
// re-encode both begin with that same picture, never with the next one.
TEST_F(RealWorldExport, CutsBeginWithThePictureShownAtTheStart) {
    const struct {
        const char* name;
        const char* rate;
    } sources[] = {{"pyramid.mp4", "25"}, {"pyramid-ntsc.mp4", "30000/1001"}};
    for (const auto& made : sources) {
        const fs::path source = pyramidSource(made.name, made.rate);
        const DecodedVideo original = testsupport::decodeVideo(source);
        for (const double start : {1.0, 1.02, 1.5}) {
            const std::size_t expected = shownAt(original, start);
            for (const Mode mode : {Mode::passthrough, Mode::h264}) {
                SCOPED_TRACE(std::string(made.name) + " from " + std::to_string(start) +
                             (mode == Mode::passthrough ? " copied" : " re-encoded"));
                const fs::path output = folder_ / "cut.mp4";
                fs::remove(output);
                ASSERT_EQ(exportInto(jobFor(source, mode, Container::mp4,
                                            VideoTrimRange{start, 3.0}),
                                     output),
                          "");
                const DecodedVideo written = testsupport::decodeVideo(output);
                ASSERT_FALSE(written.pictures.empty());
                if (mode == Mode::passthrough) {
                    EXPECT_EQ(runStart(original, written), static_cast<int>(expected));
                } else {
                    // Every picture from that one up to the end.
                    EXPECT_EQ(written.pictures.size(), firstShownFrom(original, 3.0) - expected);
                }
            }
        }
    }
}

// Cameras and editors leave files whose picture begins after their sound (a
// second here). A cut from before the picture keeps the sound from the cut
// on and the picture where it begins, in an exact copy (MPEG-4 into MPEG-4)
// as in a re-encode.
TEST_F(RealWorldExport, CutsFromBeforeALatePictureKeepTheSoundBeforeIt) {
    const fs::path picture = testing::cachedFFmpegOutput(
        "picture.mp4",
        {"-f", "lavfi", "-i", "testsrc2=size=160x120:duration=3:rate=25", "-c:v", "libx264"});
    const fs::path source = testing::cachedFFmpegOutput(
        "late-picture.mp4", {"-itsoffset", "1", "-i", picture.string(), "-f", "lavfi", "-i",
                             "sine=frequency=440:duration=4", "-map", "0", "-map", "1", "-c:v",
                             "copy", "-c:a", "aac"});
    const DecodedVideo original = testsupport::decodeVideo(source);
    ASSERT_FALSE(original.pictures.empty());
    ASSERT_NEAR(original.pictures.front().seconds, 1.0, 0.001);
    for (const Mode mode : {Mode::passthrough, Mode::h264}) {
        SCOPED_TRACE(mode == Mode::passthrough ? "copied" : "re-encoded");
        const fs::path output = folder_ / "cut.mp4";
        fs::remove(output);
        ASSERT_EQ(exportInto(jobFor(source, mode, Container::mp4, VideoTrimRange{0.5, 2.5}),
                             output),
                  "");
        const DecodedVideo written = testsupport::decodeVideo(output);
        ASSERT_FALSE(written.pictures.empty());
        EXPECT_NEAR(written.pictures.front().seconds, 0.5, 0.001);
        EXPECT_NEAR(VideoInspector::inspect(output, {}).durationSeconds(), 2.0, 0.05);
    }
}

// Phone recordings often carry sound past the last picture (1.6 s of sound,
// pictures to 1.56 s here). A copy of the whole file keeps every packet of
// both tracks, on every lossless route.
TEST_F(RealWorldExport, WholeFileCopyKeepsSoundThatRunsPastTheLastPicture) {
    const fs::path source = testing::cachedFFmpegOutput(
        "phone.mp4",
        {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=1.56", "-f", "lavfi", "-i",
         "sine=frequency=440:duration=1.6:sample_rate=48000", "-c:v", "libx264", "-c:a", "aac"});
    const testing::ReadFile original = testing::readMediaFile(source);
    const std::size_t sounds = original.packetsOf(AVMEDIA_TYPE_AUDIO).size();
    ASSERT_GT(original.end(AVMEDIA_TYPE_AUDIO), original.end(AVMEDIA_TYPE_VIDEO) + 0.03);
    const DecodedVideo pictures = testsupport::decodeVideo(source);
    // MP4 to MP4 is the export session's copy; MOV and MKV the FFmpeg remux.
    for (const Container container : {Container::original, Container::mov, Container::mkv}) {
        const fs::path output = folder_ / (container == Container::mkv   ? "whole.mkv"
                                           : container == Container::mov ? "whole.mov"
                                                                         : "whole.mp4");
        SCOPED_TRACE(output.filename().string());
        ASSERT_EQ(exportInto(jobFor(source, Mode::passthrough, container), output), "");
        const testing::ReadFile written = testing::readMediaFile(output);
        EXPECT_EQ(written.packetsOf(AVMEDIA_TYPE_AUDIO).size(), sounds);
        const DecodedVideo copied = testsupport::decodeVideo(output);
        EXPECT_EQ(runStart(pictures, copied), 0);
        EXPECT_EQ(copied.pictures.size(), pictures.pictures.size());
    }
}

// An MP4 whose edit list stops before its last frames (as editors that
// rewrite only the edit list leave them), whole and cut, on both lossless
// routes. A QuickTime or MPEG-4 copy shows exactly the source's pictures to
// its last one: the hidden picture the last B-frames need is carried, still
// hidden, and the sound of a cut stops with the shown pictures. Matroska
// cannot hide a picture: there the copy ends before the first hidden one,
// and may lose the B-frames that need it, but shows nothing hidden at the
// end.
TEST_F(RealWorldExport, CopyShowsExactlyWhatTheSourceEditListShows) {
    const fs::path source = testing::editListMP4(true);
    const DecodedVideo shown = testsupport::decodeVideo(source);
    ASSERT_GT(shown.pictures.size(), 10U);
    const double duration = VideoInspector::inspect(source, {}).durationSeconds();
    constexpr double frame = 1.0 / 25;
    // Sound runs to 1.5 s, the pictures the edit list shows end at 1.28 s.
    ASSERT_GT(testing::readMediaFile(source).end(AVMEDIA_TYPE_AUDIO),
              shown.pictures.back().seconds + frame + 0.1);
    // MP4 to MP4 is the export session's copy; MOV and MKV the FFmpeg remux.
    // Leaving a track out copies into the source's container first, and the
    // metadata merge then copies that into the output's.
    const struct {
        Container container;
        bool withoutSound;
        const char* name;
    } routes[] = {{Container::original, false, "copy.mp4"},
                  {Container::mov, false, "copy.mov"},
                  {Container::mkv, false, "copy.mkv"},
                  {Container::mov, true, "silent.mov"},
                  {Container::mkv, true, "silent.mkv"}};
    for (const auto& route : routes) {
        const Container container = route.container;
        for (const double start : {0.0, 0.4}) {
            const fs::path output = folder_ / route.name;
            SCOPED_TRACE(output.filename().string() + " from " + std::to_string(start));
            fs::remove(output);
            ASSERT_EQ(exportInto(jobFor(source, Mode::passthrough, container,
                                        VideoTrimRange{start, duration},
                                        route.withoutSound ? std::set<std::string>{"audio 1"}
                                                           : std::set<std::string>{}),
                                 output),
                      "");
            const DecodedVideo copied = testsupport::decodeVideo(output);
            EXPECT_EQ(copied.errors, 0);
            ASSERT_FALSE(copied.pictures.empty());
            if (container == Container::mkv) {
                // Pictures the source decodes before its first shown one are
                // shown here; none after its last.
                EXPECT_NE(std::find_if(shown.pictures.begin(), shown.pictures.end(),
                                       [&](const testsupport::DecodedPicture& picture) {
                                           return picture.fingerprint ==
                                                  copied.pictures.back().fingerprint;
                                       }),
                          shown.pictures.end());
                continue;
            }
            const int first = runStart(shown, copied);
            ASSERT_GE(first, 0);
            EXPECT_LE(static_cast<std::size_t>(first), firstShownFrom(shown, start));
            EXPECT_EQ(static_cast<std::size_t>(first) + copied.pictures.size(),
                      shown.pictures.size());
            if (start > 0 && !route.withoutSound) {
                const double shownEnd = copied.pictures.back().seconds + frame;
                EXPECT_LE(testing::readMediaFile(output).end(AVMEDIA_TYPE_AUDIO),
                          shownEnd + 1024.0 / 48000);
            }
        }
    }
}

// A phone recording tags its file and each track with the same creation
// time; Matroska keeps it once, for the file. Copies into Matroska and
// re-encodes of 3GP keep it without a false refusal.
TEST_F(RealWorldExport, CreationTimesOfPhoneRecordingsSurviveEveryContainer) {
    const std::string when = "2024-05-01T10:20:30.000000Z";
    const std::vector<std::string> made{"-f",
                                        "lavfi",
                                        "-i",
                                        "testsrc2=size=176x144:rate=15:duration=1",
                                        "-f",
                                        "lavfi",
                                        "-i",
                                        "sine=duration=1:sample_rate=8000",
                                        "-c:v",
                                        "libx264",
                                        "-c:a",
                                        "aac",
                                        "-ac",
                                        "1",
                                        "-metadata",
                                        "creation_time=" + when,
                                        "-metadata:s:v",
                                        "creation_time=" + when,
                                        "-metadata:s:a",
                                        "creation_time=" + when};
    auto mp4 = made;
    auto threeGP = made;
    threeGP.insert(threeGP.end(), {"-f", "3gp"});
    const fs::path phoneMP4 = testing::cachedFFmpegOutput("phone-dated.mp4", mp4);
    const fs::path phone3GP = testing::cachedFFmpegOutput("phone-dated.3gp", threeGP);
    const struct {
        fs::path source;
        Mode mode;
        Container container;
        const char* output;
    } rows[] = {{phoneMP4, Mode::passthrough, Container::mkv, "copy.mkv"},
                {phone3GP, Mode::passthrough, Container::mkv, "copy-3gp.mkv"},
                {phone3GP, Mode::h264, Container::mp4, "h264.mp4"},
                {phone3GP, Mode::hevc, Container::mkv, "hevc.mkv"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.output);
        ASSERT_EQ(exportInto(jobFor(row.source, row.mode, row.container), folder_ / row.output),
                  "");
        const std::vector<VideoMetadataEntry> tags = VideoMetadata::read(folder_ / row.output);
        EXPECT_TRUE(std::any_of(tags.begin(), tags.end(), [&](const VideoMetadataEntry& tag) {
            return tag.scope == "File" && tag.key == "creation_time" && tag.value == when;
        }));
    }
}

// Re-encodes that go through the fragment writer (into Matroska, or keeping
// subtitles) must start the first picture and the first sound together at
// 0, time every picture as the source did, and last what was asked.
TEST_F(RealWorldExport, ReencodesStartPictureAndSoundTogetherAtZero) {
    const fs::path cues =
        testing::cachedText("one-cue.srt", "1\n00:00:01,500 --> 00:00:02,500\nHello\n");
    const fs::path source = testing::cachedFFmpegOutput(
        "timed.mp4",
        {"-f",   "lavfi",       "-i",   "testsrc2=size=320x240:rate=30:duration=4",
         "-f",   "lavfi",       "-i",   "sine=frequency=440:duration=4:sample_rate=48000",
         "-i",   cues.string(), "-map", "0",
         "-map", "1",           "-map", "2",
         "-c:v", "libx264",     "-c:a", "aac",
         "-c:s", "mov_text"});
    const struct {
        const char* name;
        Mode mode;
        Container container;
    } rows[] = {{"h264.mkv", Mode::h264, Container::mkv},
                {"hevc.mkv", Mode::hevc, Container::mkv},
                {"h264.mp4", Mode::h264, Container::mp4}};
    constexpr double frame = 1.0 / 30;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const fs::path output = folder_ / row.name;
        ASSERT_EQ(exportInto(jobFor(source, row.mode, row.container, VideoTrimRange{1, 3}), output),
                  "");
        const testing::ReadFile written = testing::readMediaFile(output);
        std::vector<double> pictures;
        for (const testing::ReadPacket& packet : written.packetsOf(AVMEDIA_TYPE_VIDEO)) {
            pictures.push_back(packet.seconds);
        }
        std::sort(pictures.begin(), pictures.end());
        ASSERT_EQ(pictures.size(), 60U);
        for (std::size_t i = 0; i < pictures.size(); ++i) {
            EXPECT_NEAR(pictures[i], static_cast<double>(i) * frame, 0.002) << "picture " << i;
        }
        const std::vector<testing::ReadPacket> sounds = written.packetsOf(AVMEDIA_TYPE_AUDIO);
        ASSERT_FALSE(sounds.empty());
        EXPECT_TRUE(std::any_of(sounds.begin(), sounds.end(), [](const testing::ReadPacket& p) {
            return std::abs(p.seconds) < 0.001;
        })) << "no sound starts at 0";
        EXPECT_EQ(written.countStreams(AVMEDIA_TYPE_SUBTITLE), 1);
    }
}

// A screen recording writes a picture only while something moves: one is
// held from 6.0 s to 12.03 s and one from 20.0 s to 27.03 s. A trim that ends
// or starts inside such a still exports on every route, from the recording
// and from its copy into Matroska (which declares the average rate, 16 a
// second, and starts its pictures 21 ms late, after the sound's priming).
// Every file shows what the source shows over its span, each picture at its
// time and none left out (the picture a still holds over the start from the
// first instant), and lasts that span: what was asked, for a re-encode and
// the exact copy into MPEG-4, or from the key frame before the start for the
// other copies. A re-encode carries the range's sound.
TEST_F(RealWorldExport, CutsInAStillStretchLastWhatWasAskedOnEveryRoute) {
    const struct {
        fs::path path;
        // Whether its copy into its own container starts at the start itself
        // rather than at the key frame before it.
        bool exactOwnCopy;
    } sources[] = {{testing::stillStretches(), true}, {testing::stillStretchesInMatroska(), false}};
    const RouteRow routes[] = {
        {"copy", Mode::passthrough, Container::original, std::nullopt},
        {"copy.mp4", Mode::passthrough, Container::mp4, std::nullopt},
        {"copy.mov", Mode::passthrough, Container::mov, std::nullopt},
        {"copy.mkv", Mode::passthrough, Container::mkv, std::nullopt},
        {"h264.mp4", Mode::h264, Container::mp4, std::nullopt},
        {"h264.mov", Mode::h264, Container::mov, std::nullopt},
        {"hevc.mp4", Mode::hevc, Container::mp4, std::nullopt},
        {"h264.mkv", Mode::h264, Container::mkv, std::nullopt},
        {"hevc.mkv", Mode::hevc, Container::mkv, std::nullopt},
    };
    const VideoTrimRange trims[] = {{3, 10}, {13, 25}, {8, 14}};
    constexpr double frame = 1.0 / 30;
    const auto check = [&](const fs::path& source, const DecodedVideo& original, bool exactOwnCopy,
                           const RouteRow& route, const VideoTrimRange& trim) {
        const fs::path output =
            folder_ / (std::string(route.name) +
                       (route.container == Container::original ? source.extension().string() : ""));
        SCOPED_TRACE(source.filename().string() + " to " + output.filename().string() + " " +
                     std::to_string(trim.startSeconds) + "-" + std::to_string(trim.endSeconds));
        fs::remove(output);
        ASSERT_EQ(exportInto(jobFor(source, route.mode, route.container, trim), output), "");
        const bool copy = route.mode == Mode::passthrough;
        const DecodedVideo written = testsupport::decodeVideo(output);
        ASSERT_FALSE(written.pictures.empty());
        EXPECT_EQ(written.errors, 0);
        // Where the output's 0 lies on the source's clock: the start, or the
        // key frame before it where a copy begins there.
        const bool ownContainer = output.extension() == source.extension();
        const bool keyFrameCopy = copy && !(ownContainer && exactOwnCopy);
        double origin = trim.startSeconds;
        if (keyFrameCopy) {
            const int start = runStart(original, written);
            ASSERT_GE(start, 0) << "the copy's pictures are not the source's";
            ASSERT_LE(static_cast<std::size_t>(start), shownAt(original, trim.startSeconds));
            origin = original.pictures[static_cast<std::size_t>(start)].seconds;
        }
        // The first picture: the one shown at the start, except that a
        // re-encode leaves it out when the start cuts it and the next follows
        // on time, less than a frame after the start (the Matroska copy's
        // pictures lie 21 ms past the whole seconds).
        std::size_t first = shownAt(original, origin);
        if (!copy && original.pictures[first].seconds < origin - 0.0005 &&
            first + 1 < original.pictures.size() &&
            original.pictures[first + 1].seconds < origin + frame) {
            ++first;
        }
        std::set<std::size_t> shown;
        for (const testsupport::DecodedPicture& picture : written.pictures) {
            SCOPED_TRACE("picture at " + std::to_string(picture.seconds));
            const std::size_t expected =
                std::max(shownAt(original, origin + picture.seconds), first);
            shown.insert(expected);
            if (copy) {
                EXPECT_EQ(picture.fingerprint, original.pictures[expected].fingerprint);
            } else {
                EXPECT_LE(testsupport::thumbnailDistance(picture, original.pictures[expected]), 48);
            }
        }
        const std::size_t last = firstShownFrom(original, trim.endSeconds) - 1;
        EXPECT_EQ(shown.size(), last - first + 1) << "pictures the source shows are missing";
        EXPECT_EQ(*shown.begin(), first);
        EXPECT_EQ(*shown.rbegin(), last);
        // A copy that begins at a key frame keeps whole pictures at the end
        // too: the one shown at the end lasts its frame, up to the next (the
        // Matroska copy's picture at 13.988 s until 14.021 s), unless a still
        // holds it past the end.
        double end = trim.endSeconds;
        if (keyFrameCopy && last + 1 < original.pictures.size()) {
            end = std::max(end, std::min(original.pictures[last].seconds + frame,
                                         original.pictures[last + 1].seconds));
        }
        // A re-encode into MPEG-4 or QuickTime times its pictures itself, to
        // the microsecond. Within a frame elsewhere: a copy's sound comes in
        // whole frames of its own, and Matroska keeps no picture's length, nor
        // the sound's last frame cut short.
        const double length = end - origin;
        const double within = copy || route.container == Container::mkv ? frame : 0.0001;
        const testing::ReadFile read = testing::readMediaFile(output);
        EXPECT_NEAR(read.duration, length, within);
        EXPECT_NEAR(VideoInspector::inspect(output, {}).durationSeconds(), length, within);
        if (copy) {
            return;
        }
        const std::vector<testing::ReadPacket> sounds = read.packetsOf(AVMEDIA_TYPE_AUDIO);
        ASSERT_FALSE(sounds.empty());
        EXPECT_NEAR(sounds.back().seconds + sounds.back().duration, length, 0.03);
    };
    for (const auto& [source, exactOwnCopy] : sources) {
        const DecodedVideo original = testsupport::decodeVideo(source);
        ASSERT_FALSE(original.pictures.empty());
        for (const VideoTrimRange& trim : trims) {
            for (const RouteRow& route : routes) {
                check(source, original, exactOwnCopy, route, trim);
            }
        }
    }
}

// Matroska writes the declared frame rate as every frame's default
// duration, and players show it as the file's rate. A re-encode into it
// declares the source's rate, even when its first picture is held from 0
// until the second begins (the sound starts 21 ms before the picture here).
TEST_F(RealWorldExport, ReencodeIntoMatroskaDeclaresTheSourceFrameRate) {
    const struct {
        const char* rate;
        double expected;
    } rows[] = {{"25", 25.0}, {"30000/1001", 30000.0 / 1001}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.rate);
        const fs::path source = testing::cachedFFmpegOutput(
            "sound-first.mkv",
            {"-f", "lavfi", "-i", std::string("testsrc2=size=160x120:duration=2:rate=") + row.rate,
             "-f", "lavfi", "-i", "sine=duration=2:sample_rate=48000", "-c:v", "libx264", "-c:a",
             "aac"});
        const fs::path output = folder_ / "h264.mkv";
        fs::remove(output);
        ASSERT_EQ(exportInto(jobFor(source, Mode::h264, Container::mkv), output), "");
        EXPECT_NEAR(VideoInspector::inspect(output, {}).nominalFrameRate(), row.expected, 1e-6);
    }
}

// A range that starts after the video has ended is refused on every route,
// naming the source, and leaves nothing behind.
TEST_F(RealWorldExport, RangePastTheEndIsRefusedOnEveryRoute) {
    const fs::path source = testing::cachedFFmpegOutput(
        "short.mp4",
        {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=0.3", "-c:v", "libx264"});
    for (const Mode mode : {Mode::passthrough, Mode::h264}) {
        for (const Container container : {Container::original, Container::mkv}) {
            const fs::path output = folder_ / (container == Container::mkv ? "out.mkv" : "out.mp4");
            EXPECT_EQ(exportInto(jobFor(source, mode, container, VideoTrimRange{1, 3}), output),
                      "Choose a valid start and end time for short.mp4.");
            EXPECT_TRUE(fs::is_empty(folder_.path()));
        }
    }
}

// What is wrong is said in the user's terms: a still picture or a sound
// file is no video, and a whole-file copy the container cannot hold is not
// a trim problem.
TEST_F(RealWorldExport, RefusalsSayWhatIsWrongWithTheFileOrTheRoute) {
    const fs::path still = testing::cachedFFmpegOutput(
        "still.avif", {"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=1:duration=1", "-frames:v",
                       "1", "-c:v", "libaom-av1", "-still-picture", "1"});
    const fs::path sound = testing::cachedFFmpegOutput(
        "sound.mkv", {"-f", "lavfi", "-i", "sine=duration=1", "-c:a", "aac"});
    for (const fs::path& notVideo : {still, sound}) {
        try {
            VideoInspector::inspect(notVideo, {});
            ADD_FAILURE() << notVideo.filename() << " inspected as a video";
        } catch (const std::exception& error) {
            EXPECT_EQ(std::string(error.what()),
                      "Unsupported video: " + notVideo.filename().string());
        }
    }
    // 3GPP2 is readable but no copy can write it.
    const fs::path clip = testing::cachedFFmpegOutput(
        "clip.3g2", {"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=10:duration=1", "-c:v", "mpeg4",
                     "-f", "3g2"});
    EXPECT_EQ(exportInto(jobFor(clip, Mode::passthrough, Container::original), folder_ / "a.3g2"),
              "The selected container or trim cannot preserve every source track. No tracks "
              "were discarded and no media was re-encoded.");
    EXPECT_EQ(
        exportInto(jobFor(clip, Mode::passthrough, Container::original, VideoTrimRange{0.2, 0.8}),
                   folder_ / "b.3g2"),
        "clip.3g2 cannot be trimmed losslessly in this container.");
}

// A phone's H.263 3GP says 1:1 for its track and 12:11 in its pictures;
// copies into Matroska, QuickTime and its own 3GP keep its pictures exactly.
TEST_F(RealWorldExport, PhoneH263CopiesIntoMatroskaQuickTimeAndItsOwnContainer) {
    const fs::path phone = testing::cachedFFmpegOutput(
        "phone-h263.3gp", {"-f", "lavfi", "-i", "testsrc2=size=176x144:rate=15:duration=1", "-f",
                           "lavfi", "-i", "sine=duration=1:sample_rate=8000", "-c:v", "h263",
                           "-c:a", "aac", "-ac", "1", "-f", "3gp"});
    const DecodedVideo original = testsupport::decodeVideo(phone);
    const std::pair<Container, const char*> outputs[] = {{Container::mkv, "h263.mkv"},
                                                         {Container::mov, "h263.mov"},
                                                         {Container::original, "h263.3gp"}};
    for (const auto& [container, name] : outputs) {
        const fs::path output = folder_ / name;
        SCOPED_TRACE(output.filename().string());
        ASSERT_EQ(exportInto(jobFor(phone, Mode::passthrough, container), output), "");
        const DecodedVideo copied = testsupport::decodeVideo(output);
        EXPECT_EQ(runStart(original, copied), 0);
        EXPECT_EQ(copied.pictures.size(), original.pictures.size());
    }
}

// A MOV with chapters keeps them in a text track beside its subtitles; a
// lossless cut that keeps subtitles copies the subtitle and the chapters,
// never the chapter track as a second subtitle.
TEST_F(RealWorldExport, ChapteredMovCutKeepsItsSubtitleAndChaptersApart) {
    const fs::path chapters = testing::cachedText(
        "two-chapters.txt", ";FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=2000\n"
                            "title=One\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=2000\nEND=4000\n"
                            "title=Two\n");
    const fs::path cues =
        testing::cachedText("hello.srt", "1\n00:00:00,500 --> 00:00:03,000\nHello\n");
    const fs::path source =
        testing::cachedFFmpegOutput("chaptered.mov", {"-f",
                                                      "lavfi",
                                                      "-i",
                                                      "testsrc2=size=160x120:rate=25:duration=4",
                                                      "-i",
                                                      cues.string(),
                                                      "-i",
                                                      chapters.string(),
                                                      "-map",
                                                      "0",
                                                      "-map",
                                                      "1",
                                                      "-map_chapters",
                                                      "2",
                                                      "-c:v",
                                                      "libx264",
                                                      "-g",
                                                      "25",
                                                      "-c:s",
                                                      "mov_text",
                                                      "-f",
                                                      "mov"});
    const fs::path output = folder_ / "cut.mov";
    ASSERT_EQ(
        exportInto(jobFor(source, Mode::passthrough, Container::original, VideoTrimRange{1.0, 3.0}),
                   output),
        "");
    const testing::ReadFile written = testing::readMediaFile(output);
    EXPECT_EQ(written.countStreams(AVMEDIA_TYPE_SUBTITLE), 1);
    EXPECT_EQ(testsupport::decodeVideo(output).errors, 0);
    const std::vector<VideoMetadataEntry> tags = VideoMetadata::read(output);
    EXPECT_TRUE(std::any_of(tags.begin(), tags.end(), [](const VideoMetadataEntry& tag) {
        return tag.scope == "Chapter 2" && tag.value == "Two";
    }));
}

// A camera's file with a timecode track, 25 fps from 01:00:00:00. Every
// export completes and carries the timecode of its own first picture (as a
// timecode track in MP4 and MOV, as the picture's tag in Matroska), or no
// timecode at all when the user left its track out.
TEST_F(RealWorldExport, TimecodeNamesTheFirstPictureOrIsLeftOut) {
    const auto camera = [](const char* name, const char* format) {
        return testing::cachedFFmpegOutput(
            name, {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=4", "-f", "lavfi",
                   "-i", "sine=duration=4", "-c:v", "libx264", "-g", "25", "-c:a", "aac",
                   "-timecode", "01:00:00:00", "-f", format});
    };
    const fs::path mov = camera("camera-timecode.mov", "mov");
    const fs::path mp4 = camera("camera-timecode.mp4", "mp4");
    const VideoTrimRange cut{1, 3};
    const struct {
        fs::path source;
        Mode mode;
        Container container;
        std::optional<VideoTrimRange> trim;
        std::set<std::string> excludedTracks;
        const char* output;
        const char* timecode;
    } rows[] = {
        {mov, Mode::passthrough, Container::mov, std::nullopt, {"data 1"}, "left-out.mov", ""},
        {mp4, Mode::passthrough, Container::mp4, std::nullopt, {"data 1"}, "left-out.mp4", ""},
        {mov, Mode::passthrough, Container::mov, cut, {}, "cut.mov", "01:00:01:00"},
        {mp4, Mode::passthrough, Container::mkv, cut, {}, "cut.mkv", "01:00:01:00"},
        {mov, Mode::h264, Container::mp4, std::nullopt, {}, "whole.mp4", "01:00:00:00"},
        {mov, Mode::h264, Container::mkv, std::nullopt, {}, "whole.mkv", "01:00:00:00"},
        {mov, Mode::h264, Container::mov, cut, {}, "h264.mov", "01:00:01:00"},
        {mp4, Mode::hevc, Container::mp4, cut, {}, "hevc.mp4", "01:00:01:00"},
        {mov, Mode::h264, Container::mkv, cut, {}, "h264.mkv", "01:00:01:00"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.output);
        const fs::path output = folder_ / row.output;
        ASSERT_EQ(
            exportInto(jobFor(row.source, row.mode, row.container, row.trim, row.excludedTracks),
                       output),
            "");
        std::string timecode;
        for (const VideoMetadataEntry& tag : VideoMetadata::read(output)) {
            if (tag.scope == "video 1" && platform::asciiLowercased(tag.key) == "timecode") {
                timecode = tag.value;
            }
        }
        EXPECT_EQ(timecode, row.timecode);
        const std::vector<VideoMetadataEntry> tracks = VideoMetadata::readTracks(output);
        const bool timecodeTrack =
            std::any_of(tracks.begin(), tracks.end(),
                        [](const VideoMetadataEntry& track) { return track.scope == "data 1"; });
        EXPECT_EQ(timecodeTrack, *row.timecode != 0 && row.container != Container::mkv);
    }
}

// An action camera's file: picture, sound, a timecode track and then a
// telemetry track ('gpmd', 20 KB of bytes in five one-second packets). The
// telemetry is kept where the container takes it (QuickTime and MPEG-4),
// with the timecode still naming the first picture; Matroska, which holds
// no data track, refuses the export in words that say a track cannot be
// kept. Unchecked ("data 2"), it is left out and every route completes.
TEST_F(RealWorldExport, ACamerasTelemetryIsKeptWhereItFitsAndLeftOutWhenUnchecked) {
    const fs::path plain = testing::cachedFFmpegOutput(
        "camera-plain.mov", {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=5", "-f",
                             "lavfi", "-i", "sine=duration=5", "-c:v", "libx264", "-g", "25",
                             "-c:a", "aac", "-timecode", "01:00:00:00", "-f", "mov"});
    const fs::path telemetry = testing::cachedText("telemetry.bin", std::string(20 * 1024, 'g'));
    const fs::path source = testing::cachedFFmpegOutput("camera-telemetry.mov", {"-i",
                                                                                 plain.string(),
                                                                                 "-f",
                                                                                 "data",
                                                                                 "-raw_packet_size",
                                                                                 "4032",
                                                                                 "-i",
                                                                                 telemetry.string(),
                                                                                 "-map",
                                                                                 "0",
                                                                                 "-map",
                                                                                 "1",
                                                                                 "-c",
                                                                                 "copy",
                                                                                 "-bsf:d:1",
                                                                                 "setts=ts=N/TB",
                                                                                 "-tag:d:1",
                                                                                 "gpmd",
                                                                                 "-f",
                                                                                 "mov"});
    const std::set<std::string> unchecked{"data 2"};
    const VideoTrimRange cut{1, 3};
    const std::string mergeRefusal = "Could not preserve all selected tracks and metadata";
    const struct {
        Mode mode;
        Container container;
        std::optional<VideoTrimRange> trim;
        std::set<std::string> excludedTracks;
        const char* output;
        std::string refusal; // its start; "" when the export completes
        const char* timecode;
    } rows[] = {
        {Mode::passthrough, Container::original, std::nullopt, {}, "whole.mov", "", "01:00:00:00"},
        {Mode::passthrough, Container::mov, cut, {}, "exact.mov", "", "01:00:01:00"},
        {Mode::passthrough, Container::mp4, cut, {}, "copy.mp4", "", "01:00:01:00"},
        {Mode::passthrough,
         Container::mkv,
         cut,
         {},
         "copy.mkv",
         AVFoundationVideoExporter::unrepresentableCopy,
         ""},
        {Mode::h264, Container::mov, cut, {}, "h264.mov", "", "01:00:01:00"},
        {Mode::hevc, Container::mp4, std::nullopt, {}, "hevc.mp4", "", "01:00:00:00"},
        {Mode::h264, Container::mkv, cut, {}, "h264.mkv", mergeRefusal, ""},
        {Mode::passthrough, Container::original, std::nullopt, unchecked, "left-out.mov", "",
         "01:00:00:00"},
        {Mode::passthrough, Container::mp4, cut, unchecked, "left-out.mp4", "", "01:00:01:00"},
        {Mode::passthrough, Container::mkv, cut, unchecked, "left-out.mkv", "", "01:00:01:00"},
        {Mode::h264, Container::mkv, cut, unchecked, "left-out-h264.mkv", "", "01:00:01:00"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.output);
        const fs::path output = folder_ / row.output;
        const std::string failure = exportInto(
            jobFor(source, row.mode, row.container, row.trim, row.excludedTracks), output);
        if (!row.refusal.empty()) {
            EXPECT_TRUE(failure.starts_with(row.refusal)) << failure;
            EXPECT_FALSE(fs::exists(output));
            continue;
        }
        ASSERT_EQ(failure, "");
        const std::vector<VideoMetadataEntry> tracks = VideoMetadata::readTracks(output);
        const bool keptTelemetry =
            std::any_of(tracks.begin(), tracks.end(),
                        [](const VideoMetadataEntry& track) { return track.value == "bin_data"; });
        EXPECT_EQ(keptTelemetry, row.excludedTracks.empty());
        std::string timecode;
        for (const VideoMetadataEntry& tag : VideoMetadata::read(output)) {
            if (tag.scope == "video 1" && platform::asciiLowercased(tag.key) == "timecode") {
                timecode = tag.value;
            }
        }
        EXPECT_EQ(timecode, row.timecode);
    }
}

// A 23.976 fps camera file: picture 96 begins at 4.004 s, which the
// session's clock of 1/600 s rounds down to 4.00333 s, inside picture 95.
// The exact copy and the session's re-encode begin with picture 96, shown
// for a whole frame, and their timecode names it; neither begins with a
// sliver of the picture before.
TEST_F(RealWorldExport, ACutFromAPicturesFirstInstantBeginsWithThatPicture) {
    const fs::path source = testing::cachedFFmpegOutput(
        "camera-23976.mov",
        {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=24000/1001:duration=8", "-c:v", "libx264",
         "-g", "24", "-timecode", "01:00:00:00", "-f", "mov"});
    const DecodedVideo original = testsupport::decodeVideo(source);
    ASSERT_GT(original.pictures.size(), 97U);
    for (const auto& [mode, name] :
         {std::pair{Mode::passthrough, "exact.mov"}, std::pair{Mode::h264, "h264.mov"}}) {
        SCOPED_TRACE(name);
        const fs::path output = folder_ / name;
        ASSERT_EQ(
            exportInto(jobFor(source, mode, Container::mov, VideoTrimRange{4.004, 7.304}), output),
            "");
        const DecodedVideo written = testsupport::decodeVideo(output);
        ASSERT_GE(written.pictures.size(), 2U);
        if (mode == Mode::passthrough) {
            EXPECT_EQ(runStart(original, written), 96);
        } else {
            EXPECT_LE(testsupport::thumbnailDistance(written.pictures[0], original.pictures[96]),
                      48);
        }
        EXPECT_NEAR(written.pictures[1].seconds - written.pictures[0].seconds, 1001 / 24000.0,
                    0.001);
        std::string timecode;
        for (const VideoMetadataEntry& tag : VideoMetadata::read(output)) {
            if (tag.scope == "video 1" && platform::asciiLowercased(tag.key) == "timecode") {
                timecode = tag.value;
            }
        }
        EXPECT_EQ(timecode, "01:00:04:00");
    }
}

// Cuts whose start lies inside a picture, on every route that writes a
// timecode: 29.97 and 59.94 fps drop-frame camera files (a timecode track)
// and a 25 fps Matroska file whose timecode is the file's own tag, as
// FFmpeg's -timecode writes it, and whose first picture starts at 0.023 s.
// The timecode names the picture shown at the output's start: for the exact
// copy and the session's re-encode, the one that holds the start; for a copy
// that keeps its container's cut, the key frame before it (frame 270 at
// 9.01 s, a key frame each 30; frame 250 in Matroska); for the re-encodes
// that leave out a picture begun before the start (from Matroska, into
// Matroska), the next one (frame 315; frame 262 at 10.503 s). The file's
// tag moves on alike.
TEST_F(RealWorldExport, TimecodeNamesThePictureShownWhenTheStartIsInsideOne) {
    const auto camera = [](const char* name, const std::string& rate, const std::string& seconds,
                           const char* gop, const char* timecode, const char* format) {
        const std::string picture = "testsrc2=size=160x120:rate=" + rate + ":duration=" + seconds;
        const std::string sound = "sine=duration=" + seconds;
        return testing::cachedFFmpegOutput(
            name, {"-f",   "lavfi", "-i",        picture,  "-f", "lavfi",         "-i",
                   sound,  "-c:v",  "libx264",   "-g",     gop,  "-sc_threshold", "0",
                   "-c:a", "aac",   "-timecode", timecode, "-f", format});
    };
    const fs::path ntsc =
        camera("camera-2997df.mov", "30000/1001", "12", "30", "01:00:00;00", "mov");
    const fs::path ntsc60 =
        camera("camera-5994df.mp4", "60000/1001", "6", "60", "01:00:00;00", "mp4");
    const fs::path mkv = camera("file-timecode.mkv", "25", "12", "25", "01:00:00:00", "matroska");
    const fs::path pal = camera("camera-25.mov", "25", "4", "25", "01:00:00:00", "mov");
    // Without sound, whose coding delay would start the picture late.
    const fs::path ntscMkv = testing::cachedFFmpegOutput(
        "file-2997df.mkv",
        {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=30000/1001:duration=4", "-c:v", "libx264",
         "-g", "30", "-timecode", "01:00:00;00", "-f", "matroska"});
    struct Route {
        Mode mode;
        Container container;
    };
    const Route copyMov{Mode::passthrough, Container::mov};
    const Route copyMp4{Mode::passthrough, Container::mp4};
    const Route copyMkv{Mode::passthrough, Container::mkv};
    const Route h264Mp4{Mode::h264, Container::mp4};
    const Route h264Mov{Mode::h264, Container::mov};
    const Route h264Mkv{Mode::h264, Container::mkv};
    const Route hevcMov{Mode::hevc, Container::mov};
    const Route hevcMkv{Mode::hevc, Container::mkv};
    const VideoTrimRange ten{10, 15};
    const VideoTrimRange tenAndAHalf{10.5, 15};
    const VideoTrimRange five{5, 6};
    const VideoTrimRange toTwelve{10.5, 12};
    const struct {
        fs::path source;
        Route route;
        VideoTrimRange trim;
        std::set<std::string> excludedTracks;
        const char* output;
        const char* picture; // the picture's timecode; "" for none
        const char* file;    // the file's timecode tag; "" for none
    } rows[] = {
        {ntsc, copyMov, ten, {}, "exact.mov", "01:00:09;29", ""},
        {ntsc, copyMp4, ten, {}, "copy.mp4", "01:00:09;00", ""},
        {ntsc, copyMkv, ten, {}, "copy.mkv", "01:00:09;00", ""},
        {ntsc, copyMov, ten, {"audio 1"}, "merged.mov", "01:00:09;00", ""},
        {ntsc, h264Mp4, tenAndAHalf, {}, "h264.mp4", "01:00:10;14", ""},
        {ntsc, hevcMov, tenAndAHalf, {}, "hevc.mov", "01:00:10;14", ""},
        {ntsc, h264Mkv, tenAndAHalf, {}, "h264.mkv", "01:00:10;15", ""},
        {ntsc60, copyMp4, five, {}, "exact-60.mp4", "01:00:04;59", ""},
        {ntsc60, h264Mov, five, {}, "h264-60.mov", "01:00:04;59", ""},
        {mkv, copyMkv, toTwelve, {}, "file.mkv", "", "01:00:10:00"},
        {mkv, copyMp4, toTwelve, {}, "file.mp4", "01:00:10:00", "01:00:10:00"},
        {mkv, copyMov, toTwelve, {"audio 1"}, "file-merged.mov", "01:00:10:00", "01:00:10:00"},
        {mkv, h264Mp4, toTwelve, {}, "file-h264.mp4", "01:00:10:12", "01:00:10:12"},
        {mkv, hevcMkv, toTwelve, {}, "file-hevc.mkv", "", "01:00:10:12"},
        // A start inside the second picture names it.
        {pal, copyMov, VideoTrimRange{0.05, 3}, {}, "second.mov", "01:00:00:01", ""},
        // Matroska keeps 29.97 fps times in milliseconds: 0.48 s lies 13 ms
        // inside frame 14 (0.467 s), which this route leaves out for frame 15.
        {ntscMkv, h264Mkv, VideoTrimRange{0.480, 3}, {}, "ms.mkv", "", "01:00:00;15"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.output);
        const fs::path output = folder_ / row.output;
        const VideoExportJob job =
            jobFor(row.source, row.route.mode, row.route.container, row.trim, row.excludedTracks);
        ASSERT_EQ(exportInto(job, output), "");
        std::string picture;
        std::string file;
        for (const VideoMetadataEntry& tag : VideoMetadata::read(output)) {
            if (platform::asciiLowercased(tag.key) != "timecode") {
                continue;
            }
            if (tag.scope == "File") {
                file = tag.value;
            } else if (tag.scope == "video 1") {
                picture = tag.value;
            }
        }
        EXPECT_EQ(picture, row.picture);
        EXPECT_EQ(file, row.file);
    }
}

// A Matroska file whose file and picture carry both a "title" and a NAME tag.
// The file's two are two tags: unchecking one leaves the other. A track's
// name and title are one tag: unchecking either leaves out both.
TEST_F(RealWorldExport, TwinTagsGoAsTheSheetShowsThem) {
    const fs::path source = testing::cachedFFmpegOutput(
        "twin-tags.mkv", {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=1", "-c:v",
                          "libx264", "-metadata", "title=Film", "-metadata", "NAME=Other",
                          "-metadata:s:v", "title=Picture", "-metadata:s:v", "NAME=Picture name"});
    const struct {
        const char* excluded;
        const char* output;
        std::vector<std::string> kept; // "scope: key", in letter case ignored
    } rows[] = {
        {"File\ntitle", "file-title.mkv", {"File: name", "video 1: title", "video 1: name"}},
        {"video 1\nname", "track-name.mkv", {"File: title", "File: name"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.output);
        VideoExportJob job = jobFor(source, Mode::passthrough, Container::mkv);
        VideoExportSettings settings = job.settings();
        settings.excludedMetadata = {row.excluded};
        job =
            VideoExportJob(job.id(), job.asset(), job.destinationURL(), job.trimRange(), settings);
        ASSERT_EQ(exportInto(job, folder_ / row.output), "");
        std::vector<std::string> kept;
        for (const VideoMetadataEntry& tag : VideoMetadata::read(folder_ / row.output)) {
            const std::string key = platform::asciiLowercased(tag.key);
            if (key == "title" || key == "name") {
                kept.push_back(tag.scope + ": " + key);
            }
        }
        EXPECT_EQ(kept, row.kept);
    }
}

// MPEG-4 timed text has no place in Matroska: a copy into MKV is refused
// before anything is copied, with the copy's own refusal, and leaves
// nothing; a re-encode converts the cues.
TEST_F(RealWorldExport, TimedTextIntoMatroskaIsRefusedByACopyAndConvertedByAReencode) {
    const fs::path source = testing::sourceWithSrt("movtext.mp4", "mp4");
    EXPECT_EQ(exportInto(jobFor(source, Mode::passthrough, Container::mkv), folder_ / "copy.mkv"),
              AVFoundationVideoExporter::unrepresentableCopy);
    EXPECT_FALSE(fs::exists(folder_ / "copy.mkv"));
    // With a track left out the copy keeps the source's container and the
    // merge writes Matroska: it is refused as soon, with the same words.
    EXPECT_EQ(exportInto(jobFor(testing::sourceWithSrt("movtext2.mp4", "mp4", 2), Mode::passthrough,
                                Container::mkv, std::nullopt, {"subtitle 2"}),
                         folder_ / "fewer.mkv"),
              AVFoundationVideoExporter::unrepresentableCopy);
    EXPECT_TRUE(fs::is_empty(folder_.path()));
    ASSERT_EQ(exportInto(jobFor(source, Mode::h264, Container::mkv), folder_ / "h264.mkv"), "");
    const std::vector<VideoMetadataEntry> tracks = VideoMetadata::readTracks(folder_ / "h264.mkv");
    EXPECT_NE(
        std::find(tracks.begin(), tracks.end(), VideoMetadataEntry{"subtitle 1", "codec", "ass"}),
        tracks.end());
}

} // namespace
} // namespace corvane
