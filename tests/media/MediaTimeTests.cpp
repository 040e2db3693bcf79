#include "CorvaneKit/platform/media/MediaTime.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace corvane::platform {
namespace {

constexpr std::int32_t micro = 1000000;
constexpr std::int64_t int64Max = std::numeric_limits<std::int64_t>::max();

TEST(MediaTime, MicrosecondAndSampleRateTimesAddExactly) {
    // Audio buffers of 1024 samples at 44.1 kHz laid end to end from a start
    // in microseconds: after 44100 samples the clock is exactly one second on.
    MediaTime clock = MediaTime::make(500000, micro);
    for (int buffer = 0; buffer < 43; ++buffer) {
        clock = clock + MediaTime::make(1024, 44100);
    }
    clock = clock + MediaTime::make(44100 - 43 * 1024, 44100);
    EXPECT_EQ(clock, MediaTime::make(1500000, micro));
    EXPECT_EQ(clock.seconds(), 1.5);
    EXPECT_EQ(clock.timescale, 441000000);

    const MediaTime sum = MediaTime::make(1, micro) + MediaTime::make(1, 44100);
    EXPECT_EQ(sum.value, 10441);
    EXPECT_EQ(sum.timescale, 441000000);
    EXPECT_EQ(sum - MediaTime::make(1, 44100), MediaTime::make(1, micro));
}

TEST(MediaTime, RoundsOnlyWhenTheExactResultDoesNotFit) {
    // The least common timescale of two large primes exceeds 32 bits: the
    // result is rounded to the finer timescale.
    const MediaTime rounded = MediaTime::make(1, 1000003) + MediaTime::make(1, 1000033);
    EXPECT_TRUE(rounded.isNumeric());
    EXPECT_EQ(rounded.timescale, 1000033);
    EXPECT_EQ(rounded.value, 2);

    EXPECT_TRUE(
        (MediaTime::make(int64Max, micro) + MediaTime::make(1, 44100)).isPositiveInfinity());
    EXPECT_TRUE((MediaTime::make(-int64Max, micro) - MediaTime::make(1, micro)).isNumeric());
    EXPECT_TRUE(
        (MediaTime::make(-int64Max, micro) - MediaTime::make(2, micro)).isNegativeInfinity());
}

TEST(MediaTime, NonNumericOperands) {
    const MediaTime one = MediaTime::make(1, 1);
    const MediaTime inf = MediaTime::positiveInfinity();
    const MediaTime negInf = MediaTime::negativeInfinity();
    const MediaTime indefinite = MediaTime::indefinite();
    const MediaTime invalid = MediaTime::invalid();
    struct Case {
        MediaTime result;
        MediaTime::Kind kind;
    };
    const Case cases[] = {
        {one + invalid, MediaTime::Kind::invalid},
        {indefinite + invalid, MediaTime::Kind::invalid},
        {one + indefinite, MediaTime::Kind::indefinite},
        {inf + indefinite, MediaTime::Kind::indefinite},
        {one + inf, MediaTime::Kind::positiveInfinity},
        {one - inf, MediaTime::Kind::negativeInfinity},
        {inf + negInf, MediaTime::Kind::invalid},
        {inf - inf, MediaTime::Kind::invalid},
        {inf - negInf, MediaTime::Kind::positiveInfinity},
    };
    for (const Case& item : cases) {
        EXPECT_EQ(item.result.kind, item.kind);
    }
}

TEST(MediaTime, FromSecondsRoundsToNearestAndMapsNonFiniteValues) {
    EXPECT_EQ(MediaTime::fromSeconds(1.0000004, micro).value, 1000000);
    EXPECT_EQ(MediaTime::fromSeconds(2.5, 1).value, 3);
    EXPECT_EQ(MediaTime::fromSeconds(-2.5, 1).value, -3);
    EXPECT_EQ(MediaTime::fromSeconds(12.3, 600).value, 7380);
    EXPECT_FALSE(MediaTime::fromSeconds(std::nan(""), micro).isValid());
    EXPECT_FALSE(MediaTime::fromSeconds(1.0, 0).isValid());
    EXPECT_TRUE(MediaTime::fromSeconds(INFINITY, micro).isPositiveInfinity());
    EXPECT_TRUE(MediaTime::fromSeconds(-INFINITY, micro).isNegativeInfinity());
    EXPECT_TRUE(MediaTime::fromSeconds(1e300, micro).isPositiveInfinity());

    EXPECT_TRUE(std::isnan(MediaTime::invalid().seconds()));
    EXPECT_TRUE(std::isnan(MediaTime::indefinite().seconds()));
    EXPECT_EQ(MediaTime::negativeInfinity().seconds(), -INFINITY);
    EXPECT_FALSE(MediaTime::make(5, 0).isValid());
}

TEST(MediaTime, OrdersByPositionAcrossTimescalesAndKinds) {
    EXPECT_EQ(MediaTime::make(1, 2), MediaTime::make(500000, micro));
    EXPECT_LT(MediaTime::make(22049, 44100), MediaTime::make(500000, micro));
    EXPECT_GT(MediaTime::make(int64Max, 1), MediaTime::make(int64Max, 2));
    const MediaTime ordered[] = {
        MediaTime::negativeInfinity(), MediaTime::make(-int64Max, 1), MediaTime::make(int64Max, 1),
        MediaTime::positiveInfinity(), MediaTime::indefinite(),       MediaTime::invalid(),
    };
    for (std::size_t i = 0; i + 1 < std::size(ordered); ++i) {
        SCOPED_TRACE(i);
        EXPECT_LT(ordered[i], ordered[i + 1]);
        EXPECT_EQ(ordered[i], ordered[i]);
    }
    EXPECT_EQ(MediaTime::invalid(), MediaTime::invalid());
}

} // namespace
} // namespace corvane::platform
