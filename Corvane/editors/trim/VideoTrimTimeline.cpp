/*
 * Shows a video's frame strip with two trim handles and a playhead, and turns key steps, snaps and
 * handle presses into range edits and seek requests. Pictures and a frame navigator come through
 * the injected sources. Each answer carries a generation number, so answers for a replaced video
 * or for dropped navigation are ignored. Steps wait in steps_ and run one at a time, each held
 * back by navigationInFlight_. Every state change ends in refresh, which re-places the handles,
 * playhead and hint row and then repaints.
 */
#include "Corvane/editors/trim/VideoTrimTimeline.h"

#include "Corvane/editors/trim/PlayheadOverlay.h"
#include "Corvane/editors/trim/TimeTexts.h"
#include "Corvane/editors/trim/TrimHandleView.h"
#include "Corvane/ui/AccessibleElements.h"
#include "Corvane/ui/DesignTokens.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <algorithm>
#include <cmath>
#include <utility>

namespace corvane {

using namespace TrimTimelineMetrics;

namespace {

// Delay of the single-shot hold timer before holdTimerFired runs.
constexpr std::chrono::milliseconds defaultHoldDelay{400};
// Default length of the strip fade; setZoomAnimationDuration replaces it, and zero or less turns
// the fade off.
constexpr std::chrono::milliseconds defaultZoomAnimation{180};
// The hint row sits 6 px below the canvas; the playhead overlay in layoutChildren is given the
// same extra 6 px.
constexpr int hintRowTop = static_cast<int>(canvasHeight) + 6;

// Builds one hint-row label in the tertiary text colour: monospaced for the two time labels,
// subheadline for the hint itself.
QLabel* hintLabel(QWidget* parent, bool monospaced) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(monospaced ? systemFont(11, QFont::Medium, true) : fontSubheadline());
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, tokens::colorTextTertiary.resolved());
    label->setPalette(palette);
    // The label gets no name of its own; the row's name, set in layoutChildren, speaks for all
    // three labels.
    label->setAccessibleName(QString());
    return label;
}

} // namespace

VideoTrimTimeline::VideoTrimTimeline(TrimTimelineSources sources, QWidget* parent)
    : QWidget(parent), sources_(std::move(sources)), host_(std::make_shared<WorkerHost>(this)),
      startHandle_(new TrimHandleView(TrimHandle::start, this)),
      endHandle_(new TrimHandleView(TrimHandle::end, this)), playhead_(new PlayheadOverlay(this)),
      hintRow_(new QWidget(this)), leadingTime_(hintLabel(hintRow_, true)),
      hint_(hintLabel(hintRow_, false)), trailingTime_(hintLabel(hintRow_, true)) {
    // Strong focus lets the arrow keys reach keyPressEvent, which steps the active handle.
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_MacShowFocusRect, false);
    holdTimer_.setSingleShot(true);
    holdTimer_.setInterval(defaultHoldDelay);
    connect(&holdTimer_, &QTimer::timeout, this, &VideoTrimTimeline::holdTimerFired);
    stripFade_.setStartValue(0.0);
    stripFade_.setEndValue(1.0);
    stripFade_.setDuration(static_cast<int>(defaultZoomAnimation.count()));
    stripFade_.setEasingCurve(QEasingCurve::OutCubic);
    // Each fade step repaints; when the fade finishes, the snapshot taken by startStripFade is
    // released.
    connect(&stripFade_, &QVariantAnimation::valueChanged, this, [this] { update(); });
    connect(&stripFade_, &QVariantAnimation::finished, this, [this] {
        fadingStrip_ = QPixmap();
        update();
    });
    // A minimum width of 1 lets the hint shrink and be elided in layoutChildren instead of
    // widening the timeline.
    hint_->setMinimumWidth(1);
    hint_->setAlignment(Qt::AlignCenter);
    trailingTime_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // The overlay was created after the handles; raising it keeps the playhead line above them.
    playhead_->raise();
    setAccessibleName(tr("Trim timeline"));
    // The row reads as its label, "Clip runs from 0 to …", not as its texts.
    presentAsOneAccessibleElement(*hintRow_);
    // Lays out the children once, before any video is set.
    refresh();
}

VideoTrimTimeline::~VideoTrimTimeline() {
    // Closing the host and requesting stop on both stop sources tells loads still running that
    // this timeline is going away.
    host_->close();
    videoStop_.request_stop();
    zoomImagesStop_.request_stop();
}

