#include "CorvaneKit/ffshim/ffshim_media.h"
#include "CorvaneKit/ffshim/ffshim_remux.h"
#include "CorvaneKit/ffshim/ffshim_video_span.h"
#include "RealWorldFixtures.h"
#include "RemuxFixtures.h"
#include "tests/support/ProcessReads.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <string>

namespace corvane {
namespace {

using testing::TemporaryFolder;

// Bytes this process has read so far (/proc/self/io).
// 20 s of 25 fps at a high rate, a key frame each second, B-frames.
std::filesystem::path twentySeconds() {
    return testing::cachedFFmpegOutput(
        "span-20s.mp4", {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=20", "-f",
                         "lavfi", "-i", "sine=duration=20", "-c:v", "libx264", "-preset",
                         "ultrafast", "-b:v", "3M", "-bf", "2", "-x264-params",
                         "keyint=25:min-keyint=25:scenecut=0", "-c:a", "aac"});
}

// The span of a written file comes from its first pictures and those after
// the last key frame its index lists: the same span as every packet gives,
// and the data in between is never read.
TEST(VideoSpan, WrittenSpanReadsOnlyTheEndsOfTheFile) {
    TemporaryFolder folder;
    const std::filesystem::path source = twentySeconds();
    const std::filesystem::path matroska = folder / "copy.mkv";
    const std::filesystem::path exact = folder / "exact.mp4";
    ASSERT_EQ(ffshim_remux_trim(source.c_str(), matroska.c_str(), "matroska", true, true, nullptr,
                                nullptr, nullptr, 0, 0),
              0);
    // Cut inside a group of pictures at both ends: an edit list hides the
    // pictures before 3.3 s and those held back after 17.7 s.
    ASSERT_EQ(ffshim_remux_exact(source.c_str(), exact.c_str(), "mp4", true, nullptr, nullptr,
                                 nullptr, nullptr, nullptr, 3.3, 17.7),
              0);
    const struct {
        std::filesystem::path file;
        double start;
        double end;
    } rows[] = {
        {source, 0, 20},
        // On the file's clock, which starts with the sound's priming.
        {matroska, 0.023, 20.023},
        // The pictures shown at 3.3 s (from 3.28 s) to 17.7 s (to 17.72 s).
        {exact, 0, 14.44},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.file.filename().string());
        double start = -1;
        double end = -1;
        const long long before = testsupport::bytesReadSoFar();
        ASSERT_EQ(ffshim_video_span(row.file.c_str(), false, nullptr, &start, &end), 0);
        const long long read = testsupport::bytesReadSoFar() - before;
        EXPECT_NEAR(start, row.start, 0.001);
        EXPECT_NEAR(end, row.end, 0.001);
        EXPECT_LT(read, static_cast<long long>(std::filesystem::file_size(row.file)) / 3);
    }
}

// A copy hands back the span its source announces, the same as opening the
// source again gives, so that the output check need not; none for a source
// without moving picture.
TEST(VideoSpan, ACopyReportsWhatItsSourceAnnounces) {
    TemporaryFolder folder;
    const std::filesystem::path sources[] = {
        twentySeconds(), testing::keyEveryTwoSeconds(), testing::keyEveryFiveSecondsMkv(),
        testing::rotatedMov(), testing::decodeFixture("audio-only.mkv")};
    int index = 0;
    for (const std::filesystem::path& source : sources) {
        SCOPED_TRACE(source.filename().string());
        double start = -1;
        double end = -1;
        const int found = ffshim_video_span(source.c_str(), true, nullptr, &start, &end);
        ASSERT_GE(found, 0);
        for (const bool trimmed : {false, true}) {
            const bool matroska = source.extension() == ".mkv";
            const std::filesystem::path output =
                folder / (std::to_string(++index) + (matroska ? ".mkv" : ".mp4"));
            ffshim_announced_span reported;
            reported.announced = found != 0;
            const int copied = ffshim_remux_trim_reporting(
                source.c_str(), output.c_str(), matroska ? "matroska" : "mp4", !trimmed, false,
                nullptr, nullptr, nullptr, nullptr, nullptr, 0.4, 0.9, nullptr, &reported);
            // Without moving picture there is nothing to copy, nor to announce.
            EXPECT_EQ(copied == 0, found == 0);
            EXPECT_EQ(reported.announced, found == 0);
            if (found == 0) {
                EXPECT_EQ(reported.start, start);
                EXPECT_EQ(reported.end, end);
            }
        }
    }
}

// A handle opened for a file's description measures the span as a fresh
// open does, so one open serves both; except where opening read ahead for a
// start time the file lacks, and a handle that decodes.
TEST(VideoSpan, AHandleOpenedToDescribeAFileMeasuresAsAFreshOpen) {
    TemporaryFolder folder;
    const std::filesystem::path copy = folder / "copy.mkv";
    ASSERT_EQ(ffshim_remux_trim(twentySeconds().c_str(), copy.c_str(), "matroska", false, false,
                                nullptr, nullptr, nullptr, 3.3, 17.7),
              0);
    for (const std::filesystem::path& file :
         {copy, testing::keyEveryTwoSeconds(), testing::keyEveryFiveSecondsWithoutCues(),
          twentySeconds()}) {
        SCOPED_TRACE(file.filename().string());
        double start = -1;
        double end = -1;
        ASSERT_EQ(ffshim_video_span(file.c_str(), false, nullptr, &start, &end), 0);
        const ffshim_media_ptr media(
            ffshim_media_open(file.c_str(), false, false, false, nullptr, nullptr));
        ASSERT_TRUE(media);
        double measuredStart = -1;
        double measuredEnd = -1;
        ASSERT_EQ(ffshim_media_video_span(media.get(), nullptr, &measuredStart, &measuredEnd), 0);
        EXPECT_EQ(measuredStart, start);
        EXPECT_EQ(measuredEnd, end);
    }
    double start = -1;
    double end = -1;
    const ffshim_media_ptr untimed(ffshim_media_open(testing::untimedMatroska().c_str(), false,
                                                     false, false, nullptr, nullptr));
    ASSERT_TRUE(untimed);
    EXPECT_EQ(ffshim_media_video_span(untimed.get(), nullptr, &start, &end), 2);
    const ffshim_media_ptr decoding(
        ffshim_media_open(copy.c_str(), true, false, true, nullptr, nullptr));
    ASSERT_TRUE(decoding);
    EXPECT_EQ(ffshim_media_video_span(decoding.get(), nullptr, &start, &end), 2);
}

} // namespace
} // namespace corvane
