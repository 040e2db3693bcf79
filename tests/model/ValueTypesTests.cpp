#include "Corvane/model/BatchTiming.h"
#include "Corvane/model/MediaSection.h"

#include <chrono>
#include <gtest/gtest.h>

namespace corvane {
namespace {

using Instant = BatchTiming::Instant;
using std::chrono::milliseconds;
using std::chrono::seconds;

Instant at(milliseconds offset) {
    return Instant(seconds(1000) + offset);
}

TEST(BatchTimingTest, ElapsedTextTruncatesSecondsAndSwitchesToHoursAtOneHour) {
    struct Row {
        milliseconds elapsed;
        const char* text;
    };
    const Row rows[] = {
        {milliseconds(0), "00:00"},           {milliseconds(7'000), "00:07"},
        {milliseconds(59'900), "00:59"},      {milliseconds(3'599'000), "59:59"},
        {milliseconds(3'599'999), "59:59"},   {milliseconds(3'600'000), "1:00:00"},
        {milliseconds(3'661'000), "1:01:01"}, {milliseconds(360'000'000), "100:00:00"},
        {milliseconds(-5'000), "00:00"},
    };
    for (const Row& row : rows) {
        const BatchTiming running = BatchTiming::startingAt(at(milliseconds(0)));
        EXPECT_EQ(running.elapsedText(at(row.elapsed)), row.text) << row.elapsed.count();

        BatchTiming finished = running;
        finished.finish(at(row.elapsed));
        EXPECT_EQ(finished.elapsedText(at(row.elapsed + seconds(500))), row.text)
            << "a finished timing no longer grows: " << row.elapsed.count();
    }
}

TEST(BatchTimingTest, FinishHappensOnceAndNeverOnATimingThatDidNotStart) {
    BatchTiming timing = BatchTiming::startingAt(at(milliseconds(0)));
    timing.finish(at(seconds(5)));
    timing.finish(at(seconds(9)));
    EXPECT_EQ(timing.finishedAt, at(seconds(5)));
    EXPECT_EQ(timing.elapsedText(at(seconds(60))), "00:05");

    BatchTiming notStarted;
    notStarted.finish(at(seconds(5)));
    EXPECT_FALSE(notStarted.hasStarted());
    EXPECT_FALSE(notStarted.finishedAt.has_value());
    EXPECT_EQ(notStarted.elapsedText(at(seconds(5))), "00:00");
}

TEST(MediaSectionTest, RawValuesAreExactAndCaseSensitive) {
    EXPECT_EQ(rawValue(MediaSection::images), "images");
    EXPECT_EQ(rawValue(MediaSection::videos), "videos");
    EXPECT_EQ(mediaSectionFromRawValue("videos"), MediaSection::videos);
    EXPECT_EQ(mediaSectionFromRawValue("Images"), std::nullopt);
    EXPECT_EQ(mediaSectionFromRawValue(""), std::nullopt);
}

} // namespace
} // namespace corvane
