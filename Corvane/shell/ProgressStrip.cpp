/*
 * Draws the batch progress strip: a capsule bar widget, and a row widget that mirrors the model's
 * current batch. Model signals drive refresh, which rewrites every label and shows or hides the
 * busy-only parts. It also runs a one-second elapsed timer while the strip is busy and visible,
 * and restarts the animator when the busy state, settled count, total or section changes. The
 * animator's frame signal sets the bar's fraction, and per-job progress reaches the animator
 * through followJob. Showing or hiding resets the animator and the remembered animation id, so
 * every show starts the bar from empty.
 */
#include "Corvane/shell/ProgressStrip.h"

#include "Corvane/model/AppModel.h"
#include "Corvane/ui/Symbols.h"
#include "Corvane/ui/TokenWidgets.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <algorithm>

namespace corvane {

namespace {

// Figures derived from one BatchProgress: items settled in any outcome, items still to go, and the
// settled share that the bar animates towards.
struct Counts {
    std::int64_t settled = 0;
    std::int64_t remaining = 0;
    double target = 0;
};

Counts countsOf(const BatchProgress& progress) {
    Counts counts;
    // Completed, failed and skipped all count as settled, so the bar advances whatever the outcome
    // of an item.
    counts.settled = progress.completed + progress.failed + progress.skipped;
    // Floored at 0, so a settled count above the total never shows a negative remaining count.
    counts.remaining = std::max<std::int64_t>(progress.total - counts.settled, 0);
    // A total below 1 gives 0 and avoids dividing by zero; otherwise the share is capped at 1. For
    // example, 4 settled of 10 gives 0.4, and 12 of 10 gives 1.
    counts.target = progress.total < 1 ? 0
                                       : std::min(1.0, static_cast<double>(counts.settled) /
                                                           static_cast<double>(progress.total));
    return counts;
}

} // namespace

// The layout can stretch the bar only between 72 and 180 pixels wide; the height stays at 6.
ProgressBar::ProgressBar(QWidget* parent) : QWidget(parent) {
    setMinimumWidth(72);
    setMaximumWidth(180);
    setFixedHeight(6);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void ProgressBar::setFraction(double fraction) {
    // Stores the raw value; it is clamped only when painted, and the repaint is scheduled here.
    fraction_ = fraction;
    update();
}

void ProgressBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const Appearance appearance = appearanceOf(QGuiApplication::palette());
    const QRectF track(rect());
    // A radius of half the height makes both ends of the track semicircular.
    const qreal radius = track.height() / 2;
    painter.setBrush(tokens::colorProgressTrack.resolved(appearance));
    painter.drawRoundedRect(track, radius, radius);
    // The fill width is the track width times the clamped fraction, e.g. 0.25 of a 120-pixel track
    // gives 30.
    const qreal width = track.width() * clampedFraction(fraction_);
    if (width > 0) {
        painter.setBrush(tokens::colorAccent.resolved(appearance));
        // The fill is never narrower than it is tall, so a tiny fraction still shows as a round
        // dot rather than a squashed sliver.
        painter.drawRoundedRect(QRectF(0, 0, std::max(width, track.height()), track.height()),
                                radius, radius);
    }
}

// The children are created without parents here and are reparented when they are added to the
// layouts below.
ProgressStrip::ProgressStrip(AppModel& model, ProgressAnimator::Clock clock, QWidget* parent)
    : QWidget(parent), model_(model), animator_(std::move(clock)), spinner_(new Spinner(16)),
      doneSymbol_(
          new SymbolView(QStringLiteral("checkmark.circle.fill"), tokens::colorSuccess, 16)),
      title_(new TokenLabel({}, fontHeadline(), tokens::colorTextPrimary)),
      count_(new TokenLabel({}, fontCallout(), tokens::colorTextSecondary)), bar_(new ProgressBar),
      completed_(new TokenLabel({}, fontCallout(), tokens::colorTextSecondary)),
      failed_(new TokenLabel({}, fontCallout(), tokens::colorTextSecondary)),
      rest_(new TokenLabel({}, fontCallout(), tokens::colorTextSecondary)), elapsed_(new QWidget),
      elapsedLabel_(new TokenLabel({},
                                   systemFont(bodyPixelSize() * 12.0 / 13.0, QFont::Medium,
                                              /*monospaced=*/true),
                                   tokens::colorTextSecondary)),
      file_(new ElidedLabel(fontCallout(), tokens::colorTextPrimary)),
      cancel_(new QPushButton(QStringLiteral("Cancel"))) {
    setFixedHeight(48);
    setAccessibleName(QStringLiteral("Batch progress"));

    auto* row = new QHBoxLayout(this);
    // The top margin of 1 keeps the contents clear of the separator line that paintEvent draws
    // along the top edge.
    row->setContentsMargins(18, 1, 12, 0);
    row->setSpacing(14);

    auto* status = new QHBoxLayout;
    status->setSpacing(7);
    status->addWidget(spinner_);
    status->addWidget(doneSymbol_);
    status->addWidget(title_);
    status->addWidget(count_);
    row->addLayout(status);

    row->addWidget(bar_, 1);

    auto* counts = new QHBoxLayout;
    counts->setSpacing(0);
    counts->addWidget(completed_);
    counts->addWidget(failed_);
    counts->addWidget(rest_);
    row->addLayout(counts);

    auto* elapsedRow = new QHBoxLayout(elapsed_);
    elapsedRow->setContentsMargins(0, 0, 0, 0);
    elapsedRow->setSpacing(4);
    elapsedRow->addWidget(new SymbolView(QStringLiteral("clock"), tokens::colorTextSecondary, 13));
    elapsedRow->addWidget(elapsedLabel_);
    row->addWidget(elapsed_);

    row->addStretch(1);
    row->addWidget(file_, 0);

    cancel_->setIcon(symbols::icon(QStringLiteral("xmark.circle")));
    row->addWidget(cancel_);

    // These labels keep their size hint horizontally, so a change in width goes to the bar
    // (stretch 1) and to the stretch before the file name.
    for (QWidget* fixed : std::initializer_list<QWidget*>{title_, count_, completed_, failed_,
                                                          rest_, elapsedLabel_}) {
        fixed->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    }

    // Cancel is the strip's only write to the model.
    connect(cancel_, &QPushButton::clicked, &model_, [this] { model_.cancelBatch(); });
    // The connection uses bar_ as its context, so it goes away together with the bar.
    connect(&animator_, &ProgressAnimator::frame, bar_,
            [this] { bar_->setFraction(animator_.renderedFraction()); });
    // The interval is set here, but the timer starts only in refresh, and only while the strip is
    // busy and visible.
    elapsedTimer_.setInterval(1000);
    connect(&elapsedTimer_, &QTimer::timeout, this, &ProgressStrip::refreshElapsed);

    // Any of these changes can alter what the strip shows, so each one triggers a full refresh.
    for (auto signal : {&AppModel::mediaSectionChanged, &AppModel::isConvertingChanged,
                        &AppModel::isExportingVideosChanged, &AppModel::progressChanged,
                        &AppModel::videoProgressChanged, &AppModel::imageBatchTimingChanged,
                        &AppModel::videoBatchTimingChanged}) {
        connect(&model_, signal, this, &ProgressStrip::refresh);
    }
    // Per-job progress skips refresh and only moves the animator.
    connect(&model_, &AppModel::videoJobProgressChanged, this, &ProgressStrip::followJob);
    // Fills every label from the model as it is now, before any signal arrives.
    refresh();
}

void ProgressStrip::setReduceMotion(bool reduceMotion) {
    // Read only when restartAnimationIfNeeded starts the next animation; an animation already
    // under way is not affected.
    reduceMotion_ = reduceMotion;
}

void ProgressStrip::refresh() {
    const bool busy = model_.isBusy();
    const bool videos = model_.mediaSection() == MediaSection::videos;
    const BatchProgress& progress = model_.currentProgress();
    const Counts counts = countsOf(progress);

    spinner_->setVisible(busy);
    doneSymbol_->setVisible(!busy);
    title_->setText(busy ? (videos ? QStringLiteral("Exporting") : QStringLiteral("Converting"))
                         : QStringLiteral("Batch complete"));
    // Shows the settled count, not the completed count: 4 completed, 1 failed and 0 skipped of 10
    // reads "5 of 10".
    count_->setText(QStringLiteral("%1 of %2").arg(counts.settled).arg(progress.total));
    count_->setVisible(busy);

    completed_->setText(QStringLiteral("%1 completed · ").arg(progress.completed));
    failed_->setText(QStringLiteral("%1 failed").arg(progress.failed));
    // A fresh font on each refresh returns the weight to normal once the failed count drops back
    // to 0.
    QFont failedFont = fontCallout();
    if (progress.failed >= 1) {
        failedFont.setWeight(QFont::DemiBold);
    }
    failed_->setFont(failedFont);
    failed_->setColorToken(progress.failed >= 1 ? tokens::colorError : tokens::colorTextSecondary);
    rest_->setText(
        QStringLiteral(" · %1 skipped · %2 remaining").arg(progress.skipped).arg(counts.remaining));

    // Empty while idle or while the model names no current file, so stale file names never stay in
    // the label.
    file_->setText(busy && progress.currentFilename
                       ? QString::fromStdString(*progress.currentFilename)
                       : QString());
    file_->setVisible(busy && progress.currentFilename.has_value());
    cancel_->setVisible(busy);
    cancel_->setAccessibleName(videos ? QStringLiteral("Cancel export")
                                      : QStringLiteral("Cancel conversion"));

    // Updates the elapsed text at once rather than waiting for the next tick.
    refreshElapsed();
    // The timer ticks only while busy and visible; it is started only when inactive, so a running
    // timer keeps its phase.
    if (busy && isVisible()) {
        if (!elapsedTimer_.isActive()) {
            elapsedTimer_.start();
        }
    } else {
        elapsedTimer_.stop();
    }
    // Runs after the labels are updated; it returns early when the strip is hidden or the
    // animation id has not changed.
    restartAnimationIfNeeded();
}

void ProgressStrip::refreshElapsed() {
    const BatchTiming& timing = model_.currentBatchTiming();
    // The clock row is hidden until the batch has started, but its accessible name is set either
    // way.
    elapsed_->setVisible(timing.hasStarted());
    const QString text = QString::fromStdString(timing.elapsedText(model_.now()));
    elapsedLabel_->setText(timing.hasStarted() ? QStringLiteral("Elapsed ") + text : QString());
    elapsed_->setAccessibleName(QStringLiteral("Elapsed time ") + text);
}

void ProgressStrip::followJob() {
    const BatchProgress& progress = model_.currentProgress();
    // Nothing to follow while idle or for an empty batch; this also avoids dividing by a total of
    // 0.
    if (!model_.isBusy() || progress.total < 1) {
        return;
    }
    const Counts counts = countsOf(progress);
    // The settled items plus the running job's progress, as a share of the total: 3 settled with
    // the job at 0.5, out of 10, gives 0.35.
    animator_.followJob((static_cast<double>(counts.settled) + model_.currentJobProgress()) /
                        static_cast<double>(progress.total));
}

void ProgressStrip::restartAnimationIfNeeded() {
    // A hidden strip starts no animation; showEvent clears the id and refreshes, so the animation
    // starts on the next show.
    if (!isVisible()) {
        return;
    }
    const BatchProgress& progress = model_.currentProgress();
    const Counts counts = countsOf(progress);
    // While busy, section, settled count and total stay the same, the target is the same, so the
    // running animation is left alone.
    const ProgressAnimationID id{model_.isBusy(), counts.settled, progress.total,
                                 model_.mediaSection()};
    if (animationID_ == id) {
        return;
    }
    animationID_ = id;
    animator_.start(id, counts.target, reduceMotion_);
}

void ProgressStrip::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Inserted anew: the bar starts empty.
    animator_.reset();
    // Cleared so that the refresh below cannot match the old id and skip starting the animation
    // from empty.
    animationID_.reset();
    refresh();
}

