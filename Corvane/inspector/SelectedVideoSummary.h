#pragma once

#include "Corvane/inspector/FormSection.h"
#include "Corvane/model/LibraryItemState.h"
#include "CorvaneKit/video/ImportedVideoAsset.h"
#include "CorvaneKit/video/VideoExportSettings.h"
#include "CorvaneKit/video/VideoTrimRange.h"

#include <cstdint>
#include <optional>

class QLabel;

namespace corvane {

class FailureCallout;
class InspectorNote;
class LabeledRow;
class MonoValue;

// The bytes `seconds` of video take at `bitsPerSecond`: seconds x bitrate / 8,
// cut toward zero. None when that is not finite or beyond 64 bits.
std::optional<std::int64_t> estimatedVideoByteCount(double seconds, std::int64_t bitsPerSecond);

// The "Selected video" section of the video form: the failure of the last
// export in friendly words, the video's facts, the engine that will export
// it, its length before and after the trim, and what the current settings
// make of it (size, container and, with a chosen bitrate, the estimated
// video size). It only reads. GUI thread only.
class SelectedVideoSummary : public FormSection {
    Q_OBJECT

public:
    explicit SelectedVideoSummary(QWidget* parent = nullptr);

    // Shows `video` under `settings`, its item state and its trim.
    void show(const ImportedVideoAsset& video, const VideoExportSettings& settings,
              const LibraryItemState& state, const VideoTrimRange& trim);

    // The container text: the output extension in upper case.
    QString containerText() const;

    FailureCallout* failureCallout() const { return callout_; }
    // The value text of the row titled `title` ("Codec", "Output"...), empty
    // when no such row is on show.
    QString valueOf(const QString& title) const;
    // The titles of the rows on show, in order; the callout reads
    // "FailureCallout" and the engine's explanation "Explanation".
    QStringList shownRows() const;
    QString engineExplanation() const;

protected:
    void changeEvent(QEvent* event) override;

private:
    struct Shown {
        ImportedVideoAsset video;
        VideoExportSettings settings;
        LibraryItemState state;
        VideoTrimRange trim;
    };

    LabeledRow* addValueRow(const QString& title, QLabel* value);
    void render();

    std::optional<Shown> shown_;
    FailureCallout* callout_;
    QLabel* resolution_;
    QLabel* codec_;
    QWidget* engineRow_;
    QLabel* engine_;
    InspectorNote* explanation_;
    QLabel* frameRate_;
    QLabel* audio_;
    MonoValue* original_;
    MonoValue* afterTrim_;
    LabeledRow* outputRow_;
    QLabel* output_;
    QLabel* container_;
    QWidget* estimateRows_;
    QLabel* estimate_;
    std::vector<LabeledRow*> rows_;
};

} // namespace corvane