// --- host interface

void VideoTrimTimeline::setVideo(const TrimTimelineVideo& video) {
    // A video counts as the same file only if one was already set with an equal URL; its other
    // fields are taken, but the pictures and navigator are kept.
    const bool sameFile = hasVideo_ && video.url == video_.url;
    video_ = video;
    hasVideo_ = true;
    if (!sameFile) {
        startLoading();
    }
    refresh();
}

void VideoTrimTimeline::startLoading() {
    // Everything that belongs to the previous file goes: its pictures, its
    // navigator (a late one is refused below) and every request in flight.
    ++videoGeneration_;
    // The old source is told to stop before it is replaced, so loads for the previous file see
    // cancellation while new loads get a fresh token.
    videoStop_.request_stop();
    videoStop_ = std::stop_source();
    // A drag on the old video is finished before its state is cleared.
    if (drag_) {
        dragEnded(drag_->handle);
    }
    closeZoom();
    dropNavigation();
    zoomImages_.clear();
    navigator_.reset();
    stripImages_.clear();
    failedCells_.clear();

    const std::uint64_t generation = videoGeneration_;
    // The negated comparison also catches NaN: a duration of 0, negative, NaN or infinite marks
    // all frameCount cells failed, and loadStrip is never called.
    if (!std::isfinite(video_.duration) || !(video_.duration > 0)) {
        // Nothing can be drawn: say so in every cell instead of showing a
        // load that never ends.
        for (int index = 0; index < frameCount; ++index) {
            failedCells_.insert(index);
        }
    } else if (sources_.loadStrip) {
        // Asks for frameCount cells at the times trimStripCellTimes spreads over the duration;
        // each cell answers on its own through storeStripCell.
        sources_.loadStrip(video_, trimStripCellTimes(video_.duration, frameCount),
                           videoStop_.get_token(),
                           onMainThread([this, generation](int index, std::optional<QImage> image) {
                               storeStripCell(generation, index, std::move(image));
                           }));
    }
    // Pending only while an opener exists; with no opener it stays false.
    navigatorPending_ = static_cast<bool>(sources_.openNavigator);
    if (sources_.openNavigator) {
        sources_.openNavigator(
            video_, videoStop_.get_token(),
            onMainThread([this, generation](std::shared_ptr<TrimFrameNavigating> navigator) {
                if (generation != videoGeneration_) {
                    return; // made for an earlier video
                }
                navigator_ = std::move(navigator);
                navigatorPending_ = false;
                Q_EMIT contentChanged();
            }));
    }
    // Announces the cleared state now; later strip cells and the navigator announce again as they
    // arrive.
    Q_EMIT contentChanged();
}

void VideoTrimTimeline::storeStripCell(std::uint64_t generation, int index,
                                       std::optional<QImage> picture) {
    // Answers for an earlier video and indexes outside 0 to frameCount-1 are dropped.
    if (generation != videoGeneration_ || index < 0 || index >= frameCount) {
        return;
    }
    // A missing or null image marks the cell failed; a later good picture for the same cell clears
    // the failure.
    if (picture && !picture->isNull()) {
        stripImages_[index] = std::move(*picture);
        failedCells_.erase(index);
    } else {
        failedCells_.insert(index);
    }
    update();
    Q_EMIT contentChanged();
}

// Emits nothing, so a range set by the host is not reported back as a user edit; setRangeFromUser
// is the emitting path.
void VideoTrimTimeline::setRange(const VideoTrimRange& range) {
    if (range == range_) {
        return;
    }
    range_ = range;
    refresh();
}

void VideoTrimTimeline::setPlayheadSeconds(std::optional<double> seconds) {
    if (seconds == playheadSeconds_) {
        return;
    }
    playheadSeconds_ = seconds;
    refresh();
}

void VideoTrimTimeline::stop() {
    // Unlike endInterruptedDrag, the drag is dropped without dragEnded, and the hold is cut off by
    // stopping the timer and bumping holdGeneration_.
    holdTimer_.stop();
    ++holdGeneration_;
    if (drag_) {
        drag_.reset();
    }
    closeZoom();
    dropNavigation();
    refresh();
}

