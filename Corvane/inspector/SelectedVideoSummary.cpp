/*
 * Builds and fills the "Selected video" section. The constructor creates every row once, in
 * display order, and records each titled row in rows_. show() stores a copy of the video,
 * settings, item state and trim in shown_ and calls render(), which rewrites every label and
 * toggles the callout, the output row and the estimate rows. A locale change renders again from
 * that stored copy. valueOf() and shownRows() read back only what is visible, walking rows_ in
 * construction order.
 */
#include "Corvane/inspector/SelectedVideoSummary.h"

#include "Corvane/inspector/DecimalField.h"
#include "Corvane/inspector/FailureCallout.h"
#include "Corvane/inspector/InspectorNote.h"
#include "Corvane/inspector/MonoValue.h"
#include "Corvane/ui/TokenTint.h"
#include "Corvane/ui/TextFormatting.h"
#include "CorvaneKit/video/VideoBackend.h"

#include <QEvent>
#include <QLabel>
#include <QLayout>
#include <QLocale>
#include <cmath>

namespace corvane {
namespace {

// Every value column shares this look: plain text, so file and codec names are never read as rich
// text, right-aligned, selectable with the mouse and tinted secondary.
QLabel* valueLabel() {
    auto* label = new QLabel;
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    tintText(label, tokens::colorTextSecondary);
    return label;
}

// E.g. a 1920 by 1080 size reads "1920 × 2080" with the width first; only the two numbers vary.
QString sizeText(PixelSize size) {
    return QStringLiteral("%1 × %2").arg(size.width).arg(size.height);
}

QString fromStd(const std::string& text) {
    return QString::fromStdString(text);
}

} // namespace

std::optional<std::int64_t> estimatedVideoByteCount(double seconds, std::int64_t bitsPerSecond) {
    // A NaN or negative duration counts as zero seconds, so the estimate is then 0 bytes rather
    // than none.
    double bytes = std::isnan(seconds) || seconds < 0 ? 0.0 : seconds;
    bytes *= static_cast<double>(bitsPerSecond);
    // Multiplying by 0.125 divides by eight bits per byte: 10 s at 8000000 bit/s gives 80000000 ×
    // 0.125 = 10000000 bytes.
    bytes *= 0.125;
    // 2^63 is the first double beyond a 64-bit count.
    if (!std::isfinite(bytes) || std::abs(bytes) >= 9223372036854775808.0) {
        return std::nullopt;
    }
    // The cast cuts toward zero; the range check above keeps it inside the 64-bit range.
    return static_cast<std::int64_t>(bytes);
}

// The engine and estimate rows are stacks of a titled row and a note, 4 px apart; their titled
// rows are pushed to rows_ by hand so valueOf and shownRows still find them.
SelectedVideoSummary::SelectedVideoSummary(QWidget* parent)
    : FormSection(tr("Selected video"), parent) {
    setObjectName(QStringLiteral("selectedVideo"));
    // The callout comes first and stays out of rows_; shownRows reports it under its own name.
    callout_ = new FailureCallout;
    addRow(callout_);

    resolution_ = valueLabel();
    addValueRow(tr("Resolution"), resolution_);
    codec_ = valueLabel();
    addValueRow(tr("Codec"), codec_);

    engine_ = valueLabel();
    auto* engineTitleRow = new LabeledRow(tr("Export engine"), engine_);
    rows_.push_back(engineTitleRow);
    explanation_ = new InspectorNote(QString(), std::nullopt);
    explanation_->setObjectName(QStringLiteral("engineExplanation"));
    engineRow_ = stackedRow({engineTitleRow, explanation_});
    engineRow_->layout()->setSpacing(4);
    addRow(engineRow_);

    frameRate_ = valueLabel();
    addValueRow(tr("Frame rate"), frameRate_);
    audio_ = valueLabel();
    addValueRow(tr("Audio"), audio_);
    original_ = new MonoValue;
    addValueRow(tr("Original"), original_);
    afterTrim_ = new MonoValue;
    addValueRow(tr("After trim"), afterTrim_);
    // A copy shows the container right after the trim; a re-encode shows
    // the output size between them.
    output_ = valueLabel();
    // The row is kept so render can hide it when the settings copy the streams.
    outputRow_ = addValueRow(tr("Output"), output_);
    container_ = valueLabel();
    addValueRow(tr("Container"), container_);

    estimate_ = valueLabel();
    auto* estimateRow = new LabeledRow(tr("Estimated video size"), estimate_);
    rows_.push_back(estimateRow);
    estimateRows_ = stackedRow(
        {estimateRow,
         new InspectorNote(tr("Audio and container data add to this estimate."), std::nullopt)});
    estimateRows_->layout()->setSpacing(4);
    addRow(estimateRows_);
}

// Records the row in rows_ for valueOf and shownRows, adds it to the section and returns it for
// callers that toggle it.
LabeledRow* SelectedVideoSummary::addValueRow(const QString& title, QLabel* value) {
    auto* row = new LabeledRow(title, value);
    rows_.push_back(row);
    addRow(row);
    return row;
}

// The inputs are kept by value so a locale change can render again without the caller.
void SelectedVideoSummary::show(const ImportedVideoAsset& video,
                                const VideoExportSettings& settings, const LibraryItemState& state,
                                const VideoTrimRange& trim) {
    shown_ = Shown{video, settings, state, trim};
    render();
}

// Empty before the first show(); otherwise the settings' output extension for this source,
// upper-cased.
QString SelectedVideoSummary::containerText() const {
    if (!shown_) {
        return {};
    }
    return fromStd(shown_->settings.outputExtension(shown_->video.sourceURL)).toUpper();
}

// Needs a prior show(): shown_ is read without a check, and changeEvent guards its own call.
void SelectedVideoSummary::render() {
    const ImportedVideoAsset& video = shown_->video;
    const VideoExportSettings& settings = shown_->settings;
    const VideoDescriptor& facts = video.descriptor;
    const QString container = containerText();

    // Only a failed item state shows the callout; its text gets the source's filename and the
    // container text.
    const auto* failed = shown_->state.get<LibraryItemState::Failed>();
    callout_->setVisible(failed != nullptr);
    if (failed) {
        callout_->setFailure(failed->message, video.sourceURL.filename().string(),
                             container.toStdString());
    }

    resolution_->setText(sizeText(facts.pixelSize()));
    codec_->setText(fromStd(facts.codecName()));
    engine_->setText(fromStd(VideoBackend::displayName(video.sourceURL, settings)));
    explanation_->setText(fromStd(VideoBackend::explanation(video.sourceURL, settings)));
    frameRate_->setText(decimalText(facts.nominalFrameRate(), locale()));
    audio_->setText(facts.hasAudio() ? tr("Included") : tr("None"));
    original_->setText(formatDuration(facts.durationSeconds()));
    const double trimmed = shown_->trim.length();
    afterTrim_->setText(formatDuration(trimmed));

    const bool reencoding = settings.isReencoding();
    outputRow_->setVisible(reencoding);
    // encodedTargetSize resolves the chosen resolution against the source size; the text is set
    // even while the row is hidden.
    output_->setText(sizeText(encodedTargetSize(settings.resolution, facts.pixelSize())));
    container_->setText(container);

    // The estimate rows need both re-encoding and a chosen bitrate; the estimate uses the trimmed
    // length and shows a dash when the byte count is none.
    estimateRows_->setVisible(reencoding && settings.videoBitrate.has_value());
    if (settings.videoBitrate) {
        const auto bytes = estimatedVideoByteCount(trimmed, *settings.videoBitrate);
        estimate_->setText(QStringLiteral("≈ ") +
                           (bytes ? formatByteCount(*bytes) : QStringLiteral("—")));
    }
}

void SelectedVideoSummary::changeEvent(QEvent* event) {
    FormSection::changeEvent(event);
    // Before any show() there is nothing to render, so a locale change is ignored.
    if (event->type() == QEvent::LocaleChange && shown_) {
        render();
    }
}

// Visibility is judged relative to this section, so a hidden section still reports its rows; a
// matching row whose value is not a QLabel is skipped.
QString SelectedVideoSummary::valueOf(const QString& title) const {
    for (const LabeledRow* row : rows_) {
        if (row->title() == title && row->isVisibleTo(this)) {
            if (const auto* label = qobject_cast<const QLabel*>(row->value())) {
                return label->text();
            }
        }
    }
    return {};
}

QStringList SelectedVideoSummary::shownRows() const {
    QStringList titles;
    const auto visible = [this](const QWidget* widget) { return widget->isVisibleTo(this); };
    if (visible(callout_)) {
        titles << QStringLiteral("FailureCallout");
    }
    for (const LabeledRow* row : rows_) {
        if (visible(row)) {
            titles << row->title();
            // The explanation has no LabeledRow of its own, so it is listed right after the engine
            // row it is stacked with.
            if (row->value() == engine_) {
                titles << QStringLiteral("Explanation");
            }
        }
    }
    return titles;
}

QString SelectedVideoSummary::engineExplanation() const {
    return explanation_->text();
}

} // namespace corvane
