// A camera timecode track (a data track without a codec) travels as the
// picture's "timecode" tag: QuickTime and MPEG-4 write a timecode track of
// their own from it, Matroska keeps the tag.

#include "CorvaneKit/ffshim/ffshim_metadata.h"
#include "CorvaneKit/ffshim/ffshim_remux.h"
#include "CorvaneKit/platform/foundation/Text.h"
#include "MediaFixtures.h"
#include "RemuxFixtures.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

using namespace testing;

// Asks cachedFFmpegOutput for an MP4 built from a two-second 160x120 test pattern at 30 pictures a
// second and a 440 Hz AAC tone, stamped with start timecode 01:00:00:00, so the source holds
// picture, sound and a timecode data track.
std::filesystem::path withTimecodeTrack() {
    return cachedFFmpegOutput(
        "timecode.mp4",
        {"-f",        "lavfi",       "-i",      "testsrc2=size=160x120:rate=30:duration=2",
         "-f",        "lavfi",       "-i",      "sine=frequency=440:duration=2",
         "-c:v",      "libx264",     "-preset", "ultrafast",
         "-pix_fmt",  "yuv420p",     "-c:a",    "aac",
         "-timecode", "01:00:00:00", "-f",      "mp4"});
}

// Scans the stream's tags for the first name equal to key, ignoring ASCII case; when none matches
// it returns "(none)", so a failed comparison shows that text.
std::string tagOf(const ProbedStream& stream, const std::string& key) {
    for (const auto& [name, value] : stream.tags) {
        if (platform::equalsIgnoringAsciiCase(name, key)) {
            return value;
        }
    }
    return "(none)";
}

TEST(DataTracks, EveryContainerCarriesTheTimecode) {
    struct Row {
        const char* muxer;
        bool timecodeTrack; // the muxer writes one from the picture's tag
    };
    const Row rows[] = {{"mov", true}, {"mp4", true}, {"matroska", false}};
    TemporaryFolder folder;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.muxer);
        // The list starts non-empty so the empty check below also shows that ffshim_refused_tracks
        // clears it.
        std::vector<std::string> refused{"stale"};
        EXPECT_EQ(ffshim_refused_tracks(withTimecodeTrack().c_str(), row.muxer, &refused), 0);
        EXPECT_TRUE(refused.empty());
        const std::filesystem::path output = folder / (std::string("copy.") + row.muxer);
        ASSERT_EQ(ffshim_remux_trim(withTimecodeTrack().c_str(), output.c_str(), row.muxer, true,
                                    false, nullptr, nullptr, nullptr, 0, 0),
                  0);
        const ProbedFile copy = probe(output);
        ASSERT_GE(copy.streams.size(), 2U);
        EXPECT_EQ(tagOf(copy.streams[0], "timecode"), "01:00:00:00");
        // Only a third stream of type data with codec tag tmcd counts as a timecode track; for
        // Matroska the tag on stream 0 alone must carry the timecode.
        const bool hasTrack = copy.streams.size() == 3 && copy.streams[2].type == "data" &&
                              copy.streams[2].codecTag == MKTAG('t', 'm', 'c', 'd');
        EXPECT_EQ(hasTrack, row.timecodeTrack);
    }
    // For AVI the check returns FFSHIM_UNREPRESENTABLE instead of a list of refused tracks.
    std::vector<std::string> refused;
    EXPECT_EQ(ffshim_refused_tracks(withTimecodeTrack().c_str(), "avi", &refused),
              FFSHIM_UNREPRESENTABLE);
}

} // namespace
} // namespace corvane
