#include "CorvaneKit/video/playback/DecodeAheadQueue.h"
#include "PlaybackFakes.h"

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

namespace corvane {
namespace {

using namespace playbacktest;

// What a next() started now gives: a sample's log text, "end", "cancelled"
// or the error's text. (QCoro::waitFor never returns from a task that throws.)
QCoro::Task<> takeInto(DecodeAheadQueue& queue, std::optional<std::string>& out) {
    try {
        const auto sample = co_await queue.next({});
        out = !sample ? "end"
                      : (sample->imageBuffer ? "video " : "audio ") +
                            seconds(sample->presentationTime().seconds());
    } catch (const platform::CancellationError&) {
        out = "cancelled";
    } catch (const std::exception& error) {
        out = error.what();
    }
}

std::string take(DecodeAheadQueue& queue) {
    std::optional<std::string> taken;
    auto task = takeInto(queue, taken);
    if (!waitFor([&] { return taken.has_value(); }, std::chrono::milliseconds(5000))) {
        return "still waiting";
    }
    return *taken;
}

// Until the reader has delivered nothing for a while.
std::size_t deliveredOnceQuiet(const ScriptedReader& reader) {
    std::size_t before = 0;
    do {
        before = reader.delivered();
        spin(std::chrono::milliseconds(30));
    } while (reader.delivered() != before);
    return before;
}

TEST(DecodeAheadQueueTest, DecodesAheadInOrderWithinItsBoundAndGoesOnAsSamplesAreTaken) {
    auto reader = std::make_shared<ScriptedReader>(MediaScript::regular(0, 1, 25, true));
    DecodeAheadQueue queue(reader, {.samples = 64, .videoFrames = 4, .pixelBytes = 1 << 30});

    EXPECT_EQ(take(queue), "video 0.000");
    // Four frames and the sound between them wait; the decoder rests.
    EXPECT_EQ(deliveredOnceQuiet(*reader), 9U);
    EXPECT_EQ(take(queue), "audio 0.000");
    EXPECT_EQ(deliveredOnceQuiet(*reader), 9U) << "still four frames queued";
    EXPECT_EQ(take(queue), "video 0.040");
    EXPECT_EQ(deliveredOnceQuiet(*reader), 11U);

    std::vector<std::string> rest;
    for (std::string next = take(queue); next != "end"; next = take(queue)) {
        rest.push_back(next);
    }
    ASSERT_EQ(rest.size(), 47U);
    EXPECT_EQ(rest.front(), "audio 0.040");
    EXPECT_EQ(rest.back(), "audio 0.960");
    EXPECT_EQ(take(queue), "end");
    EXPECT_FALSE(reader->callsOverlapped());
}

TEST(DecodeAheadQueueTest, AReadFailureComesAfterTheSamplesReadBeforeIt) {
    MediaScript script = MediaScript::regular(0, 1, 25, false);
    script.decodeFailureAt = 2;
    auto reader = std::make_shared<ScriptedReader>(script);
    DecodeAheadQueue queue(reader);
    EXPECT_EQ(take(queue), "video 0.000");
    EXPECT_EQ(take(queue), "video 0.040");
    EXPECT_EQ(take(queue), "Could not decode media: Invalid data found.");
    EXPECT_EQ(take(queue), "Could not decode media: Invalid data found.");
}

TEST(DecodeAheadQueueTest, ASeekWaitsForTheDecodeInProgressAndDropsWhatWasReadAhead) {
    auto reader = std::make_shared<ScriptedReader>(MediaScript::regular(0, 10, 25, false));
    reader->holdAt(3);
    DecodeAheadQueue queue(reader);
    EXPECT_EQ(take(queue), "video 0.000");
    ASSERT_TRUE(waitFor([&] { return reader->callsInFlight() == 1; }));

    auto seeking = queue.seek(5.0, {});
    spin(std::chrono::milliseconds(30));
    EXPECT_TRUE(reader->seeks().empty()) << "the decode in progress has not ended";
    reader->open();
    QCoro::waitFor(seeking);
    EXPECT_EQ(reader->seeks(), std::vector<double>{5.0});
    EXPECT_EQ(take(queue), "video 5.000");
    EXPECT_EQ(take(queue), "video 5.040");
    EXPECT_FALSE(reader->callsOverlapped());
}

TEST(DecodeAheadQueueTest, ClosingWakesAWaitingTakeWithCancellation) {
    auto reader = std::make_shared<ScriptedReader>(MediaScript::regular(0, 1, 25, false));
    reader->holdAt(0);
    auto queue = std::make_unique<DecodeAheadQueue>(reader);
    std::optional<std::string> taken;
    auto waiting = takeInto(*queue, taken);
    ASSERT_TRUE(waitFor([&] { return reader->callsInFlight() == 1; }));
    queue.reset(); // closes
    ASSERT_TRUE(waitFor([&] { return taken.has_value(); }));
    EXPECT_EQ(*taken, "cancelled");

    reader->open(); // the decode in progress ends and drops its sample
    ASSERT_TRUE(waitFor([&] { return reader->callsInFlight() == 0; }));
    spin(std::chrono::milliseconds(30));
    EXPECT_EQ(reader->delivered(), 1U);
}

} // namespace
} // namespace corvane
