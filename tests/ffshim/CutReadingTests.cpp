#include "CorvaneKit/ffshim/ffshim_remux.h"
#include "CutFixtures.h"
#include "SubtitleFixtures.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <gtest/gtest.h>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace corvane {
namespace {

using testing::ProbedFile;
using testing::ProbedPacket;
using testing::ProbedStream;
using testing::TemporaryFolder;

struct Cut {
    std::string name;
    std::filesystem::path source;
    const char* format;
    bool exact; // the exact route (ffshim_remux_exact), else from the key frame
    double start;
    double end;
    // Picked at random into Matroska, it may lose more at its end than that
    // container allows, and then is refused, from near its ends as from the top.
    bool mayLoseTooMuch = false;
};

struct Written {
    int code = 0;
    double start = 0;
    double end = 0;
};

Written cutNearItsEnds(const Cut& cut, const std::filesystem::path& output) {
    Written written;
    written.code =
        cut.exact
            ? ffshim_remux_exact(cut.source.c_str(), output.c_str(), cut.format, false, nullptr,
                                 nullptr, nullptr, &written.start, &written.end, cut.start, cut.end)
            : ffshim_remux_trim(cut.source.c_str(), output.c_str(), cut.format, false, false,
                                nullptr, &written.start, &written.end, cut.start, cut.end);
    return written;
}

Written cutFromTheTop(const Cut& cut, const std::filesystem::path& output) {
    Written written;
    written.code = ffshim_remux_from_top(cut.source.c_str(), output.c_str(), cut.format, cut.exact,
                                         &written.start, &written.end, cut.start, cut.end);
    return written;
}

bool sameTime(double a, double b) {
    return (std::isnan(a) && std::isnan(b)) || std::abs(a - b) <= 1e-9;
}

void expectSamePackets(const ProbedFile& mine, const ProbedFile& theirs) {
    ASSERT_EQ(mine.streams.size(), theirs.streams.size());
    for (std::size_t index = 0; index < mine.streams.size(); ++index) {
        SCOPED_TRACE("stream " + std::to_string(index));
        const auto& a = mine.streams[index].packets;
        const auto& b = theirs.streams[index].packets;
        ASSERT_EQ(a.size(), b.size());
        for (std::size_t at = 0; at < a.size(); ++at) {
            SCOPED_TRACE("packet " + std::to_string(at));
            EXPECT_TRUE(sameTime(a[at].pts, b[at].pts)) << a[at].pts << " " << b[at].pts;
            EXPECT_TRUE(sameTime(a[at].dts, b[at].dts)) << a[at].dts << " " << b[at].dts;
            EXPECT_TRUE(sameTime(a[at].duration, b[at].duration));
            EXPECT_EQ(a[at].key, b[at].key);
        }
    }
}

const ProbedStream& pictureOf(const ProbedFile& file) {
    return *std::find_if(file.streams.begin(), file.streams.end(),
                         [](const ProbedStream& s) { return s.type == "video"; });
}

// The source's pictures a cut from its key frame at `cut` to `end` shows
// (absolute seconds): QuickTime and MPEG-4 every one presented in between;
// Matroska those before the first one, in decoding order, presented at or
// after the end.
long picturesShown(const ProbedStream& source, double cut, double end, bool canHide) {
    long shown = 0;
    bool reached = false;
    for (const ProbedPacket& packet : source.packets) {
        reached = reached || (packet.key && std::abs(packet.pts - cut) < 1e-6);
        if (!reached) {
            continue;
        }
        if (packet.pts >= end - 1e-9 && !canHide) {
            break;
        }
        shown += packet.pts >= cut - 1e-9 && packet.pts < end - 1e-9 ? 1 : 0;
    }
    return shown;
}

// Where the source's moving picture ends, from its top, in seconds from its
// start.
double pictureEnd(const std::filesystem::path& source) {
    const ProbedFile file = testing::probe(source);
    double end = 0;
    for (const ProbedPacket& packet : pictureOf(file).packets) {
        end = std::max(end, packet.pts + packet.duration - file.startTime);
    }
    return end;
}

// A handful of cuts at pseudo-random places of each source of the table,
// from its key frame and exact (where the container takes an exact cut), so
// that what the table checks does not hang on the places picked by hand.
std::vector<Cut> seededCuts(const std::vector<Cut>& table, std::uint32_t seed) {
    constexpr int perSource = 3;
    std::mt19937 random(seed);
    std::vector<Cut> cuts;
    std::set<std::pair<std::string, std::string>> seen;
    for (const Cut& row : table) {
        if (!seen.insert({row.source.string(), row.format}).second) {
            continue;
        }
        const double length = pictureEnd(row.source);
        std::uniform_real_distribution<double> startAt(0.0, length * 0.8);
        for (int count = 0; count < perSource; ++count) {
            const double start = std::round(startAt(random) * 1000) / 1000;
            std::uniform_real_distribution<double> endAt(start + 0.5, length);
            const double end = std::round(endAt(random) * 1000) / 1000;
            const std::string place = " at " + std::to_string(start) + "-" + std::to_string(end) +
                                      " (seed " + std::to_string(seed) + ")";
            cuts.push_back({row.name + place, row.source, row.format, false, start, end,
                            row.format == std::string("matroska")});
            if (row.format != std::string("matroska")) {
                cuts.push_back(
                    {row.name + ", exact" + place, row.source, row.format, true, start, end});
            }
        }
    }
    return cuts;
}

// Every cut of an awkward source read from near its ends writes the packets
// reading it from its top does, and a cut from a key frame shows every
// picture the source shows up to the end.
TEST(CutReading, NearItsEndsCopiesWhatReadingFromTheTopDoes) {
    using namespace testing;
    std::vector<Cut> cuts = {
        {"late first picture, exact", lateFirstPicture("mp4"), "mp4", true, 2.5, 8.0},
        {"late first picture", lateFirstPicture("mp4"), "mp4", false, 2.5, 8.0},
        {"late first picture, later start", lateFirstPicture("mp4"), "mp4", false, 4.2, 8.0},
        {"late first picture in QuickTime, exact", lateFirstPicture("mov"), "mov", true, 2.5, 8.0},
        {"late first picture in Matroska", lateFirstPicture("mkv"), "matroska", false, 2.5, 8.0},
        {"late first picture in Matroska, exact", lateFirstPicture("mkv"), "mp4", true, 2.5, 8.0},
        {"late sound", lateSound(), "mp4", false, 4.2, 8.0},
        {"late sound, exact", lateSound(), "mp4", true, 3.5, 8.0},
        {"slow reordered", slowReordered(), "mp4", false, 30.0, 44.5},
        {"slow reordered, exact", slowReordered(), "mp4", true, 30.5, 44.5},
        {"slow reordered Matroska", slowReorderedMkv(), "matroska", false, 30.0, 47.5},
        {"12 s groups", longGroupsOfPictures("mp4"), "mp4", false, 20.0, 30.0},
        {"12 s groups, exact", longGroupsOfPictures("mp4"), "mp4", true, 20.0, 30.0},
        {"12 s groups in Matroska", longGroupsOfPictures("mkv"), "matroska", false, 20.0, 30.0},
        {"open-GOP HEVC in Matroska", openGopHevc("mkv"), "matroska", false, 5.3, 9.1},
        {"open-GOP HEVC", openGopHevc("mp4"), "mp4", false, 5.3, 9.1},
        {"open-GOP HEVC, exact", openGopHevc("mp4"), "mp4", true, 5.3, 9.1},
        {"variable frame rate", variableFrameRate(), "mp4", false, 6.3, 11.7},
        {"variable frame rate, exact", variableFrameRate(), "mp4", true, 6.3, 11.7},
        {"sound in 2 s chunks", soundInTwoSecondChunks(), "mp4", false, 7.5, 13.3},
        {"sound in 2 s chunks, exact", soundInTwoSecondChunks(), "mp4", true, 7.5, 13.3},
        {"fragmented", fragmentPerKeyFrame(), "mp4", false, 7.5, 13.3},
        {"fragmented, exact", fragmentPerKeyFrame(), "mp4", true, 7.5, 13.3},
        {"sound tracks and subtitles", soundTracksAndSubtitles("mkv"), "matroska", false, 7.5,
         12.5},
        {"sound tracks and subtitles, exact", soundTracksAndSubtitles("mp4"), "mp4", true, 7.5,
         12.5},
        {"cues at the front", cuesAtTheFront(), "matroska", false, 7.5, 18.3},
        {"cues at the end", keyEveryFiveSecondsMkv(), "matroska", false, 7.5, 18.3},
        {"no cues", keyEveryFiveSecondsWithoutCues(), "matroska", false, 7.5, 18.3},
        {"end in a still stretch", stillStretches(), "mp4", false, 3.0, 10.0},
        {"end in a still stretch, exact", stillStretches(), "mp4", true, 3.0, 10.0},
        {"start in a still stretch, exact", stillStretches(), "mp4", true, 8.0, 14.0},
        {"both ends in still stretches in Matroska", stillStretches(), "matroska", false, 13.0,
         25.0},
        {"pictures seconds apart", picturesSecondsApart(), "mp4", false, 20.0, 35.0},
        {"pictures seconds apart, exact", picturesSecondsApart(), "mp4", true, 20.3, 35.0},
        {"pictures seconds apart in QuickTime", picturesSecondsApart(), "mov", false, 20.0, 35.0},
        {"pictures seconds apart in Matroska", picturesSecondsApart(), "matroska", false, 20.0,
         35.0},
        {"HEVC with a gap in Matroska", hevcWithGap(), "matroska", false, 2.0, 14.5},
        {"HEVC with a gap, exact", hevcWithGap(), "mp4", true, 2.5, 11.0},
        // The pictures right after the seek carry no decoding time, the
        // second shown 9 s after the first: a cut that took it as decoded
        // then stopped reading before the pictures shown at its start.
        {"deep pyramid in Matroska", deepPyramidMkv(), "mp4", false, 14.5, 15.5},
        {"deep pyramid in Matroska, exact", deepPyramidMkv(), "mp4", true, 14.5, 15.5},
        {"deep pyramid in Matroska with 24-picture groups, exact", deepPyramidLongGroupsMkv(),
         "mp4", true, 26.5, 27.5},
        // Into Matroska, ending where nothing decoded after the end is shown
        // before it.
        {"deep pyramid Matroska", deepPyramidMkv(), "matroska", false, 14.5, 21.5},
    };
    const std::vector<Cut> seeded = seededCuts(cuts, 63);
    cuts.insert(cuts.end(), seeded.begin(), seeded.end());
    for (const Cut& cut : cuts) {
        SCOPED_TRACE(cut.name);
        TemporaryFolder folder;
        const std::string extension =
            std::string(".") + (cut.format == std::string("matroska") ? "mkv" : cut.format);
        const auto near = folder / ("near" + extension);
        const auto top = folder / ("top" + extension);
        const Written nearly = cutNearItsEnds(cut, near);
        const Written fully = cutFromTheTop(cut, top);
        if (cut.mayLoseTooMuch && nearly.code == FFSHIM_END_NOT_STORABLE) {
            EXPECT_EQ(fully.code, FFSHIM_END_NOT_STORABLE);
            continue;
        }
        ASSERT_EQ(nearly.code, 0);
        ASSERT_EQ(fully.code, 0);
        EXPECT_NEAR(nearly.start, fully.start, 1e-9);
        EXPECT_NEAR(nearly.end, fully.end, 1e-9);
        const ProbedFile written = testing::probe(near);
        ASSERT_EQ(written.error, 0);
        expectSamePackets(written, testing::probe(top));
        if (cut.exact) {
            continue;
        }
        const ProbedFile source = testing::probe(cut.source);
        const double S = source.startTime;
        const ProbedStream& picture = pictureOf(written);
        const double from = written.startTime;
        const double to = from + nearly.end - nearly.start;
        const auto shown = std::count_if(
            picture.packets.begin(), picture.packets.end(), [&](const ProbedPacket& packet) {
                return packet.pts >= from - 1e-6 && packet.pts < to - 1e-6;
            });
        EXPECT_EQ(shown, picturesShown(pictureOf(source), nearly.start + S, cut.end + S,
                                       cut.format != std::string("matroska")));
    }
}

} // namespace
} // namespace corvane

