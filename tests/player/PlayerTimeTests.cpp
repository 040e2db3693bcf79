#include "Corvane/editors/PlayerControlBar.h"
#include "Corvane/editors/PlayerTime.h"

#include <QSignalSpy>
#include <QSlider>
#include <QTest>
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

// As in any player, a click on the position slider goes to the time under
// the pointer, wherever the handle is: not a page toward it.
TEST(PlayerTimeTest, AClickOnTheSliderGoesToTheTimeUnderThePointer) {
    PlayerControlBar bar;
    bar.resize(600, 40);
    bar.show();
    bar.setRange(10, 50);
    bar.setPosition(10);
    QSlider& slider = *bar.slider();
    const QSignalSpy requested(&bar, &PlayerControlBar::positionRequested);
    for (const double share : {0.75, 0.25}) {
        SCOPED_TRACE(share);
        const QPoint point(static_cast<int>(slider.width() * share), slider.height() / 2);
        QTest::mouseClick(&slider, Qt::LeftButton, {}, point);
        ASSERT_FALSE(requested.isEmpty());
        EXPECT_NEAR(requested.back().at(0).toDouble(), 10 + 40 * share, 2.0);
    }
}

} // namespace
} // namespace corvane
