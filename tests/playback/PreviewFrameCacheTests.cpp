/*
 * Tests for the preview frame cache, checked only through what a caller can see. Each frame is
 * charged for every plane including row padding, and a frame's span runs from its start for its
 * duration, or for the fallback when the duration is unusable. Inserts the cache cannot hold are
 * dropped without disturbing what is stored, and a start within a microsecond replaces the older
 * entry. Lookups and eviction follow recency, and the frame and byte limits hold under random use.
 */
#include "CorvaneKit/video/playback/PreviewFrameCache.h"
#include "PlaybackFakes.h"

#include <gtest/gtest.h>
#include <limits>
#include <random>

namespace corvane {
namespace {

using playbacktest::audioSample;
using playbacktest::videoSample;

// Serves as both an unusable duration and an unusable time, and as the result of startOf when a
// lookup misses.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
// The span given to a frame whose duration is zero, negative or NaN.
constexpr double fallback = 0.04;

// Bytes of one 16 x 16 NV12 test frame: 64-byte rows, 16 luma + 8 chroma rows.
constexpr std::int64_t smallFrameBytes = 64 * 16 + 64 * 8;

// Gives NaN rather than dereferencing null on a miss, so an EXPECT_EQ against a start fails and
// does not crash.
double startOf(const std::shared_ptr<const platform::SampleBuffer>& sample) {
    return sample ? sample->presentationTime().seconds() : nan;
}

TEST(PreviewFrameCacheTest, ChargesEveryPlaneWithItsRowPadding) {
    const auto odd = platform::PixelBuffer::create(platform::PixelFormat::p010VideoRange, 33, 17);
    // 33 samples x 2 bytes = 66 -> 128-byte rows; chroma 17 pairs x 4 = 68 -> 128; 17 + 9 rows.
    EXPECT_EQ(pixelBufferByteCount(*odd), 128 * 17 + 128 * 9);
}

// With duration 0 the span is [1.0, 1.04), so 1.0399 hits and 1.04 misses, just as 1.5 misses a
// [1.0, 1.5) span.
TEST(PreviewFrameCacheTest, SpansAreHalfOpenAndUseTheFallbackForUnusableDurations) {
    struct Row {
        const char* name;
        double duration;
        double lookup;
        bool hit;
    };
    const Row rows[] = {
        {"at start", 0.5, 1.0, true},
        {"inside", 0.5, 1.499, true},
        {"at end", 0.5, 1.5, false},
        {"before start", 0.5, 0.999, false},
        {"zero duration uses fallback", 0, 1.0 + fallback - 1e-4, true},
        {"zero duration ends at fallback", 0, 1.0 + fallback, false},
        {"negative duration uses fallback", -1, 1.02, true},
        {"invalid duration uses fallback", nan, 1.02, true},
        {"invalid duration not the whole file", nan, 2.0, false},
    };
    for (const Row& row : rows) {
        PreviewFrameCache cache;
        cache.insert(videoSample(1.0, row.duration), fallback);
        ASSERT_EQ(cache.count(), 1) << row.name;
        EXPECT_EQ(cache.frame(row.lookup) != nullptr, row.hit) << row.name;
    }
}

// Each rejected sample would cover 5.05 if it were stored, so a null lookup there shows it was
// not.
TEST(PreviewFrameCacheTest, IgnoresWhatItCannotHoldWithoutEvictingAnything) {
    struct Row {
        const char* name;
        std::shared_ptr<const platform::SampleBuffer> sample;
        std::int64_t byteLimit;
        std::int64_t frameLimit;
    };
    const Row rows[] = {
        {"audio sample", audioSample(5, 0.1), PreviewFrameCache::playbackByteLimit, 120},
        {"time not finite", videoSample(nan, 0.1), PreviewFrameCache::playbackByteLimit, 120},
        {"larger than the byte budget", videoSample(5, 0.1, 64, 64), 3 * smallFrameBytes, 120},
        {"no frames allowed", videoSample(5, 0.1), PreviewFrameCache::playbackByteLimit, 0},
        {"null", nullptr, PreviewFrameCache::playbackByteLimit, 120},
    };
    for (const Row& row : rows) {
        PreviewFrameCache cache(row.byteLimit, row.frameLimit);
        // With a frame limit of zero nothing can be stored, so the row checks the rejection on an
        // empty cache.
        if (row.frameLimit > 0) {
            cache.insert(videoSample(1, 0.1), fallback);
            cache.insert(videoSample(2, 0.1), fallback);
        }
        const std::int64_t countBefore = cache.count();
        const std::int64_t bytesBefore = cache.byteCount();
        cache.insert(row.sample, fallback);
        EXPECT_EQ(cache.count(), countBefore) << row.name;
        EXPECT_EQ(cache.byteCount(), bytesBefore) << row.name;
        EXPECT_EQ(cache.frame(5.05), nullptr) << row.name;
    }
}

// 1.0000005 is half a microsecond from 1.0, so the entry at 1.0 is replaced: its bytes are not
// charged twice, and its span shrinks to 0.1 s.
TEST(PreviewFrameCacheTest, SameStartWithinAMicrosecondReplacesTheOlderEntry) {
    PreviewFrameCache cache;
    cache.insert(videoSample(1.0, 0.5), fallback);
    cache.insert(videoSample(2.0, 0.5), fallback);
    const auto replacement = videoSample(1.0000005, 0.1);
    cache.insert(replacement, fallback);
    EXPECT_EQ(cache.count(), 2);
    EXPECT_EQ(cache.byteCount(), 2 * smallFrameBytes);
    EXPECT_EQ(cache.frame(1.05), replacement);
    EXPECT_EQ(cache.frame(1.2), nullptr) << "the old 0.5 s span is gone";

    cache.insert(videoSample(1.000002, 0.1), fallback);
    EXPECT_EQ(cache.count(), 3) << "two microseconds apart is another frame";
}

// Both spans cover 1.25. The lookup at 1.05 can only match the long frame, and it makes that frame
// the most recent, so it then wins at 1.25.
TEST(PreviewFrameCacheTest, OverlappingSpansAnswerWithTheMostRecentlyUsed) {
    PreviewFrameCache cache;
    const auto longFrame = videoSample(1.0, 1.0);
    const auto shortFrame = videoSample(1.2, 0.1);
    cache.insert(longFrame, fallback);
    cache.insert(shortFrame, fallback);
    EXPECT_EQ(cache.frame(1.25), shortFrame);
    EXPECT_EQ(cache.frame(1.05), longFrame); // a hit moves it to the recent end
    EXPECT_EQ(cache.frame(1.25), longFrame);
}

// The 121st insert keeps the count at 120, so one frame goes. The hit at 0.5 leaves the frame at 1
// as the least recently used.
TEST(PreviewFrameCacheTest, AHitProtectsItsEntryFromTheNextEviction) {
    PreviewFrameCache cache;
    for (int i = 0; i < 120; ++i) {
        cache.insert(videoSample(i, 1), fallback);
    }
    ASSERT_NE(cache.frame(0.5), nullptr);
    cache.insert(videoSample(120, 1), fallback);
    EXPECT_EQ(cache.count(), 120);
    EXPECT_EQ(startOf(cache.frame(0.5)), 0) << "the first frame was used last";
    EXPECT_EQ(cache.frame(1.5), nullptr) << "the second frame was the oldest";
    EXPECT_EQ(startOf(cache.frame(120.5)), 120);
}

// Luma 4096 x 6826 plus chroma 4096 x 3413 comes to 41,938,944 bytes, against 41,943,040 for 40
// MiB. Four such frames fit, but a fifth does not, so the frame at 0 is evicted.
TEST(PreviewFrameCacheTest, ByteBudgetEvictsTheOldestFrameForTheFifthOfFortyMebibytes) {
    PreviewFrameCache cache;
    // 4096 x 6826 NV12 is just under 40 MiB (pages stay untouched).
    for (int i = 0; i < 4; ++i) {
        cache.insert(videoSample(i, 1, 4096, 6826), fallback);
    }
    ASSERT_EQ(cache.count(), 4);
    cache.insert(videoSample(4, 1, 4096, 6826), fallback);
    EXPECT_EQ(cache.count(), 4);
    EXPECT_EQ(cache.frame(0.5), nullptr);
    EXPECT_NE(cache.frame(4.5), nullptr);
    EXPECT_LE(cache.byteCount(), cache.byteLimit());
}

// The fixed seed makes the run repeatable. Times fall on 0.5 s steps from 0 to 20, so starts
// collide and replace, and frames are 16, 32 or 48 pixels square. Every third step is a lookup,
// which reorders recency.
TEST(PreviewFrameCacheTest, RandomOperationsStayWithinBothLimits) {
    std::mt19937 random(7);
    PreviewFrameCache cache(20 * smallFrameBytes, 12);
    std::uniform_int_distribution<int> time(0, 40);
    std::uniform_int_distribution<int> size(1, 3);
    for (int step = 0; step < 2000; ++step) {
        if (step % 3 == 2) {
            cache.frame(time(random) / 2.0);
            continue;
        }
        const int side = 16 * size(random);
        cache.insert(videoSample(time(random) / 2.0, 0.5, side, side), fallback);
        ASSERT_LE(cache.count(), cache.frameLimit());
        ASSERT_LE(cache.byteCount(), cache.byteLimit());
    }
    // The copy is taken before removeAll, so a nonzero count shows the copy does not share the
    // original's entries.
    PreviewFrameCache copy = cache;
    cache.removeAll();
    EXPECT_EQ(cache.count(), 0);
    EXPECT_EQ(cache.byteCount(), 0);
    EXPECT_GT(copy.count(), 0) << "a copy keeps its own list";
}

} // namespace
} // namespace corvane
