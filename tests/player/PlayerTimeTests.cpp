#include "Corvane/editors/PlayerControlBar.h"
#include "Corvane/editors/PlayerTime.h"

#include <QSlider>
#include <gtest/gtest.h>
#include <limits>

namespace corvane {
namespace {

TEST(PlayerTimeTest, ReadsWholeMinutesAndSecondsTruncated) {
    const struct {
        double seconds;
        const char* text;
    } cases[] = {
        {0, "00:00"},
        {75.9, "01:15"},
        {3725, "62:05"},
        {3725.4, "62:05"},
        {59.999, "00:59"},
        {-3, "00:00"},
        {std::numeric_limits<double>::quiet_NaN(), "00:00"},
        {6000, "100:00"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(formatPlayerTime(c.seconds).toStdString(), c.text) << c.seconds;
    }
}

TEST(PlayerTimeTest, TheReadoutShowsThePositionAndTheRangeEndOnTheSourceTimeline) {
    PlayerControlBar bar;
    bar.setRange(60, 120);
    bar.setPosition(75.9);
    EXPECT_EQ(bar.readoutText().toStdString(), "01:15 / 02:00");
    // A zero-length range still gives the slider a span.
    bar.setRange(5, 5);
    EXPECT_GT(bar.slider()->maximum(), bar.slider()->minimum());
    EXPECT_NEAR(bar.secondsForValue(bar.slider()->maximum()), 5.001, 1e-9);
}

} // namespace
} // namespace corvane
