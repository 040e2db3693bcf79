/*
 * Checks TrimEditorState, which validates the typed start and end texts of a video trim against
 * the video length. It keeps a selected range that it shares with the timeline. A typed edit
 * updates that range and emits selectRequested so the player can show it. setSelectedRange, the
 * timeline's path, instead rewrites both texts and emits textsRewritten. rangeToApply has a value
 * only while the texts validate.
 */
#include "Corvane/editors/trim/TrimEditorState.h"

#include <QSignalSpy>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>

namespace corvane {
namespace {

// 120.5 seconds, which the outside message shows as 00:02:00.500.
constexpr double videoLength = 120.5;
const QString malformed = QStringLiteral("Enter a valid time, such as 00:01:23.450 or 83.45 seconds.");
const QString inverted = QStringLiteral("End time must be later than start time.");
const QString outside = QStringLiteral("Times must be within the video (00:02:00.500).");

struct Typed {
    double startSeconds;
    double endSeconds;
    double seekSeconds;
};

// Records the player requests the state makes.
struct Requests {
    // Records each selectRequested as start, end and the time to seek to.
    explicit Requests(TrimEditorState& state) {
        QObject::connect(&state, &TrimEditorState::selectRequested,
                         [this](double start, double end, double seek) {
                             made.push_back({start, end, seek});
                         });
    }
    std::vector<Typed> made;
};

TEST(TrimEditorStateTest, ValidatesTheTypedTimesInOrder) {
    struct Case {
        const char* start;
        const char* end;
        double duration;
        std::optional<QString> message;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Checks run malformed first, then outside, then inverted. The start must lie strictly before
    // the video's end, while the end may run up to half a millisecond past it. A zero or NaN
    // duration shows 00:00:00.000 in the message.
    const Case cases[] = {
        {"00:00:10.000", "00:01:00.000", videoLength, std::nullopt},
        {"83.45", "1:40", videoLength, std::nullopt},
        {" 10 ", "\n20\t", videoLength, std::nullopt},
        {"abc", "20", videoLength, malformed},
        {"10", "", videoLength, malformed},
        {"1:2:3:4", "20", videoLength, malformed},
        {"-1", "20", videoLength, malformed},
        {"1e3", "20", videoLength, malformed},
        {"1,5", "20", videoLength, malformed},
        {"10", "10", videoLength, inverted},
        {"20", "10", videoLength, inverted},
        {"120.5", "121", videoLength, outside},            // the start must lie inside
        {"120.5", "120.5", videoLength, outside},          // a start at the very end
        {"200", "150", videoLength, outside},              // outside wins over inverted
        {"120.4", "120.5004", videoLength, std::nullopt},  // the end's half millisecond
        {"10", "120.501", videoLength, outside},
        {"abc", "500", videoLength, malformed},            // malformed wins over outside
        {"500", "abc", videoLength, malformed},
        {"0", "1", 0, QStringLiteral("Times must be within the video (00:00:00.000).")},
        {"0", "1", nan, QStringLiteral("Times must be within the video (00:00:00.000).")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.start) + " / " + c.end);
        TrimEditorState state(c.duration, {0, 1});
        state.editStartText(QString::fromUtf8(c.start));
        state.editEndText(QString::fromUtf8(c.end));
        EXPECT_EQ(state.validationMessage(), c.message);
        // An invalid pair gives no range to apply and a dash for the duration.
        EXPECT_EQ(state.rangeToApply().has_value(), !c.message.has_value());
        EXPECT_EQ(state.durationText() == QStringLiteral("—"), c.message.has_value());
    }
}

TEST(TrimEditorStateTest, OpensWithTheLongFormOfTheStoredRange) {
    TrimEditorState state(videoLength, {12.5, 70});
    EXPECT_EQ(state.startText(), QStringLiteral("00:00:12.500"));
    EXPECT_EQ(state.endText(), QStringLiteral("00:01:10.000"));
    // The duration is end minus start, 70 - 12.5 = 57.5 seconds.
    EXPECT_EQ(state.durationText(), QStringLiteral("00:00:57.500"));
    EXPECT_FALSE(state.validationMessage());
}

TEST(TrimEditorStateTest, TypingAStartMovesTheRangeAndKeepsTheTextAsTyped) {
    TrimEditorState state(videoLength, {10, 100});
    Requests requests(state);
    QSignalSpy rewritten(&state, &TrimEditorState::textsRewritten);

    // A typed start seeks the player to the new start; a typed end, further down, seeks to the
    // end.
    state.editStartText(QStringLiteral("83.45"));
    EXPECT_EQ(state.selectedRange(), (VideoTrimRange{83.45, 100}));
    ASSERT_EQ(requests.made.size(), 1u);
    EXPECT_EQ(requests.made[0].startSeconds, 83.45);
    EXPECT_EQ(requests.made[0].endSeconds, 100);
    EXPECT_EQ(requests.made[0].seekSeconds, 83.45);
    EXPECT_EQ(state.startText(), QStringLiteral("83.45"));
    // Typed text stays as typed, with no rewrite into the long form.
    EXPECT_EQ(rewritten.count(), 0);

    // The same start in another form changes nothing and asks nothing.
    state.editStartText(QStringLiteral("1:23.45"));
    // 1:23.45 parses to 83.45, the current start, so no request is made.
    EXPECT_EQ(requests.made.size(), 1u);
    EXPECT_EQ(state.startText(), QStringLiteral("1:23.45"));

    // Typing the end shows the end.
    state.editEndText(QStringLiteral("90"));
    ASSERT_EQ(requests.made.size(), 2u);
    EXPECT_EQ(requests.made[1].seekSeconds, 90);
}

TEST(TrimEditorStateTest, AnEndWithinHalfAMillisecondPastTheVideoMeansItsEnd) {
    TrimEditorState state(videoLength, {10, 100});
    // 120.5004 is within half a millisecond of 120.5, so it is taken as exactly the video's end.
    state.editEndText(QStringLiteral("120.5004"));
    EXPECT_FALSE(state.validationMessage());
    EXPECT_EQ(state.rangeToApply(), (VideoTrimRange{10, videoLength}));

    // 120.501 is a full millisecond past the end and is refused.
    state.editEndText(QStringLiteral("120.501"));
    EXPECT_EQ(state.validationMessage(), outside);
    EXPECT_FALSE(state.rangeToApply());
    // The last valid range stays selected meanwhile.
    EXPECT_EQ(state.selectedRange(), (VideoTrimRange{10, videoLength}));
}

TEST(TrimEditorStateTest, AHandleMoveRewritesBothTextsAndClearsAnInvalidOne) {
    TrimEditorState state(videoLength, {10, 100});
    Requests requests(state);
    QSignalSpy rewritten(&state, &TrimEditorState::textsRewritten);
    state.editStartText(QStringLiteral("nonsense"));
    ASSERT_TRUE(state.validationMessage());

    // A frame-exact time from the timeline is kept exactly, not rounded
    // through its text.
    const double frameTime = 2.4800000000000004;
    // The timeline's value is stored as given; only its text is rounded to milliseconds.
    state.setSelectedRange({frameTime, 100});
    EXPECT_EQ(state.selectedRange().startSeconds, frameTime);
    EXPECT_EQ(state.startText(), QStringLiteral("00:00:02.480"));
    EXPECT_EQ(state.endText(), QStringLiteral("00:01:40.000"));
    EXPECT_FALSE(state.validationMessage());
    EXPECT_EQ(rewritten.count(), 1);
    // setSelectedRange emits no selectRequested.
    EXPECT_TRUE(requests.made.empty()); // the timeline seeks for itself
    EXPECT_EQ(state.rangeToApply()->startSeconds, frameTime);

    // Typing the other end keeps the frame-exact start.
    state.editEndText(QStringLiteral("90"));
    // Only the typed end changes; the start keeps the exact double from the timeline.
    EXPECT_EQ(state.selectedRange(), (VideoTrimRange{frameTime, 90}));
    EXPECT_EQ(state.startText(), QStringLiteral("00:00:02.480"));
    // Restores end 100 so that the next call repeats the current range exactly.
    state.editEndText(QStringLiteral("00:01:40.000"));

    // The same range again is no change.
    state.setSelectedRange({frameTime, 100});
    // An unchanged range neither rewrites the texts nor emits textsRewritten again.
    EXPECT_EQ(rewritten.count(), 1);
}

TEST(TrimEditorStateTest, ATimelineRangeThatTheTextsAlreadyDescribeKeepsThem) {
    TrimEditorState state(videoLength, {10, 100});
    state.editStartText(QStringLiteral("83.45"));
    state.editEndText(QStringLiteral("90"));
    // The end moves from 90 to 95, so both texts are rewritten and the typed 83.45 takes the long
    // form.
    state.setSelectedRange({83.45, 95});
    EXPECT_EQ(state.startText(), QStringLiteral("00:01:23.450"));
    state.editStartText(QStringLiteral("30"));
    // 30 to 95 already equals the selection, so the typed 30 is kept.
    state.setSelectedRange({30, 95});
    EXPECT_EQ(state.startText(), QStringLiteral("30"));
}

} // namespace
} // namespace corvane
