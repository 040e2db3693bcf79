/*
 * Tests the video frame listing of ffshim in two layers: ffshim_list_video_frames on real fixture
 * files, and ffshim::arrangeFrameEntries, the step that turns raw packet entries into the listing,
 * on hand-made entries. listFrames wraps the C call into a FrameList that holds a copy of the
 * entries, the error code and whether the list came back null. The file overload opens the fixture
 * with decoding off before listing. The fixtures run at 25 frames per second, so frame n starts at
 * 0.04·n s, and key frames fall every 10 frames.
 */
#include "CorvaneKit/ffshim/ffshim_frame_list.h"
#include "CorvaneKit/ffshim/ffshim_media.h"
#include "DecodeFixtures.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace corvane;
using namespace corvane::testing;

namespace {

// A copy of one listing result; null is kept apart from entries because a null list and an empty
// one both leave entries empty.
struct FrameList {
    std::vector<ffshim_frame_entry> entries;
    std::int32_t error = 0;
    bool null = true;
};

// count starts at -1, so the EXPECT below also fails if a null result leaves count unwritten; the
// list pointer owns the returned array and frees it when this function returns.
FrameList listFrames(ffshim_media* media, double lower, double upper) {
    FrameList result;
    std::int32_t count = -1;
    ffshim_frame_list_ptr list(
        ffshim_list_video_frames(media, &count, &result.error, lower, upper));
    result.null = !list;
    // With a null list both ends of the range are null and nothing is copied.
    result.entries.assign(list.get(), list.get() + (list ? count : 0));
    if (!list) {
        EXPECT_EQ(count, 0);
    }
    return result;
}

// Opens with decode false, the only kind of handle that lists (see
// OnlyAHandleWithoutDecodersLists); a failed open records a failure and returns a default
// FrameList, null and empty.
FrameList listFrames(const std::string& file, double lower, double upper) {
    OpenedMedia opened = openMedia(decodeFixture(file), false);
    EXPECT_TRUE(opened.media) << opened.error;
    return opened.media ? listFrames(opened.media.get(), lower, upper) : FrameList{};
}

ffshim_frame_entry entry(double time, double duration = 0, bool key = false) {
    ffshim_frame_entry made;
    made.time_seconds = time;
    made.duration_seconds = duration;
    made.is_key = key ? 1 : 0;
    return made;
}

} // namespace

// B-frames and HEVC leading pictures are stored out of order; the list is in
// presentation order, times relative to the file's start, and the HEVC CRA
// pictures count as key frames.
TEST(DecodeFrameList, ListsTheFramesOfTheFileInPresentationOrder) {
    // late-start.mkv begins 1.4 s into its own timeline, yet its first frame must list at 0 like
    // the others; 50 frames is 2 s at 25 per second.
    for (const char* file : {"h264.mp4", "hevc.mkv", "late-start.mkv"}) {
        SCOPED_TRACE(file);
        const FrameList list = listFrames(file, 0, 100);
        EXPECT_EQ(list.error, 0);
        ASSERT_EQ(list.entries.size(), 50U);
        for (std::size_t index = 0; index < list.entries.size(); ++index) {
            const ffshim_frame_entry& frame = list.entries[index];
            EXPECT_NEAR(frame.time_seconds, 0.04 * static_cast<double>(index), 0.0005) << index;
            EXPECT_NEAR(frame.duration_seconds, 0.04, 0.0005) << index;
            EXPECT_EQ(frame.is_key, index % 10 == 0 ? 1 : 0) << index;
        }
    }
}

TEST(DecodeFrameList, KeepsTheFramesThatOverlapTheRange) {
    struct Case {
        double lower, upper;
        std::size_t first, count; // frame numbers at 25 frames per second
    };
    // A frame is kept when it overlaps [lower, upper); e.g. 1.5 to 1.7: frame 37 spans 1.48–1.52
    // and is in, frame 42 starts at 1.68 < 1.7 and is in, frame 43 starts at 1.72 and is out,
    // giving frames 37 to 42, which is 6.
    const Case cases[] = {
        {0.51, 1.0, 12, 13}, // 0.48 lasts until 0.52; 1.0 is not below the upper bound
        {1.5, 1.7, 37, 6},
        {1.9, 9.0, 47, 3},  // past the end: the last frames only
        {-5.0, 0.05, 0, 2}, // a negative lower bound reads from the start
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.lower) + " to " + std::to_string(c.upper));
        const FrameList list = listFrames("h264.mp4", c.lower, c.upper);
        EXPECT_EQ(list.error, 0);
        ASSERT_EQ(list.entries.size(), c.count);
        // The count together with the first frame's time pins the whole run, so the other frames'
        // times are not checked.
        EXPECT_NEAR(list.entries.front().time_seconds, 0.04 * static_cast<double>(c.first), 0.0005);
    }
}

