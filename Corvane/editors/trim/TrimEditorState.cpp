#include "Corvane/editors/trim/TrimEditorState.h"

#include "Corvane/editors/trim/TimeTexts.h"

namespace corvane {
namespace {

// An end typed this far past the video's end still means its end: texts
// carry milliseconds, a duration need not.
constexpr double endTolerance = 0.0005;

QString malformedMessage() {
    return QStringLiteral("Enter a valid time, such as 00:01:23.450 or 83.45 seconds.");
}

} // namespace

TrimEditorState::TrimEditorState(double durationSeconds, VideoTrimRange initialRange,
                                 QObject* parent)
    : QObject(parent), duration_(durationSeconds), selected_(initialRange),
      startText_(formatTime(initialRange.startSeconds)),
      endText_(formatTime(initialRange.endSeconds)) {}

std::optional<QString> TrimEditorState::validationMessage() const {
    const std::optional<double> start = parseTime(startText_);
    const std::optional<double> end = parseTime(endText_);
    if (!start || !end) {
        return malformedMessage();
    }
    // Written so that a NaN duration fails the test.
    if (*start < duration_ && *end <= duration_ + endTolerance) {
        if (*start < *end) {
            return std::nullopt;
        }
        return QStringLiteral("End time must be later than start time.");
    }
    return QStringLiteral("Times must be within the video (") + formatTime(duration_) +
           QStringLiteral(").");
}

std::optional<VideoTrimRange> TrimEditorState::typedRange() const {
    if (validationMessage()) {
        return std::nullopt;
    }
    // A text still showing the editor's own rendering of a time means that
    // exact time: editing one field must not round the other end, set on a
    // frame by the timeline, to whole milliseconds.
    const auto exact = [](const QString& text, double selected) {
        return text == formatTime(selected) ? selected : *parseTime(text);
    };
    return VideoTrimRange::clamped(exact(startText_, selected_.startSeconds),
                                   exact(endText_, selected_.endSeconds), duration_);
}

std::optional<VideoTrimRange> TrimEditorState::rangeToApply() const {
    if (validationMessage()) {
        return std::nullopt;
    }
    return selected_;
}

QString TrimEditorState::durationText() const {
    if (validationMessage()) {
        return QStringLiteral("—");
    }
    return formatTime(selected_.length());
}

void TrimEditorState::editStartText(const QString& text) {
    startText_ = text;
    Q_EMIT validityChanged();
    applyTypedTimes(true);
}

void TrimEditorState::editEndText(const QString& text) {
    endText_ = text;
    Q_EMIT validityChanged();
    applyTypedTimes(false);
}

void TrimEditorState::applyTypedTimes(bool editedStart) {
    const std::optional<VideoTrimRange> typed = typedRange();
    if (!typed || *typed == selected_) {
        return;
    }
    changeSelectedRange(*typed);
    Q_EMIT selectRequested(typed->startSeconds, typed->endSeconds,
                           editedStart ? typed->startSeconds : typed->endSeconds);
}

void TrimEditorState::setSelectedRange(const VideoTrimRange& range) {
    if (range == selected_) {
        return;
    }
    changeSelectedRange(range);
}

void TrimEditorState::changeSelectedRange(const VideoTrimRange& range) {
    selected_ = range;
    if (typedRange() != range) {
        startText_ = formatTime(range.startSeconds);
        endText_ = formatTime(range.endSeconds);
        Q_EMIT textsRewritten();
        Q_EMIT validityChanged();
    }
    Q_EMIT selectedRangeChanged(range);
}

} // namespace corvane
