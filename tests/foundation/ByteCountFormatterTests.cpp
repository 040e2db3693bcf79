#include "CorvaneKit/platform/foundation/ByteCountFormatter.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <limits>
#include <string>

namespace corvane::platform {
namespace {

TEST(ByteCountFormatter, FormatsFileSizesInDecimalUnits) {
    struct Case {
        std::int64_t bytes;
        std::string text;
    };
    const Case cases[] = {
        {0, "Zero KB"},
        {1, "1 byte"},
        {2, "2 bytes"},
        {999, "999 bytes"},
        {1000, "1 KB"},
        {1499, "1 KB"},
        {1500, "2 KB"}, // halves round up
        {999'499, "999 KB"},
        {999'500, "1 MB"}, // rounds into the next unit, never "1000 KB"
        {1'000'000, "1 MB"},
        {1'250'000, "1.3 MB"},
        {1'949'999, "1.9 MB"},
        {12'345'678, "12.3 MB"},
        {999'950'000, "1 GB"},
        {1'500'000'000, "1.5 GB"}, // trailing zero dropped
        {2'000'000'000, "2 GB"},
        {2'345'678'901, "2.35 GB"},
        {1'000'000'000'000, "1 TB"},
        {-1, "-1 byte"},
        {-1500, "-2 KB"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(formatFileByteCount(c.bytes), c.text) << c.bytes;
    }
}

TEST(ByteCountFormatter, ExtremesStayInTheLargestUnit) {
    EXPECT_EQ(formatFileByteCount(std::numeric_limits<std::int64_t>::max()), "9.22 EB");
    EXPECT_EQ(formatFileByteCount(std::numeric_limits<std::int64_t>::min()), "-9.22 EB");
}

} // namespace
} // namespace corvane::platform
