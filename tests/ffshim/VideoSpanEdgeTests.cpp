// The span of files whose index and data disagree or say little: cut short
// after a fast-start index, no announced length, and an exact cut that hides
// most of a group of pictures.

#include "CorvaneKit/ffshim/ffshim_remux.h"
#include "CorvaneKit/ffshim/ffshim_video_span.h"
#include "RemuxFixtures.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <gtest/gtest.h>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace corvane {
namespace {

using testing::ProbedFile;
using testing::ProbedPacket;
using testing::ProbedStream;
using testing::TemporaryFolder;

struct Span {
    int code = -1;
    double start = -1;
    double end = -1;
};

Span spanOf(const std::filesystem::path& file, bool announced) {
    Span span;
    span.code = ffshim_video_span(file.c_str(), announced, nullptr, &span.start, &span.end);
    return span;
}

const ProbedStream& videoOf(const ProbedFile& file) {
    return *std::find_if(file.streams.begin(), file.streams.end(),
                         [](const ProbedStream& stream) { return stream.type == "video"; });
}

// Where the first picture among every packet FFmpeg reads begins and where
// the last ends, relative to the file's start.
std::pair<double, double> picturesHeld(const std::filesystem::path& file) {
    const ProbedFile probed = testing::probe(file);
    double first = std::numeric_limits<double>::infinity();
    double last = -std::numeric_limits<double>::infinity();
    for (const ProbedPacket& packet : videoOf(probed).packets) {
        first = std::min(first, packet.pts);
        last = std::max(last, packet.pts + packet.duration);
    }
    return {first - probed.startTime, last - probed.startTime};
}

// 4 s of 25 fps with a key frame each second, B-frames and sound, its index
// in front: MPEG-4 fast start, and Matroska with its cues before the data.
std::filesystem::path indexInFront(const std::string& extension) {
    std::vector<std::string> arguments{"-f",           "lavfi",
                                       "-i",           "testsrc2=size=320x240:rate=25:duration=4",
                                       "-f",           "lavfi",
                                       "-i",           "sine=duration=4",
                                       "-c:v",         "libx264",
                                       "-bf",          "2",
                                       "-x264-params", "keyint=25:min-keyint=25:scenecut=0",
                                       "-c:a",         "aac"};
    if (extension == "mp4") {
        arguments.insert(arguments.end(), {"-movflags", "+faststart"});
    } else {
        arguments.insert(arguments.end(), {"-reserve_index_space", "4096"});
    }
    return testing::cachedFFmpegOutput("index-in-front." + extension, arguments);
}

// The same cut off halfway through its data, as a download that stopped.
std::filesystem::path cutShort(const std::string& extension) {
    const std::filesystem::path whole = indexInFront(extension);
    const std::filesystem::path path = whole.parent_path() / ("cut-short." + extension);
    testing::publish(path, [&whole](const std::filesystem::path& output) {
        std::vector<char> bytes = testing::readBytes(whole);
        bytes.resize(bytes.size() / 2);
        testing::writeBytes(output, bytes);
        return true;
    });
    return path;
}

// Cut short, the file still announces its whole length, and measuring finds
// the pictures its data holds: the index's last key frame lies past the
// data, so the measure reads the file from its top.
TEST(VideoSpanEdge, AFileCutShortAfterItsIndexMeasuresThePicturesItHolds) {
    for (const std::string extension : {"mp4", "mkv"}) {
        SCOPED_TRACE(extension);
        const std::filesystem::path file = cutShort(extension);
        const auto [first, held] = picturesHeld(file);
        ASSERT_GT(held, 1.0);
        ASSERT_LT(held, 3.5);
        const Span announced = spanOf(file, true);
        ASSERT_EQ(announced.code, 0);
        EXPECT_NEAR(announced.end - announced.start, 4, 0.03);

        const Span measured = spanOf(file, false);
        ASSERT_EQ(measured.code, 0);
        EXPECT_NEAR(measured.start, first, 0.001);
        EXPECT_NEAR(measured.end, held, 0.001);
    }
}

// A file written as to a pipe announces no length for its picture: asked
// for the announced span, the span is measured, as without asking.
TEST(VideoSpanEdge, PicturesWithoutAnAnnouncedLengthAreMeasured) {
    const std::filesystem::path file = testing::keyEveryFiveSecondsWithoutCues();
    const Span measured = spanOf(file, false);
    ASSERT_EQ(measured.code, 0);
    EXPECT_NEAR(measured.end, picturesHeld(file).second, 0.0011);
    EXPECT_NEAR(measured.end - measured.start, 20.0, 0.0011);
    const Span asked = spanOf(file, true);
    ASSERT_EQ(asked.code, 0);
    EXPECT_EQ(asked.start, measured.start);
    EXPECT_EQ(asked.end, measured.end);
}

// 10 s of 25 fps with a key frame every 4 s and three B-frames in a
// pyramid: a picture may be decoded three before it is shown.
std::filesystem::path pyramid() {
    return testing::cachedFFmpegOutput(
        "pyramid.mp4",
        {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=10", "-c:v", "libx264",
         "-x264-params", "keyint=100:min-keyint=100:scenecut=0:bframes=3:b-pyramid=normal"});
}

// An exact cut starting late in a group of pictures writes the pictures
// from its key frame on, the edit list hiding all those before the start:
// the span begins at the picture shown at the start and ends with the last
// shown before the end.
TEST(VideoSpanEdge, AnExactCutDeepInsideAGroupOfPicturesSpansWhatItShows) {
    const struct {
        std::filesystem::path source;
        double start;
        double end;
    } rows[] = {{testing::keyEveryTwoSecondsMp4(), 3.9, 9.0},
                {testing::keyEveryTwoSecondsMp4(), 5.97, 7.5},
                {testing::keyEveryTwoSecondsMp4(), 11.95, 19.3},
                {pyramid(), 3.9, 8.0},
                {pyramid(), 3.85, 7.0},
                {pyramid(), 7.81, 9.5}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.source.filename().string() + " from " + std::to_string(row.start));
        const std::filesystem::path& source = row.source;
        const ProbedFile original = testing::probe(source);
        ASSERT_EQ(original.error, 0);
        const ProbedStream& video = videoOf(original);
        const double V0 = video.packets.front().pts;
        TemporaryFolder folder;
        const std::filesystem::path output = folder / "exact.mp4";
        ASSERT_EQ(ffshim_remux_exact(source.c_str(), output.c_str(), "mp4", true, nullptr, nullptr,
                                     nullptr, nullptr, nullptr, V0 + row.start, V0 + row.end),
                  0);
        // The picture shown at the start, and the end of the last one shown
        // before the end.
        double first = -std::numeric_limits<double>::infinity();
        double last = -std::numeric_limits<double>::infinity();
        for (const ProbedPacket& packet : video.packets) {
            if (packet.pts <= V0 + row.start + 1e-6) {
                first = std::max(first, packet.pts);
            }
            if (packet.pts < V0 + row.end - 1e-6) {
                last = std::max(last, packet.pts + packet.duration);
            }
        }
        const Span span = spanOf(output, false);
        ASSERT_EQ(span.code, 0);
        EXPECT_NEAR(span.start, 0, 0.001);
        EXPECT_NEAR(span.end, last - first, 0.001);
    }
}

} // namespace
} // namespace corvane
