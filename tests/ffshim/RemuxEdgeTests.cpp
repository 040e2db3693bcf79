// Cuts at the edges of what the planning decides: an end on a key frame, an
// index that sends the reading past the cut, and how much of a file a cut
// near its ends reads.

#include "CorvaneKit/ffshim/ffshim_remux.h"
#include "RealWorldFixtures.h"
#include "RemuxFixtures.h"
#include "tests/support/ProcessReads.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>

namespace corvane {
namespace {

using testing::ProbedFile;
using testing::ProbedPacket;
using testing::ProbedStream;
using testing::TemporaryFolder;

struct Copied {
    int code = 0;
    double start = 0;
    double end = 0;
};

Copied cut(const std::filesystem::path& input, const std::filesystem::path& output,
           const char* format, double start, double end) {
    Copied copied;
    copied.code = ffshim_remux_trim(input.c_str(), output.c_str(), format, false, false, nullptr,
                                    &copied.start, &copied.end, start, end);
    return copied;
}

const ProbedStream& videoOf(const ProbedFile& file) {
    return *std::find_if(file.streams.begin(), file.streams.end(),
                         [](const ProbedStream& stream) { return stream.type == "video"; });
}

// The presentation times of the pictures a file shows from `from` on, in
// order, made relative to `from`.
std::vector<double> shownFrom(const ProbedStream& video, double from, double to) {
    std::vector<double> times;
    for (const ProbedPacket& packet : video.packets) {
        if (packet.pts >= from - 1e-6 && packet.pts < to - 1e-6) {
            times.push_back(packet.pts - from);
        }
    }
    std::sort(times.begin(), times.end());
    return times;
}

void expectSamePictures(const std::vector<double>& mine, const std::vector<double>& theirs) {
    ASSERT_EQ(mine.size(), theirs.size());
    for (std::size_t at = 0; at < mine.size(); ++at) {
        EXPECT_NEAR(mine[at], theirs[at], 0.0011) << at;
    }
}

// A cut that ends exactly on a key frame ends with the picture shown right
// before it, in each container and whether the file is read near the cut
// or from the top; the key frame itself is never shown.
TEST(RemuxEdge, ACutEndingOnAKeyFrameKeepsThePictureShownBeforeIt) {
    const struct {
        std::filesystem::path source;
        const char* format;
        const char* extension;
        double start;
        double end; // a key frame
        double keyAtStart;
    } rows[] = {
        {testing::keyEveryTwoSecondsMp4(), "mp4", "mp4", 3.3, 10.0, 2.0},
        {testing::keyEveryTwoSecondsMp4(), "mov", "mov", 6.0, 8.0, 6.0},
        {testing::keyEveryTwoSeconds(), "matroska", "mkv", 12.3, 16.0, 12.0},
        {testing::keyEveryFiveSecondsMkv(), "matroska", "mkv", 7.5, 15.0, 5.0},
        {testing::keyEveryFiveSecondsMkv(), "mp4", "mp4", 11.0, 15.0, 10.0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.source.filename().string() + " into " + row.format + " to " +
                     std::to_string(row.end));
        TemporaryFolder folder;
        const ProbedFile original = testing::probe(row.source);
        ASSERT_EQ(original.error, 0);
        const ProbedStream& sourceVideo = videoOf(original);
        const double V0 = sourceVideo.packets.front().pts;
        const double S = original.startTime;
        const bool keyAtEnd =
            std::any_of(sourceVideo.packets.begin(), sourceVideo.packets.end(),
                        [&](const ProbedPacket& packet) {
                            return packet.key && std::abs(packet.pts - (V0 + row.end)) < 1e-6;
                        });
        ASSERT_TRUE(keyAtEnd);
        const std::filesystem::path output = folder / (std::string("cut.") + row.extension);
        const Copied copied =
            cut(row.source, output, row.format, V0 + row.start - S, V0 + row.end - S);
        ASSERT_EQ(copied.code, 0);
        EXPECT_NEAR(copied.start, V0 + row.keyAtStart - S, 1e-6);
        EXPECT_NEAR(copied.end, V0 + row.end - S, 1e-6);

        const ProbedFile written = testing::probe(output);
        ASSERT_EQ(written.error, 0);
        const double length = row.end - row.keyAtStart;
        expectSamePictures(
            shownFrom(videoOf(written), written.startTime, written.startTime + length),
            shownFrom(sourceVideo, V0 + row.keyAtStart, V0 + row.end));
        // Nothing the copy shows lies at or after the end.
        for (const ProbedPacket& packet : videoOf(written).packets) {
            if (packet.duration > 0) {
                EXPECT_LT(packet.pts, written.startTime + length - 1e-6);
            }
        }
        EXPECT_EQ(testing::decodeErrors(output), std::optional<std::string>(""));
    }
}

// The key frame Matroska file with the cue of its key frame at 10 s moved
// to say 6 s: a seek to between 6 s and 10 s lands on the 10 s key frame.
std::filesystem::path misleadingCues() {
    return testing::rewrittenCopy(
        testing::keyEveryFiveSecondsMkv(), "gop5-misleading-cues.mkv", [](std::vector<char>& data) {
            using namespace testing::ebml;
            const std::vector<Element> top = children(data, 0, data.size());
            const Element* segment = child(top, segmentID);
            if (segment == nullptr) {
                return false;
            }
            const std::vector<Element> parts = children(data, segment->body(), segment->end());
            const Element* cues = child(parts, 0x1C53BB6B);
            if (cues == nullptr) {
                return false;
            }
            for (const Element& point : children(data, cues->body(), cues->end())) {
                const std::vector<Element> fields = children(data, point.body(), point.end());
                const Element* time = child(fields, 0xB3);
                // In milliseconds, after the sound's priming.
                const std::uint64_t value = time != nullptr ? unsignedValue(data, *time) : 0;
                if (value >= 10000 && value < 10100) {
                    writeUnsigned(data, time->body(), time->size, value - 4000);
                    return true;
                }
            }
            return false;
        });
}

// Cues that send the reading past the cut's key frame: the cut is planned
// again from the top of the file, and copies what a twin without cues
// copies.
TEST(RemuxEdge, AnIndexThatSendsTheReadingPastTheKeyFrameFallsBackToTheTop) {
    const ProbedFile original = testing::probe(misleadingCues());
    ASSERT_EQ(original.error, 0);
    const double S = original.startTime;
    const double V0 = videoOf(original).packets.front().pts;
    for (const auto& [start, end] : {std::pair{9.0, 12.0}, std::pair{8.2, 17.0}}) {
        SCOPED_TRACE("from " + std::to_string(start));
        TemporaryFolder folder;
        const Copied copied =
            cut(misleadingCues(), folder / "cut.mkv", "matroska", V0 + start - S, V0 + end - S);
        ASSERT_EQ(copied.code, 0);
        const Copied twin = cut(testing::keyEveryFiveSecondsWithoutCues(), folder / "twin.mkv",
                                "matroska", V0 + start - S, V0 + end - S);
        ASSERT_EQ(twin.code, 0);
        EXPECT_NEAR(copied.start, V0 + 5.0 - S, 1e-6);
        EXPECT_NEAR(copied.start, twin.start, 1e-6);
        EXPECT_NEAR(copied.end, twin.end, 1e-6);
        const ProbedFile written = testing::probe(folder / "cut.mkv");
        const ProbedFile reference = testing::probe(folder / "twin.mkv");
        ASSERT_EQ(written.streams.size(), reference.streams.size());
        for (std::size_t index = 0; index < written.streams.size(); ++index) {
            const auto& mine = written.streams[index].packets;
            const auto& theirs = reference.streams[index].packets;
            ASSERT_EQ(mine.size(), theirs.size());
            for (std::size_t at = 0; at < mine.size(); ++at) {
                EXPECT_NEAR(mine[at].pts, theirs[at].pts, 1e-9);
                EXPECT_EQ(mine[at].key, theirs[at].key);
            }
        }
    }
}

// Bytes this process has read so far (/proc/self/io).
// 40 s of 25 fps at a high rate, a key frame each second, in Matroska with
// cues.
std::filesystem::path fortySecondsMkv() {
    return testing::cachedFFmpegOutput("span-40s.mkv",
                                       {"-f",           "lavfi",
                                        "-i",           "testsrc2=size=320x240:rate=25:duration=40",
                                        "-f",           "lavfi",
                                        "-i",           "sine=duration=40",
                                        "-c:v",         "libx264",
                                        "-preset",      "ultrafast",
                                        "-b:v",         "3M",
                                        "-bf",          "2",
                                        "-x264-params", "keyint=25:min-keyint=25:scenecut=0",
                                        "-c:a",         "aac"});
}

// A Matroska cut is planned from the data near its two ends and copied from
// a key frame its cues place shortly before it: it reads what it copies and
// a few seconds around each end, never the file from its top.
TEST(RemuxEdge, AMatroskaCutReadsABoundedShareOfTheFile) {
    const std::filesystem::path source = fortySecondsMkv();
    const double size = static_cast<double>(std::filesystem::file_size(source));
    const struct {
        double start;
        double end;
    } rows[] = {{30.5, 31.5}, {12.5, 34.5}, {24.2, 38.0}};
    for (const auto& row : rows) {
        SCOPED_TRACE("from " + std::to_string(row.start) + " to " + std::to_string(row.end));
        TemporaryFolder folder;
        const long long before = testsupport::bytesReadSoFar();
        const Copied copied = cut(source, folder / "cut.mkv", "matroska", row.start, row.end);
        const double read = static_cast<double>(testsupport::bytesReadSoFar() - before);
        ASSERT_EQ(copied.code, 0);
        // What the copy holds and 20 s of the file besides, where reading
        // either pass from the top, or the first pass on through the middle,
        // reads 26 s and more besides.
        const double bound = size * ((row.end - row.start) + 20.0) / 40.0;
        EXPECT_LT(read, bound) << read / size;
    }
}

} // namespace
} // namespace corvane