void ProgressStrip::hideEvent(QHideEvent* event) {
    // Resetting on hide as well as on show leaves no animation or timer running for a strip that
    // is not on screen.
    animator_.reset();
    animationID_.reset();
    elapsedTimer_.stop();
    QWidget::hideEvent(event);
}

void ProgressStrip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const Appearance appearance = appearanceOf(QGuiApplication::palette());
    // Fills the background first, then the 1-pixel separator across the top row.
    painter.fillRect(rect(), tokens::colorProgressStrip.resolved(appearance));
    painter.fillRect(QRect(0, 0, width(), 1), tokens::colorSeparator.resolved(appearance));
}

QString ProgressStrip::titleText() const {
    return title_->text();
}

QString ProgressStrip::countText() const {
    // The label keeps its last text when hidden, so the text is blanked here while idle to match
    // what is on screen.
    return model_.isBusy() ? count_->text() : QString();
}

QString ProgressStrip::countsText() const {
    return completed_->text() + failed_->text() + rest_->text();
}

bool ProgressStrip::failedIsEmphasised() const {
    // Read back from the font weight that refresh sets, which is DemiBold only when there is at
    // least one failure.
    return failed_->font().weight() == QFont::DemiBold;
}

QString ProgressStrip::elapsedText() const {
    return elapsedLabel_->text();
}

QString ProgressStrip::fileText() const {
    // isVisibleTo(this) checks the label's own visibility relative to the strip, so the answer
    // does not depend on whether the strip is shown.
    return file_->isVisibleTo(this) ? file_->text() : QString();
}

QString ProgressStrip::statusSymbol() const {
    // The checkmark symbol is reported only while idle, which matches the visibility that refresh
    // gives doneSymbol_.
    return model_.isBusy() ? QString() : doneSymbol_->symbol();
}

} // namespace corvane
