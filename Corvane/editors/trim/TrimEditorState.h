#pragma once

#include "CorvaneKit/video/VideoTrimRange.h"

#include <QObject>
#include <QString>
#include <optional>

namespace corvane {

// The trim editor's working copy of a video's range and the two time texts
// the user types, with the rules that tie them together. Nothing reaches the
// model from here: the editor's apply action takes `rangeToApply`. Typed
// times move the range only while both texts are valid; a range set by the
// timeline rewrites both texts unless they already describe it, so a time
// stays in the form the user typed it ("83.45"). GUI thread only.
class TrimEditorState final : public QObject {
    Q_OBJECT
public:
    // `durationSeconds` is taken as it is (NaN and 0 make every pair of
    // times invalid); the texts start as the long form of `initialRange`.
    TrimEditorState(double durationSeconds, VideoTrimRange initialRange,
                    QObject* parent = nullptr);

    double durationSeconds() const { return duration_; }
    const VideoTrimRange& selectedRange() const { return selected_; }
    const QString& startText() const { return startText_; }
    const QString& endText() const { return endText_; }

    // Why the texts cannot be applied, or nothing when both are valid.
    std::optional<QString> validationMessage() const;
    // The range the texts describe, fitted into the video; nothing while
    // `validationMessage` is present.
    std::optional<VideoTrimRange> typedRange() const;
    // The selected range, or nothing while the texts are invalid.
    std::optional<VideoTrimRange> rangeToApply() const;
    // The selected range's length in the long form, "—" while invalid.
    QString durationText() const;

    // The user's edit of a field (never the editor's own rewrites): stores
    // the text, then takes a valid typed range and asks the player to show
    // its start (Start field) or its end (End field).
    void editStartText(const QString& text);
    void editEndText(const QString& text);

    // The timeline's write of the range (a handle moved or snapped).
    void setSelectedRange(const VideoTrimRange& range);

Q_SIGNALS:
    // Pause, play only start to end and show `seekSeconds`.
    void selectRequested(double startSeconds, double endSeconds, double seekSeconds);
    // The working range changed (typed or from the timeline).
    void selectedRangeChanged(const VideoTrimRange& range);
    // The texts were rewritten by the editor, not typed: fields show them.
    void textsRewritten();
    // A text changed, so the message, the duration and Apply may have.
    void validityChanged();

private:
    void applyTypedTimes(bool editedStart);
    void changeSelectedRange(const VideoTrimRange& range);

    double duration_;
    VideoTrimRange selected_;
    QString startText_;
    QString endText_;
};

} // namespace corvane