void VideoTrimTimeline::setRangeFromUser(const VideoTrimRange& range) {
    if (range == range_) {
        return;
    }
    range_ = range;
    refresh();
    Q_EMIT rangeEdited(range_);
}

void VideoTrimTimeline::seekTo(double seconds) {
    // Sends the current range with the seek time, the same triple as the editor's Player::select.
    Q_EMIT seekRequested(range_.startSeconds, range_.endSeconds, seconds);
}

// --- stepping and snapping

void VideoTrimTimeline::dropNavigation() {
    // Bumping the generation makes any answer still in flight be ignored; clearing the flag lets
    // the next request start at once.
    ++navigationGeneration_;
    navigationInFlight_ = false;
    steps_.clear();
}

// Turns a frame into a start or end boundary through the navigator; rangeWithFrameBoundary may
// refuse it, and then nothing changes and false comes back.
bool VideoTrimTimeline::applyFrame(TrimHandle handle, const VideoFrame& frame) {
    if (!navigator_) {
        return false;
    }
    const double boundary =
        handle == TrimHandle::start ? navigator_->startTime(frame) : navigator_->endTime(frame);
    const std::optional<VideoTrimRange> range =
        rangeWithFrameBoundary(range_, handle, boundary, video_.duration);
    if (!range) {
        return false;
    }
    setRangeFromUser(*range);
    Q_EMIT frameApplied(handle, frame);
    return true;
}

void VideoTrimTimeline::snapHandleToFrame(TrimHandle handle) {
    // Without a navigator the handle cannot snap, so the player only seeks to where the handle
    // already is.
    if (!navigator_) {
        seekTo(handleTime(range_, handle));
        return;
    }
    // A snap replaces whatever navigation was waiting, steps included.
    dropNavigation();
    navigationInFlight_ = true;
    // The asked range is kept so finishSnap can tell whether the user changed the range before the
    // answer arrived.
    const VideoTrimRange asked = range_;
    const std::uint64_t generation = navigationGeneration_;
    navigator_->window(trimProbeTime(asked, handle), 0, 0, videoStop_.get_token(),
                       onMainThread([this, generation, handle, asked](FrameWindowAnswer answer) {
                           if (generation != navigationGeneration_) {
                               return;
                           }
                           navigationInFlight_ = false;
                           finishSnap(handle, asked, answer);
                           runNextStep();
                       }));
}

void VideoTrimTimeline::finishSnap(TrimHandle handle, const VideoTrimRange& asked,
                                   const FrameWindowAnswer& answer) {
    if (range_ != asked) {
        return; // the user moved on meanwhile
    }
    if (answer.failed || !answer.window || answer.window->frames.empty()) {
        seekTo(handleTime(range_, handle));
        return;
    }
    const VideoFrameWindow& window = *answer.window;
    // The window was requested with no frames before or after, so the anchor frame is taken, with
    // the anchor clamped to the last frame.
    const VideoFrame frame = window.frames[std::min(window.anchor, window.frames.size() - 1)];
    if (applyFrame(handle, frame)) {
        // Seeks to mid-frame so the player lands inside the chosen frame: a frame at 2.0 s lasting
        // 0.04 s gives 2.02 s.
        seekTo(frame.seconds + frame.duration * 0.5);
    } else {
        seekTo(handleTime(range_, handle));
    }
}

void VideoTrimTimeline::stepHandle(TrimHandle handle, int frames) {
    // Steps are refused during a drag, without a navigator, or for zero frames.
    if (!navigator_ || drag_ || frames == 0) {
        return;
    }
    steps_.push_back({handle, frames});
    runNextStep();
}

void VideoTrimTimeline::runNextStep() {
    // Only one request is out at a time; the loop repeats only when a queued step is skipped.
    while (!navigationInFlight_ && !steps_.empty()) {
        const PendingStep step = steps_.front();
        steps_.pop_front();
        if (drag_ || !navigator_) {
            continue;
        }
        navigationInFlight_ = true;
        const std::uint64_t generation = navigationGeneration_;
        // The window reaches as far as the step: −10 frames asks for 10 before and 0 after, and +3
        // asks for 0 before and 3 after.
        const auto before = static_cast<std::size_t>(std::max(-step.frames, 0));
        const auto after = static_cast<std::size_t>(std::max(step.frames, 0));
        // Each step starts from the range the previous one left.
        navigator_->window(trimProbeTime(range_, step.handle), before, after,
                           videoStop_.get_token(),
                           onMainThread([this, generation, step](FrameWindowAnswer answer) {
                               if (generation != navigationGeneration_) {
                                   return;
                               }
                               navigationInFlight_ = false;
                               finishStep(step, answer);
                               runNextStep();
                           }));
    }
}