// A key frame is stored before the B-frames shown ahead of it, and an MP4
// seek goes by storage (decoding) time: a listing must still start with the
// frame shown at its lower bound, wherever the bound falls.
TEST(DecodeFrameList, EveryListingStartsWithTheFrameShownAtItsLowerBound) {
    // Four B-frames with a B-pyramid reorder deeper than h264.mp4's two, so a seek by decoding
    // time lands further from the frame shown at the bound.
    const std::filesystem::path deepReordering = cachedFFmpegOutput(
        "deep-reordering.mp4",
        {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=2", "-c:v", "libx264",
         "-x264-params", "keyint=10:min-keyint=10:scenecut=0:bframes=4:b-pyramid=normal"});
    for (const std::filesystem::path& path : {decodeFixture("h264.mp4"), deepReordering}) {
        SCOPED_TRACE(path.filename().string());
        OpenedMedia opened = openMedia(path, false);
        ASSERT_TRUE(opened.media);
        const FrameList all = listFrames(opened.media.get(), 0, 100);
        ASSERT_EQ(all.entries.size(), 50U);
        for (const ffshim_frame_entry& frame : all.entries) {
            // The middle of each frame, so a 1 ms window there overlaps that frame only; e.g. the
            // frame at 0.48 lasting 0.04 gives a window of 0.50 to 0.501.
            const double inside = frame.time_seconds + frame.duration_seconds / 2;
            const FrameList one = listFrames(opened.media.get(), inside, inside + 0.001);
            ASSERT_EQ(one.entries.size(), 1U) << frame.time_seconds;
            EXPECT_NEAR(one.entries.front().time_seconds, frame.time_seconds, 1e-9);
        }
    }
}

TEST(DecodeFrameList, ARangeBeyondTheEndGivesNoListAndNoError) {
    const FrameList list = listFrames("h264.mp4", 5, 6);
    EXPECT_TRUE(list.null);
    EXPECT_EQ(list.error, 0);
}

TEST(DecodeFrameList, OnlyAHandleWithoutDecodersLists) {
    OpenedMedia opened = openMedia(decodeFixture("h264.mp4"), true, false, true);
    ASSERT_TRUE(opened.media);
    const FrameList list = listFrames(opened.media.get(), 0, 1);
    EXPECT_TRUE(list.null);
    EXPECT_EQ(list.error, FFSHIM_EINVAL);
}

// The early listing between the two late ones moves the handle's read position; the repeat must
// still match. For hevc.mkv, 1.21 to 1.5 is frames 30 to 37 and 0 to 0.3 is frames 0 to 7, 8
// frames each.
TEST(DecodeFrameList, ListingTwiceGivesTheSameFrames) {
    OpenedMedia opened = openMedia(decodeFixture("hevc.mkv"), false);
    ASSERT_TRUE(opened.media);
    const FrameList late = listFrames(opened.media.get(), 1.21, 1.5);
    const FrameList early = listFrames(opened.media.get(), 0.0, 0.3);
    const FrameList again = listFrames(opened.media.get(), 1.21, 1.5);
    ASSERT_EQ(late.entries.size(), 8U);
    EXPECT_EQ(early.entries.size(), 8U);
    ASSERT_EQ(again.entries.size(), late.entries.size());
    for (std::size_t index = 0; index < late.entries.size(); ++index) {
        EXPECT_EQ(again.entries[index].time_seconds, late.entries[index].time_seconds);
    }
}

TEST(DecodeFrameList, ArrangementTable) {
    struct Case {
        const char* name;
        std::vector<ffshim_frame_entry> packets;
        double lower, upper;
        // time, duration, key of each listed frame
        std::vector<ffshim_frame_entry> expected;
    };
    // The duration the cases expect for a last frame that has no positive duration of its own.
    const double fallback = 0.125;
    // The merge case: the entries at 1.0 and 1.0000004 become one frame, listed at 1.0 and not
    // key, whose duration runs to 1.0000015, only 1.5 µs, hence the 1e-12 tolerance below.
    const Case cases[] = {
        {"sorted by time, each lasting until the next",
         {entry(0.5, 0, true), entry(0.0, 0, true), entry(0.25), entry(0.75)},
         0,
         10,
         {entry(0.0, 0.25, true), entry(0.25, 0.25), entry(0.5, 0.25, true),
          entry(0.75, fallback)}},
        {"the last keeps its own positive duration",
         {entry(0.0), entry(0.5, 2.0)},
         0,
         10,
         {entry(0.0, 0.5), entry(0.5, 2.0)}},
        {"times less than a microsecond apart are one frame",
         {entry(1.0000004, 0, true), entry(1.0), entry(1.0000015)},
         0,
         10,
         {entry(1.0, 0.0000015), entry(1.0000015, fallback)}},
        {"a frame ending at the lower bound and one starting at the upper bound are out",
         {entry(0.0), entry(0.25), entry(0.5), entry(0.75)},
         0.25,
         0.75,
         {entry(0.25, 0.25), entry(0.5, 0.25)}},
        {"a frame that spans the lower bound is in",
         {entry(0.0), entry(0.5)},
         0.25,
         0.375,
         {entry(0.0, 0.5)}},
        {"nothing in range", {entry(0.0), entry(0.25)}, 3, 4, {}},
        {"no packets", {}, 0, 1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<ffshim_frame_entry> entries = c.packets;
        // Works in place: the vector is sorted, merged, given durations and trimmed to the range.
        ffshim::arrangeFrameEntries(entries, c.lower, c.upper, fallback);
        ASSERT_EQ(entries.size(), c.expected.size());
        for (std::size_t index = 0; index < entries.size(); ++index) {
            EXPECT_DOUBLE_EQ(entries[index].time_seconds, c.expected[index].time_seconds) << index;
            EXPECT_NEAR(entries[index].duration_seconds, c.expected[index].duration_seconds, 1e-12)
                << index;
            EXPECT_EQ(entries[index].is_key, c.expected[index].is_key) << index;
        }
    }
}
