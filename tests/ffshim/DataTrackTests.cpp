// A camera timecode track (a data track without a codec) is held by QuickTime
// only: the other muxers refuse it when the header is written.

#include "CorvaneKit/ffshim/ffshim_metadata.h"
#include "CorvaneKit/ffshim/ffshim_remux.h"
#include "MediaFixtures.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

using namespace testing;

std::filesystem::path withTimecodeTrack() {
    return cachedFFmpegOutput(
        "timecode.mp4",
        {"-f",        "lavfi",       "-i",      "testsrc2=size=160x120:rate=30:duration=2",
         "-f",        "lavfi",       "-i",      "sine=frequency=440:duration=2",
         "-c:v",      "libx264",     "-preset", "ultrafast",
         "-pix_fmt",  "yuv420p",     "-c:a",    "aac",
         "-timecode", "01:00:00:00", "-f",      "mp4"});
}

TEST(DataTracks, OnlyQuickTimeHoldsATimecodeTrack) {
    struct Row {
        const char* muxer;
        std::vector<std::string> refused;
        int copy; // ffshim_remux_trim's result
    };
    const Row rows[] = {
        {"mov", {}, 0},
        {"mp4", {"data 1"}, FFSHIM_UNREPRESENTABLE},
        {"matroska", {"data 1"}, FFSHIM_UNREPRESENTABLE},
    };
    TemporaryFolder folder;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.muxer);
        std::vector<std::string> refused{"stale"};
        EXPECT_EQ(ffshim_refused_tracks(withTimecodeTrack().c_str(), row.muxer, &refused), 0);
        EXPECT_EQ(refused, row.refused);
        const std::filesystem::path output = folder / (std::string("copy.") + row.muxer);
        EXPECT_EQ(ffshim_remux_trim(withTimecodeTrack().c_str(), output.c_str(), row.muxer, true,
                                    false, nullptr, nullptr, nullptr, 0, 0),
                  row.copy);
        EXPECT_EQ(std::filesystem::exists(output), row.copy == 0);
    }
    std::vector<std::string> refused;
    EXPECT_EQ(ffshim_refused_tracks(withTimecodeTrack().c_str(), "avi", &refused),
              FFSHIM_UNREPRESENTABLE);
}

} // namespace
} // namespace corvane