namespace corvane {
namespace {

// A cut whose end lies in a still stretch lasts until that end, the picture
// held there with it, also when the file ends within the margin read past
// it; an exact cut whose start lies in one starts at the start itself and
// shows the held picture from its first instant. The written picture lasts
// what the cut reports (a recording without sound has nothing else to make
// it last), and nothing the copy keeps to decode from, hidden past the end
// of an exact cut, is presented after that end.
TEST(CutReading, AStillStretchHoldsItsPictureToTheCutsEnds) {
    const std::filesystem::path stills = testing::stillStretches();
    const std::filesystem::path silent = testing::stillStretchesWithoutSound();
    const struct {
        const char* name;
        std::filesystem::path source;
        const char* format;
        bool exact;
        double start;
        double end;
        double copiedStart; // from the key frame, or the start itself
    } rows[] = {
        {"end in a still", stills, "mp4", false, 3.0, 10.0, 2.0},
        {"end in a still, exact", stills, "mp4", true, 3.0, 10.0, 3.0},
        {"end in a still in Matroska", stills, "matroska", false, 3.0, 10.0, 2.0},
        {"start in a still, exact", stills, "mp4", true, 8.0, 14.0, 8.0},
        {"both ends in stills, exact", stills, "mov", true, 8.0, 25.0, 8.0},
        {"end in a still, no sound", silent, "mp4", false, 1.0, 5.0, 0.0},
        {"end in a still, no sound, in Matroska", silent, "matroska", false, 1.0, 5.0, 0.0},
        {"end in a still, no sound, exact", silent, "mp4", true, 1.0, 5.0, 1.0},
        {"end in a still near the file's end", silent, "mp4", false, 9.0, 11.0, 8.0333},
        {"end in a still near the file's end, in Matroska", silent, "matroska", false, 9.0, 11.0,
         8.0333},
        {"end in a still near the file's end, exact", silent, "mp4", true, 9.0, 11.0, 9.0},
        // The key frame shown at 14 s is decoded before pictures shown
        // before the gap: it is kept, hidden.
        {"end in a gap, HEVC, exact", testing::hevcWithGap(), "mp4", true, 2.5, 11.0, 2.48},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TemporaryFolder folder;
        const Cut cut{row.name, row.source, row.format, row.exact, row.start, row.end};
        const auto output = folder / (std::string("cut.") +
                                      (row.format == std::string("matroska") ? "mkv" : row.format));
        const Written written = cutNearItsEnds(cut, output);
        ASSERT_EQ(written.code, 0);
        EXPECT_NEAR(written.start, row.copiedStart, 1e-3);
        EXPECT_NEAR(written.end, row.end, 1e-3);
        // The file's length, which the muxers take from where the packets
        // they were given end, hidden pictures too (the edit list's end);
        // the sound kept ends within one of its own frames of the cut's end.
        constexpr double soundFrame = 0.0214;
        EXPECT_NEAR(testing::readMediaFile(output).duration, written.end - written.start,
                    soundFrame);
        if (!row.exact) {
            continue;
        }
        // The picture shown at the start is presented at output time 0.
        const ProbedFile file = testing::probe(output);
        ASSERT_EQ(file.error, 0);
        const ProbedStream& picture = pictureOf(file);
        EXPECT_TRUE(std::any_of(picture.packets.begin(), picture.packets.end(),
                                [&](const ProbedPacket& packet) {
                                    return std::abs(packet.pts - file.startTime) < 1e-6;
                                }));
    }
}

// An exact cut begins with the picture shown at its start; with two moving
// pictures, with the one of them that began earlier, so that neither starts
// with a sliver of the picture before.
TEST(CutReading, AnExactCutBeginsWithTheEarliestPictureShownAtItsStart) {
    const struct {
        double start;
        double copiedStart; // the 4-a-second picture's, or the 10-a-second's
    } rows[] = {{0.3, 0.25}, {0.55, 0.5}, {0.8, 0.75}, {1.05, 1.0}, {1.5, 1.5}};
    for (const char* extension : {"mp4", "mkv"}) {
        for (const auto& row : rows) {
            SCOPED_TRACE(std::string(extension) + " from " + std::to_string(row.start));
            TemporaryFolder folder;
            const Cut cut{"two rates", testing::twoPictureRates(extension), "mp4", true, row.start,
                          2.5};
            const Written written = cutNearItsEnds(cut, folder / "cut.mp4");
            ASSERT_EQ(written.code, 0);
            EXPECT_NEAR(written.start, row.copiedStart, 1e-3);
        }
    }
}

} // namespace
} // namespace corvane
