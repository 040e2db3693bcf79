// Chapters carried into a cut: those that only touch the window's edge stay
// out, the rest are clipped to it, and times count from the source's start
// time, which need not be 0.

#include "CorvaneKit/ffshim/ffshim_metadata.h"
#include "CorvaneKit/ffshim/ffshim_remux.h"
#include "RemuxFixtures.h"

#include <cmath>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace corvane {
namespace {

using testing::TemporaryFolder;

// 4 s of 25 fps with a key frame each second, starting at 10 s, with
// chapters "One" from 10 to 12 s and "Two" from 12 to 14 s.
std::filesystem::path lateChapters() {
    const auto chapters = testing::cachedText(
        "chapters-from-10s.txt", ";FFMETADATA1\n"
                                 "[CHAPTER]\nTIMEBASE=1/1000\nSTART=10000\nEND=12000\ntitle=One\n"
                                 "[CHAPTER]\nTIMEBASE=1/1000\nSTART=12000\nEND=14000\ntitle=Two\n");
    return testing::cachedFFmpegOutput(
        "late-chapters.mkv",
        {"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25:duration=4", "-i", chapters.string(),
         "-map", "0", "-map_chapters", "1", "-c:v", "libx264", "-x264-params",
         "keyint=25:min-keyint=25:scenecut=0", "-output_ts_offset", "10"});
}

struct Chapter {
    std::string title;
    double start;
    double end;
};

std::vector<Chapter> chaptersOf(const std::filesystem::path& file) {
    const testing::ProbedFile probed = testing::probe(file);
    EXPECT_EQ(probed.error, 0);
    std::vector<Chapter> chapters;
    for (const testing::ProbedChapter& chapter : probed.chapters) {
        const auto title = chapter.tags.find("title");
        chapters.push_back({title == chapter.tags.end() ? "" : title->second,
                            chapter.start - probed.startTime, chapter.end - probed.startTime});
    }
    return chapters;
}

void expectChapters(const std::vector<Chapter>& written, const std::vector<Chapter>& expected) {
    ASSERT_EQ(written.size(), expected.size());
    for (std::size_t index = 0; index < written.size(); ++index) {
        SCOPED_TRACE(index);
        EXPECT_EQ(written[index].title, expected[index].title);
        EXPECT_NEAR(written[index].start, expected[index].start, 0.0011);
        EXPECT_NEAR(written[index].end, expected[index].end, 0.0011);
    }
}

// A window the caller names: the metadata merge over a plain cut, and the
// exact copy carrying the chapters itself. Times from the source's start.
TEST(ChapterWindow, AChapterTouchingTheWindowsEdgeStaysOut) {
    const std::filesystem::path source = lateChapters();
    const struct {
        double start;
        double end;
        std::vector<Chapter> expected;
    } rows[] = {
        {2.0, 3.5, {{"Two", 0, 1.5}}},
        {0.5, 2.0, {{"One", 0, 1.5}}},
        {1.0, 3.0, {{"One", 0, 1}, {"Two", 1, 2}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE("window " + std::to_string(row.start) + " to " + std::to_string(row.end));
        TemporaryFolder folder;
        const std::filesystem::path plain = folder / "plain.mkv";
        ASSERT_EQ(ffshim_remux_trim(source.c_str(), plain.c_str(), "matroska", false, false,
                                    nullptr, nullptr, nullptr, row.start, row.end),
                  0);
        const std::filesystem::path merged = folder / "merged.mkv";
        ASSERT_EQ(ffshim_merge_metadata(source.c_str(), plain.c_str(), merged.c_str(), {}, {}, true,
                                        nullptr, row.start, row.end, row.start, row.end),
                  0);
        {
            SCOPED_TRACE("merge");
            expectChapters(chaptersOf(merged), row.expected);
        }

        ffshim_carried_metadata carried;
        carried.hasWindow = true;
        carried.windowStart = row.start;
        carried.windowEnd = row.end;
        const std::filesystem::path exact = folder / "exact.mp4";
        ASSERT_EQ(ffshim_remux_exact(source.c_str(), exact.c_str(), "mp4", true, nullptr, nullptr,
                                     nullptr, nullptr, nullptr, row.start, row.end, &carried),
                  0);
        {
            SCOPED_TRACE("exact copy");
            expectChapters(chaptersOf(exact), row.expected);
        }
    }
}

// A copy from the key frame: the window is what it copies, from that key
// frame; a chapter ending on the key frame stays out, whether the copy
// carries the chapters itself or keeps the source's as they are.
TEST(ChapterWindow, ACopyFromAKeyFrameCarriesTheChaptersItShows) {
    const std::filesystem::path source = lateChapters();
    const struct {
        double start;
        double end;
        std::vector<std::string> titles;
    } rows[] = {{2.3, 3.5, {"Two"}}, {1.4, 2.7, {"One", "Two"}}, {0.2, 1.5, {"One"}}};
    for (const auto& row : rows) {
        SCOPED_TRACE("cut " + std::to_string(row.start) + " to " + std::to_string(row.end));
        for (const bool carrying : {false, true}) {
            SCOPED_TRACE(carrying ? "carried by the copy" : "the source's");
            TemporaryFolder folder;
            const std::filesystem::path output = folder / "cut.mkv";
            ffshim_carried_metadata carried;
            double from = 0;
            double to = 0;
            ASSERT_EQ(ffshim_remux_trim_reporting(source.c_str(), output.c_str(), "matroska", false,
                                                  false, nullptr, nullptr, nullptr, &from, &to,
                                                  row.start, row.end,
                                                  carrying ? &carried : nullptr),
                      0);
            EXPECT_EQ(from, std::floor(row.start));
            std::vector<Chapter> expected;
            for (const std::string& title : row.titles) {
                const double start = title == "One" ? 0.0 : 2.0;
                expected.push_back(
                    {title, std::max(start, from) - from, std::min(start + 2.0, to) - from});
            }
            expectChapters(chaptersOf(output), expected);
        }
    }
}

} // namespace
} // namespace corvane
