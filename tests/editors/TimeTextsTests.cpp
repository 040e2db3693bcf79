/*
 * Checks the trim editor's time texts. formatTime writes hours, minutes, seconds and milliseconds;
 * formatShortTime writes minutes, seconds and hundredths; parseTime reads one to three
 * colon-separated parts back into seconds. The tests pin down rounding, the text for negative, NaN
 * and infinite inputs, which spellings parseTime accepts or refuses, and that a formatted time
 * parses back to its value.
 */
#include "Corvane/editors/trim/TimeTexts.h"

#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace corvane {
namespace {

// Non-finite inputs to check that formatting falls back to zero rather than failing.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();

TEST(TimeTextsTest, FormatTimeRoundsOnceThenSplits) {
    // Rounding to whole milliseconds happens before the split into fields, so 59.9996 becomes
    // 60000 ms and shows 00:01:00.000, never 00:00:60.000. Negatives, NaN and minus infinity show
    // zero, and hours grow past two digits.
    const std::vector<std::pair<double, const char*>> cases{
        {0, "00:00:00.000"},          {83.45, "00:01:23.450"},
        {0.0005, "00:00:00.001"},     {59.9996, "00:01:00.000"},
        {3599.9995, "01:00:00.000"},  {3600, "01:00:00.000"},
        {360000, "100:00:00.000"},    {-0.0004, "00:00:00.000"},
        {-5, "00:00:00.000"},         {nan, "00:00:00.000"},
        {-infinity, "00:00:00.000"},
    };
    for (const auto& [seconds, text] : cases) {
        EXPECT_EQ(formatTime(seconds).toStdString(), text) << seconds;
    }
    // Out of the defined range: still a text, never a failure.
    EXPECT_FALSE(formatTime(infinity).isEmpty());
    EXPECT_FALSE(formatTime(1e300).isEmpty());
}

TEST(TimeTextsTest, FormatShortTimeShowsHundredths) {
    // 3600 seconds shows as 60 minutes, because the minute field is not capped at 59.
    const std::vector<std::pair<double, const char*>> cases{
        {83.456, "01:23.46"}, {59.999, "01:00.00"}, {-3, "00:00.00"},
        {3600, "60:00.00"},   {0.005, "00:00.01"},  {nan, "00:00.00"},
    };
    for (const auto& [seconds, text] : cases) {
        EXPECT_EQ(formatShortTime(seconds).toStdString(), text) << seconds;
    }
}

TEST(TimeTextsTest, ParseTimeReadsOneToThreeParts) {
    // Only the last part may carry a fraction, and either side of its point may be empty. Parts
    // after the first must be below 60. A fraction far below a double's range reads as 0.
    const std::vector<std::pair<QString, double>> cases{
        {"00:01:23.450", 83.45},
        {"1:23.45", 83.45},
        {"83.45", 83.45},
        {"1:00:00", 3600},
        {"0:02:03.5", 123.5},
        {"90:00", 5400},
        {"1:59.9999", 119.9999},
        {"5.", 5},
        {".5", 0.5},
        {"0:.5", 0.5},
        {"007", 7},
        {"0." + QString(400, QLatin1Char('0')) + "1", 0},
        // Blanks and line breaks of every kind around the text.
        {"  83.45\t", 83.45},
        {"\n1:23.45\r\n", 83.45},
        {QString::fromUtf8("\u00A0\u20031:23.45\u2028"), 83.45},
        {QString::fromUtf8("\u00851:23.45\u2029\v\f"), 83.45},
        {QString::fromUtf8("\u30001:23.45\u202F"), 83.45},
    };
    for (const auto& [text, seconds] : cases) {
        const std::optional<double> parsed = parseTime(text);
        ASSERT_TRUE(parsed.has_value()) << text.toStdString();
        EXPECT_NEAR(*parsed, seconds, 1e-9) << text.toStdString();
    }
}

TEST(TimeTextsTest, ParseTimeRefusesWhatIsNotATime) {
    const QString digits400(400, QLatin1Char('9'));
    // Accepted input is ASCII digits, colons and at most one point in the last part. Signs,
    // exponents, commas, other digit scripts and inner blanks are refused, as is any part or total
    // that overflows to infinity.
    const std::vector<QString> refused{
        "1:60",
        "1:2:60",
        "0:60.5",
        "1:2:3:4",
        "",
        "   ",
        "\n\t",
        "1::2",
        ":30",
        "30:",
        ":",
        "1.5:00",
        "1.2.3",
        ".",
        "1:.",
        "-1",
        "+1",
        "1e3",
        "1E3",
        "1 30",
        "1 :30",
        "1h",
        "0x10",
        "inf",
        "nan",
        "1,5",
        QString::fromUtf8("\u0661\u0662"),         // Arabic-Indic digits
        QString::fromUtf8("\uFF11:\uFF12\uFF13"),   // full-width digits
        QString::fromUtf8("1\u00A0:30"),            // a blank inside
        digits400,                                  // infinite as a number
        digits400 + ":00",
        "1:" + QString(300, QLatin1Char('9')),     // finite, but not below 60
        "1:" + digits400 + ".5",
        // Each part finite, the total not: three parts of 1e306 would be.
        QString(306, QLatin1Char('9')).prepend("1") + ":59:59",
    };
    for (const QString& text : refused) {
        EXPECT_EQ(parseTime(text), std::nullopt) << text.toStdString();
    }
}

TEST(TimeTextsTest, ParseTimeTakesAFiniteHugeFirstPart) {
    // 300 digits are still a finite number of seconds (about 1e300); only the
    // total or a part that overflows to infinity is refused.
    const QString digits300(300, QLatin1Char('9'));
    // Each result is compared exactly with the nearest double; 300 nines as minutes times 60 gives
    // 6e301.
    EXPECT_EQ(parseTime(digits300), 1e300);
    EXPECT_EQ(parseTime(digits300 + ":00"), 6e301);
    EXPECT_EQ(parseTime(digits300 + ".5"), 1e300);
}

TEST(TimeTextsTest, TypedTextsReadBackWhatWasWritten) {
    for (const double seconds : {0.0, 0.001, 83.45, 3599.999, 360000.5}) {
        // Milliseconds survive the round trip, hence the 1e-6 tolerance.
        const std::optional<double> parsed = parseTime(formatTime(seconds));
        ASSERT_TRUE(parsed.has_value());
        EXPECT_NEAR(*parsed, seconds, 1e-6);
    }
}

} // namespace
} // namespace corvane
