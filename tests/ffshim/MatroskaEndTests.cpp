// Where a lossless cut into Matroska ends. That container cannot hide a
// decoded picture, so the copy ends before the first picture shown at or
// after the end, in decoding order, and loses the B-frames decoded after it:
// a few of ordinary H.264 and HEVC, which it may; more (a deep pyramid,
// pictures seconds apart), and the cut is refused.

#include "CorvaneKit/ffshim/ffshim_remux.h"
#include "CutFixtures.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

namespace corvane {
namespace {

using testing::ProbedFile;
using testing::ProbedPacket;
using testing::ProbedStream;
using testing::TemporaryFolder;

constexpr double tick = 0.0011; // Matroska keeps milliseconds

struct Written {
    int code = 0;
    double start = 0;
    double end = 0;
};

// The cut into Matroska, read from near its ends or from the file's top.
Written cutIntoMatroska(const std::filesystem::path& source, const std::filesystem::path& output,
                        double start, double end, bool fromTop) {
    Written written;
    written.code = fromTop
                       ? ffshim_remux_from_top(source.c_str(), output.c_str(), "matroska", false,
                                               &written.start, &written.end, start, end)
                       : ffshim_remux_trim(source.c_str(), output.c_str(), "matroska", false, false,
                                           nullptr, &written.start, &written.end, start, end);
    return written;
}

const ProbedStream& pictureOf(const ProbedFile& file) {
    return *std::find_if(file.streams.begin(), file.streams.end(),
                         [](const ProbedStream& s) { return s.type == "video"; });
}

long picturesIn(const ProbedStream& picture, double from, double to) {
    return static_cast<long>(std::count_if(
        picture.packets.begin(), picture.packets.end(), [&](const ProbedPacket& packet) {
            return packet.pts >= from - 1e-6 && packet.pts < to - 1e-6;
        }));
}

// What a written cut lost at its end: the source's pictures shown from the
// copy's key frame to the end asked for that the copy does not show, and
// how much sooner than asked it ends.
struct Lost {
    long pictures = 0;
    double seconds = 0;
};

Lost lostAtTheEnd(const ProbedFile& source, const std::filesystem::path& output,
                  const Written& written, double end) {
    const ProbedFile copy = testing::probe(output);
    const double S = source.startTime;
    const long shown =
        picturesIn(pictureOf(copy), copy.startTime, copy.startTime + written.end - written.start);
    return {picturesIn(pictureOf(source), written.start + S, end + S) - shown, end - written.end};
}

// Cuts whose end would lose pictures the source shows well before it are
// refused, reading from near their ends as from the top, and leave no file;
// a cut of the same files ending where nothing decoded after the end is
// shown before it loses nothing.
TEST(MatroskaEnd, ACutThatWouldLoseMoreThanAFewBFramesIsRefused) {
    using namespace testing;
    const struct {
        const char* name;
        std::filesystem::path source;
        double start;
        double end;
        bool refused;
    } rows[] = {
        // The key frame at 12 s, then the one shown at 21 s: 13-15 s lost.
        {"deep pyramid, inside a group", deepPyramidMkv(), 14.5, 15.5, true},
        {"deep pyramid, its first group", deepPyramidMkv(), 1.715, 4.552, true},
        {"deep pyramid from MPEG-4", deepPyramid(), 0.746, 3.02, true},
        {"deep pyramid from MPEG-4, long", deepPyramid(), 26.0, 44.0, true},
        // One picture, shown for a second.
        {"one picture a second", slowReorderedMkv(), 30.0, 44.5, true},
        // Three pictures of 40 ms, the last shown until the gap ends at 14 s.
        {"ending in a gap", hevcWithGap(), 2.0, 11.0, true},
        {"deep pyramid, after a group", deepPyramidMkv(), 14.5, 21.5, false},
        {"deep pyramid from MPEG-4, after a group", deepPyramid(), 26.0, 33.5, false},
    };
    for (const auto& row : rows) {
        for (const bool fromTop : {false, true}) {
            SCOPED_TRACE(std::string(row.name) + (fromTop ? ", from the top" : ""));
            TemporaryFolder folder;
            const auto output = folder / "cut.mkv";
            const Written written =
                cutIntoMatroska(row.source, output, row.start, row.end, fromTop);
            if (row.refused) {
                EXPECT_EQ(written.code, FFSHIM_END_NOT_STORABLE);
                EXPECT_FALSE(std::filesystem::exists(output));
                continue;
            }
            ASSERT_EQ(written.code, 0);
            const Lost lost = lostAtTheEnd(testing::probe(row.source), output, written, row.end);
            EXPECT_EQ(lost.pictures, 0);
            EXPECT_LE(lost.seconds, tick);
        }
    }
}

// Ordinary files with B-frames, 25 to 60 pictures a second, H.264 and HEVC
// (four B-frames in a row), cut into Matroska at many places: every cut is
// written, and loses at most four pictures, 0.2 s at most, at its end.
TEST(MatroskaEnd, OrdinaryBFramesAreCutAnywhereLosingAFewPicturesAtMost) {
    using namespace testing;
    const std::filesystem::path sources[] = {pictureForCuts(), keyEveryFiveSecondsMkv(),
                                             openGopHevc("mkv"), hevcFourBFrames(), sixtyASecond()};
    constexpr int cutsPerSource = 24;
    std::mt19937 random(25);
    long mostLost = 0;
    for (const std::filesystem::path& source : sources) {
        const ProbedFile original = testing::probe(source);
        ASSERT_EQ(original.error, 0);
        const auto& packets = pictureOf(original).packets;
        const double length =
            std::max_element(packets.begin(), packets.end(),
                             [](const auto& a, const auto& b) { return a.pts < b.pts; })
                ->pts -
            original.startTime;
        std::uniform_real_distribution<double> startAt(0.0, length - 1.0);
        for (int count = 0; count < cutsPerSource; ++count) {
            const double start = std::round(startAt(random) * 1000) / 1000;
            std::uniform_real_distribution<double> endAt(start + 0.2, length);
            const double end = std::round(endAt(random) * 1000) / 1000;
            SCOPED_TRACE(source.filename().string() + " from " + std::to_string(start) + " to " +
                         std::to_string(end));
            TemporaryFolder folder;
            const auto output = folder / "cut.mkv";
            const Written written = cutIntoMatroska(source, output, start, end, false);
            ASSERT_EQ(written.code, 0);
            const Lost lost = lostAtTheEnd(original, output, written, end);
            EXPECT_LE(lost.pictures, FFSHIM_END_PICTURES_LOST_ALLOWED);
            EXPECT_LE(lost.seconds, FFSHIM_END_SECONDS_LOST_ALLOWED + tick);
            mostLost = std::max(mostLost, lost.pictures);
        }
    }
    // The cuts reach the bound: some end just before a picture that four
    // B-frames shown before the end need.
    EXPECT_EQ(mostLost, FFSHIM_END_PICTURES_LOST_ALLOWED);
}

} // namespace
} // namespace corvane