void VideoTrimTimeline::finishStep(const PendingStep& step, const FrameWindowAnswer& answer) {
    if (drag_ || answer.failed || !answer.window || answer.window->frames.empty()) {
        return;
    }
    const VideoFrameWindow& window = *answer.window;
    const auto last = static_cast<std::ptrdiff_t>(window.frames.size()) - 1;
    // The target is clamped to the frames that came back: a 6-frame window with anchor 4 and a
    // step of +10 gives 14, clamped to 5.
    const std::ptrdiff_t index =
        std::clamp(static_cast<std::ptrdiff_t>(window.anchor) + step.frames,
                   std::ptrdiff_t{0}, last);
    const VideoFrame frame = window.frames[static_cast<std::size_t>(index)];
    if (applyFrame(step.handle, frame)) {
        seekTo(frame.seconds + frame.duration * 0.5);
    }
}

void VideoTrimTimeline::adjustHandle(TrimHandle handle, int direction) {
    // The handle becomes active first so its focus ring moves; only the sign of direction matters,
    // always one frame.
    activeHandle_ = handle;
    refresh();
    stepHandle(handle, direction > 0 ? 1 : -1);
}

void VideoTrimTimeline::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    if (key != Qt::Key_Left && key != Qt::Key_Right) {
        QWidget::keyPressEvent(event);
        return;
    }
    // Shift multiplies the step by ten: Shift+Left gives −10 frames.
    const int frames = (key == Qt::Key_Left ? -1 : 1) *
                       (event->modifiers().testFlag(Qt::ShiftModifier) ? 10 : 1);
    stepHandle(activeHandle_, frames);
    event->accept();
}

// --- a drag whose release never comes

void VideoTrimTimeline::endInterruptedDrag() {
    // Finishes a drag as if it were released; used on focus loss, hide, deactivation, a new press
    // and a change of file.
    if (drag_) {
        dragEnded(drag_->handle);
    }
}

void VideoTrimTimeline::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    refresh();
}

void VideoTrimTimeline::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    endInterruptedDrag();
    refresh();
}

void VideoTrimTimeline::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    endInterruptedDrag();
}

void VideoTrimTimeline::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    // Only losing activation ends a drag; gaining it does nothing.
    if (event->type() == QEvent::ActivationChange && !isActiveWindow()) {
        endInterruptedDrag();
    }
}

void VideoTrimTimeline::handlePressed(TrimHandle handle) {
    // A drag left from an earlier press is ended before the new one starts at offset 0.
    endInterruptedDrag();
    dragChanged(handle, 0);
}

// --- texts

QString VideoTrimTimeline::hintText() const {
    if (!zoom_) {
        return tr("Hold a handle still to choose single frames. ← → moves the selected handle by "
                  "one frame.");
    }
    // The keyframe hint appears only while the start handle is zoomed and the video shows
    // keyframes.
    if (zoom_->handle == TrimHandle::start && video_.showsKeyframes) {
        return tr("Key icons mark keyframes. A lossless cut starts at the keyframe before the "
                  "start frame.");
    }
    return tr("Showing single frames. Release to see the whole clip.");
}

QString VideoTrimTimeline::leadingTimeText() const {
    // Without zoom the labels span the whole clip, 0 to the duration; zoomed, they span the shown
    // frames.
    if (!zoom_ || zoom_->frames.empty()) {
        return formatTime(0);
    }
    return formatTime(zoom_->frames.front().seconds);
}

QString VideoTrimTimeline::trailingTimeText() const {
    if (!zoom_ || zoom_->frames.empty()) {
        return formatTime(video_.duration);
    }
    const VideoFrame& last = zoom_->frames.back();
    // The right label is the end of the last frame, its start plus its duration.
    return formatTime(last.seconds + last.duration);
}

QString VideoTrimTimeline::playheadFlagText() const {
    return playhead_->flag() ? playhead_->flag()->text : QString();
}

// --- layout

void VideoTrimTimeline::setZoomAnimationDuration(std::chrono::milliseconds duration) {
    stripFade_.setDuration(static_cast<int>(duration.count()));
}

void VideoTrimTimeline::startStripFade() {
    stripFade_.stop();
    // With the fade off or the timeline hidden, no snapshot is kept and the new strip shows at
    // once.
    if (stripFade_.duration() <= 0 || !isVisible()) {
        fadingStrip_ = QPixmap();
        return;
    }
    fadingStrip_ = stripSnapshot();
    stripFade_.start();
}

double VideoTrimTimeline::stripWidth() const { return trimStripWidth(width()); }

QSize VideoTrimTimeline::sizeHint() const {
    return {640, hintRowTop + leadingTime_->sizeHint().height()};
}

QSize VideoTrimTimeline::minimumSizeHint() const {
    // The narrowest width fits both handles side by side plus one pixel.
    return {static_cast<int>(2 * handleWidth) + 1, sizeHint().height()};
}

void VideoTrimTimeline::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    refresh();
}

void VideoTrimTimeline::layoutChildren() {
    const double startX = handleLineX(TrimHandle::start);
    const double endX = handleLineX(TrimHandle::end);
    // The start handle's box ends at its line and the end handle's box begins at its line, so both
    // sit outside the kept range.
    startHandle_->place({startX - handleWidth, flagHeight - 3});
    endHandle_->place({endX, flagHeight - 3});
    startHandle_->setVisible(isHandleVisible(TrimHandle::start));
    endHandle_->setVisible(isHandleVisible(TrimHandle::end));
    startHandle_->setFocusRing(hasFocus() && activeHandle_ == TrimHandle::start);
    endHandle_->setFocusRing(hasFocus() && activeHandle_ == TrimHandle::end);

    playhead_->setGeometry(0, 0, width(), static_cast<int>(canvasHeight) + 6);
    // While zoomed, the flag shows the zoomed handle's time over its line with no playhead line;
    // otherwise the player's position, if it can be placed; otherwise nothing.
    if (zoom_) {
        const double x = handleLineX(zoom_->handle);
        playhead_->set(PlayheadOverlay::Flag{playheadFlagCentreX(x, width()),
                                             formatTime(handleTime(range_, zoom_->handle))},
                       std::nullopt);
    } else if (const auto placement =
                   playheadPlacement(playheadSeconds_, video_.duration, width())) {
        playhead_->set(PlayheadOverlay::Flag{placement->flagCentreX, formatTime(*playheadSeconds_)},
                       placement->lineX);
    } else {
        playhead_->set(std::nullopt, std::nullopt);
    }
    // Raised again so the playhead stays above handles that setVisible may have just shown.
    playhead_->raise();

    const int rowHeight = leadingTime_->sizeHint().height();
    hintRow_->setGeometry(0, hintRowTop, width(), rowHeight);
    hintRow_->setAccessibleName(tr("Clip runs from 0 to ") + formatTime(video_.duration));
    const int side = static_cast<int>(handleWidth);
    // Width is reserved for the widest time text so the labels do not move as the times change.
    const int timeWidth = leadingTime_->fontMetrics().horizontalAdvance(QStringLiteral("000:00:00.000"));
    const int inner = std::max(width() - 2 * side, 1);
    leadingTime_->setGeometry(side, 0, std::min(timeWidth, inner), rowHeight);
    // On a narrow timeline the trailing label is held at least a handle's width from the left
    // edge.
    trailingTime_->setGeometry(std::max(width() - side - timeWidth, side), 0,
                               std::min(timeWidth, inner), rowHeight);
    // The hint gets the same margin on both sides so it stays centred: with handleWidth 10 and
    // timeWidth 90 on a 640 px timeline, it starts at 112 and is 416 px wide.
    const int hintLeft = side + timeWidth + 12;
    const int hintWidth = std::max(width() - 2 * hintLeft, 0);
    hint_->setGeometry(hintLeft, 0, hintWidth, rowHeight);
    hint_->setVisible(hintWidth > 0);
    // The visible hint is elided to fit, and the tooltip keeps the full text.
    hint_->setText(hint_->fontMetrics().elidedText(hintText(), Qt::ElideRight, hintWidth));
    hint_->setToolTip(hintText());
    leadingTime_->setText(leadingTimeText());
    trailingTime_->setText(trailingTimeText());
}

void VideoTrimTimeline::refresh() {
    layoutChildren();
    update();
}

} // namespace corvane
