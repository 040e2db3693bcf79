// The handles under the pointer: free drags, the hold that opens the frame
// zoom, picking and shifting frames in the zoom, and the zoom's pictures.
#include "Corvane/editors/trim/VideoTrimTimeline.h"

#include <QPointer>
#include <set>
#include <algorithm>
#include <cmath>

namespace corvane {

using namespace TrimTimelineMetrics;

namespace {

// Pictures kept across zooms before the cache is cut to the open zoom's.
constexpr std::size_t zoomImageCacheLimit = 240;

} // namespace

void VideoTrimTimeline::setHoldDelay(std::chrono::milliseconds delay) {
    holdTimer_.setInterval(delay);
}

// The zoom's cell count from the strip width and the frame aspect; zoomFrameCount keeps it between
// 5 and 41, so cellWidth never divides by zero.
int VideoTrimTimeline::zoomCellCount() const {
    return zoomFrameCount(stripWidth(), video_.frameAspect);
}

double VideoTrimTimeline::cellWidth() const { return stripWidth() / zoomCellCount(); }

// Without a navigator there are no edges, which zoomTimelineX and isOtherHandleVisible treat as no
// slice frame being at the file's edge.
std::optional<FileFrameEdges> VideoTrimTimeline::fileEdges() const {
    if (!navigator_) {
        return std::nullopt;
    }
    return FileFrameEdges{navigator_->firstFrame(), navigator_->lastFrame()};
}

// The zoomed mapping applies only while the zoom has frames; otherwise times map linearly over the
// whole strip.
double VideoTrimTimeline::xPosition(double time) const {
    if (zoom_ && !zoom_->frames.empty()) {
        return zoomTimelineX(*zoom_, time, fileEdges(), stripWidth(), zoomCellCount());
    }
    return trimTimelineX(time, video_.duration, stripWidth());
}

// Only the handle being dragged inside its own zoom follows the pointer, within half a cell of its
// frame edge; in every other case the line sits at the x of the handle's time.
double VideoTrimTimeline::handleLineX(TrimHandle handle) const {
    const double frameEdgeX = xPosition(handleTime(range_, handle));
    if (zoom_ && zoom_->handle == handle && drag_ && drag_->handle == handle &&
        !zoom_->frames.empty()) {
        return zoomHandleX(*zoom_, drag_->translation, frameEdgeX, stripWidth(), zoomCellCount());
    }
    return frameEdgeX;
}

// While zoomed, the zoom's own handle always shows and the other one only if its time lies within
// the span the zoom's frames cover.
bool VideoTrimTimeline::isHandleVisible(TrimHandle handle) const {
    if (!zoom_ || zoom_->handle == handle) {
        return true;
    }
    return isOtherHandleVisible(*zoom_, handleTime(range_, handle), fileEdges(), video_.duration);
}

// --- drag

void VideoTrimTimeline::dragChanged(TrimHandle handle, double translation) {
    // No drag, or a drag of the other handle, starts a new one anchored at the handle's current
    // time; the first translation is also the resting point that hold movement is measured from.
    if (!drag_ || drag_->handle != handle) {
        // A new drag: no step or snap of before may land during it.
        dropNavigation();
        drag_ = HandleDrag{.handle = handle,
                           .originSeconds = handleTime(range_, handle),
                           .translation = translation,
                           .restingTranslation = translation,
                           .holdFired = false};
        activeHandle_ = handle;
        setFocus(Qt::MouseFocusReason);
        startHoldTimer(handle);
    }
    drag_->translation = translation;
    // In the zoom, the translation picks a frame: whole cells moved since the zoom opened,
    // rounded, added to the anchor index. E.g. anchor 7, cell width 40, moved 95 points: 2.375
    // rounds to 2, so index 9. Indices past either end shift the window.
    if (zoom_) {
        if (zoom_->handle == handle) {
            const double cells = (translation - zoom_->anchorTranslation) / cellWidth();
            selectZoomFrame(static_cast<std::ptrdiff_t>(zoom_->anchorIndex) +
                            static_cast<std::ptrdiff_t>(std::round(cells)));
        }
        // While a zoom is open the free time mapping below never runs; only frame picks move the
        // handle.
        refresh();
        return;
    }
    // Moving at least holdMovement from the resting point re-arms the hold from the new place;
    // smaller moves after the hold fired leave the handle still so it does not drift while the
    // zoom's window is being fetched.
    if (std::abs(translation - drag_->restingTranslation) >= holdMovement) {
        drag_->restingTranslation = translation;
        drag_->holdFired = false;
        startHoldTimer(handle);
    } else if (drag_->holdFired) {
        refresh(); // the handle waits where it is while the zoom opens
        return;
    }
    // Free drag: the translation's share of the strip width times the duration, e.g. 40 points on
    // a 600-point strip of a 30 s video adds 2 s to the origin time.
    setHandleTime(handle, drag_->originSeconds + translation / stripWidth() * video_.duration);
}

// Stopping the timer and bumping holdGeneration_ makes a window answer still on its way be dropped
// by openFrameZoom's callback.
void VideoTrimTimeline::dragEnded(TrimHandle handle) {
    holdTimer_.stop();
    ++holdGeneration_;
    if (!drag_) {
        return;
    }
    const bool wasZoomed = zoom_.has_value();
    const bool stoodStill = drag_->translation == 0;
    drag_.reset();
    closeZoom();
    // A zoomed drag already landed on a picked frame, and a press that never moved changed
    // nothing, so only a free drag that moved is snapped; the exact comparison means any
    // translation other than 0 counts as moved.
    if (!wasZoomed && !stoodStill) {
        snapHandleToFrame(handle);
    }
    refresh();
}

void VideoTrimTimeline::setHandleTime(TrimHandle handle, double time) {
    // rangeWithHandleAt keeps the minimum length and the video's bounds, so the player is sent to
    // the handle's resulting time, which can differ from the requested one.
    setRangeFromUser(rangeWithHandleAt(range_, handle, time, video_.duration));
    seekTo(handleTime(range_, handle));
}

// --- hold

void VideoTrimTimeline::startHoldTimer(TrimHandle handle) {
    // Each restart bumps the generation so a window answer of an earlier hold no longer opens a
    // zoom.
    ++holdGeneration_;
    holdHandle_ = handle;
    holdTimer_.start();
}

void VideoTrimTimeline::holdTimerFired() {
    // A hold that outlived its drag, or fired for the other handle, does nothing.
    if (!drag_ || drag_->handle != holdHandle_) {
        return;
    }
    drag_->holdFired = true;
    openFrameZoom(holdHandle_);
}

void VideoTrimTimeline::openFrameZoom(TrimHandle handle) {
    if (!navigator_ || !drag_ || drag_->handle != handle || zoom_) {
        return;
    }
    // Asks for one more frame than the zoom shows on each side of the probe frame, so the slice
    // can fill the strip whichever side the anchor lands on.
    const auto around = static_cast<std::size_t>(zoomCellCount()) + 1;
    // The captured generation drops the answer if a new hold started or the drag ended before it
    // arrives.
    const std::uint64_t generation = holdGeneration_;
    navigator_->window(trimProbeTime(range_, handle), around, around, videoStop_.get_token(),
                       onMainThread([this, generation, handle](FrameWindowAnswer answer) {
                           if (generation == holdGeneration_) {
                               zoomWindowArrived(handle, answer);
                           }
                       }));
}

void VideoTrimTimeline::zoomWindowArrived(TrimHandle handle, const FrameWindowAnswer& answer) {
    if (answer.failed || !answer.window || answer.window->frames.empty()) {
        return;
    }
    // A pointer that moved meanwhile cleared holdFired: no zoom then.
    if (!drag_ || drag_->handle != handle || !drag_->holdFired || zoom_) {
        return;
    }
    const double width = stripWidth();
    const int n = zoomCellCount();
    // The anchor frame's left edge goes where the handle sits on the plain strip; for the end
    // handle one cell further left, e.g. strip 600 and 15 cells give 40-point cells, an end at 12
    // s of 30 gives x 240, then 200, so the anchor cell spans 200 to 240 and ends under the
    // handle.
    double x = width * handleTime(range_, handle) / std::max(video_.duration, 0.001);
    if (handle == TrimHandle::end) {
        x -= width / n; // the end frame ends at the handle
    }
    FrameZoomSlice slice = makeFrameZoom(answer.window->frames, answer.window->anchor, x, width, n);
    // A new zoom generation drops shift answers that belong to an earlier zoom.
    ++zoomGeneration_;
    startStripFade();
    zoom_ = FrameZoom{.handle = handle,
                      .frames = std::move(slice.frames),
                      .anchorIndex = slice.anchorIndex,
                      .anchorTranslation = drag_->translation,
                      .originX = slice.originX,
                      .selectedIndex = std::nullopt,
                      .isShifting = false};
    // The pointer's current translation becomes the reference for frame picks, and the anchor
    // frame is applied straight away.
    selectZoomFrame(static_cast<std::ptrdiff_t>(zoom_->anchorIndex));
    loadZoomImages();
    refresh();
    Q_EMIT contentChanged();
}

// --- picking frames in the zoom

void VideoTrimTimeline::selectZoomFrame(std::ptrdiff_t index) {
    if (!zoom_ || zoom_->frames.empty()) {
        return;
    }
    // An index past either end first tries to shift the window by the overrun; only when no shift
    // starts (file edge, a shift already running, no navigator) is the clamped edge frame picked.
    const auto last = static_cast<std::ptrdiff_t>(zoom_->frames.size()) - 1;
    const std::ptrdiff_t k = std::clamp(index, std::ptrdiff_t{0}, last);
    if (k != index &&
        shiftZoomWindow(static_cast<std::size_t>(k), static_cast<std::size_t>(std::abs(index - k)))) {
        return;
    }
    const auto selected = static_cast<std::size_t>(k);
    // Picking the frame already selected again would repeat applyFrame and the seek, so it returns
    // early.
    if (zoom_->selectedIndex == selected) {
        return;
    }
    const VideoFrame frame = zoom_->frames[selected];
    if (!applyFrame(zoom_->handle, frame)) {
        return; // the minimum length would break
    }
    if (zoom_) {
        zoom_->selectedIndex = selected;
    }
    // Seeking to the frame's middle keeps the player off the boundary, where it could show the
    // neighbouring frame.
    seekTo(frame.seconds + frame.duration * 0.5);
}

bool VideoTrimTimeline::shiftZoomWindow(std::size_t edge, std::size_t overrun) {
    // isShifting allows one shift request at a time; overruns during it are answered by picking
    // the edge frame.
    if (!navigator_ || !zoom_ || zoom_->isShifting) {
        return false;
    }
    const VideoFrame frame = zoom_->frames[edge];
    if ((edge == 0 && frame == navigator_->firstFrame()) ||
        (edge != 0 && frame == navigator_->lastFrame())) {
        return false; // the file's edge: the edge frame is picked instead
    }
    zoom_->isShifting = true;
    // The new window is centred on the edge frame with the overrun added to each side, so the
    // frame the pointer ran to lies within it.
    const auto around = static_cast<std::size_t>(zoomCellCount()) + 1 + overrun;
    const std::uint64_t generation = zoomGeneration_;
    const TrimHandle handle = zoom_->handle;
    navigator_->window(
        frame.seconds + frame.duration * 0.5, around, around, videoStop_.get_token(),
        onMainThread([this, generation, handle, edge, overrun](FrameWindowAnswer answer) {
            if (generation == zoomGeneration_) {
                zoomShiftArrived(handle, edge, overrun, answer);
            }
        }));
    return true;
}

void VideoTrimTimeline::zoomShiftArrived(TrimHandle handle, std::size_t edge, std::size_t overrun,
                                         const FrameWindowAnswer& answer) {
    if (!zoom_ || zoom_->handle != handle) {
        return;
    }
    // The flag is cleared before the failure check so a failed shift does not block later ones.
    zoom_->isShifting = false;
    if (answer.failed || !answer.window || answer.window->frames.empty()) {
        return;
    }
    const VideoFrameWindow& window = *answer.window;
    const auto lastIndex = static_cast<std::ptrdiff_t>(window.frames.size()) - 1;
    const auto anchor = static_cast<std::ptrdiff_t>(window.anchor);
    const auto k = static_cast<std::ptrdiff_t>(overrun);
    // The target is the edge frame moved by the overrun in the direction the pointer went, e.g.
    // edge 0, overrun 2 and an answer anchored at 20 give 18, which becomes the leftmost cell;
    // clamped to the frames returned.
    const std::ptrdiff_t target =
        std::clamp(edge == 0 ? anchor - k : anchor + k, std::ptrdiff_t{0}, lastIndex);
    const double width = stripWidth();
    const int n = zoomCellCount();
    // The target frame becomes the leftmost or the rightmost cell.
    const double x = edge == 0 ? 0 : width - width / n;
    FrameZoomSlice slice =
        makeFrameZoom(window.frames, static_cast<std::size_t>(target), x, width, n);
    // Picks continue from the pointer's position when the new window arrives; without a drag the
    // old reference is kept.
    const double anchorTranslation = drag_ ? drag_->translation : zoom_->anchorTranslation;
    zoom_ = FrameZoom{.handle = handle,
                      .frames = std::move(slice.frames),
                      .anchorIndex = slice.anchorIndex,
                      .anchorTranslation = anchorTranslation,
                      .originX = slice.originX,
                      .selectedIndex = std::nullopt,
                      .isShifting = false};
    selectZoomFrame(static_cast<std::ptrdiff_t>(zoom_->anchorIndex));
    loadZoomImages();
    refresh();
    Q_EMIT contentChanged();
}

void VideoTrimTimeline::closeZoom() {
    if (!zoom_) {
        return;
    }
    // Bumping both generations drops shift and picture answers of this zoom; the stop request
    // cancels picture work, a fresh stop source serves the next zoom since a stopped one stays
    // stopped, and the loading flag is cleared because a stopped request may never answer.
    startStripFade();
    zoom_.reset();
    ++zoomGeneration_;
    // The zoom's shift and picture work ends with it.
    ++zoomImagesGeneration_;
    zoomImagesStop_.request_stop();
    zoomImagesStop_ = std::stop_source();
    zoomImagesLoading_ = false;
    refresh();
    Q_EMIT contentChanged();
}

// --- the zoom's pictures

void VideoTrimTimeline::loadZoomImages() {
    // Only one chain of picture requests runs at a time; a running chain asks again after each
    // answer, which picks up frames added since.
    if (zoomImagesLoading_ || !navigator_) {
        return; // a running loader picks up new frames itself
    }
    zoomImagesLoading_ = true;
    requestMissingZoomImages();
}

// Asks only for frames with no cached picture, keyed by frame start; nothing missing ends the
// chain.
void VideoTrimTimeline::requestMissingZoomImages() {
    std::vector<VideoFrame> missing;
    if (zoom_) {
        for (const VideoFrame& frame : zoom_->frames) {
            if (!zoomImages_.contains(frame.seconds)) {
                missing.push_back(frame);
            }
        }
    }
    if (missing.empty() || !navigator_) {
        zoomImagesLoading_ = false;
        return;
    }
    const std::uint64_t generation = zoomImagesGeneration_;
    navigator_->thumbnails(std::move(missing), zoomImagePixels, zoomImagesStop_.get_token(),
                           onMainThread([this, generation](FramePictures pictures) {
                               storeZoomImages(generation, std::move(pictures));
                           }));
}

void VideoTrimTimeline::storeZoomImages(std::uint64_t generation, FramePictures pictures) {
    // Answers from before a zoom closed are dropped; a failed or empty answer ends the chain
    // without retrying.
    if (generation != zoomImagesGeneration_) {
        return;
    }
    if (!pictures || pictures->empty()) {
        zoomImagesLoading_ = false;
        return;
    }
    // The cache is pruned before inserting, then the chain asks for what is still missing, since a
    // shift may have changed the frames meanwhile.
    pruneZoomPictures(zoomImages_, zoom_ ? zoom_->frames : std::vector<VideoFrame>{},
                      pictures->size(), zoomImageCacheLimit);
    for (auto& [seconds, image] : *pictures) {
        zoomImages_[seconds] = std::move(image);
    }
    update();
    requestMissingZoomImages();
}

// When cache plus incoming would exceed the limit, every picture not of a shown frame is dropped,
// e.g. 230 cached plus 15 incoming over 240 keeps only shown frames; the result can still exceed
// the limit when the shown frames alone do.
void pruneZoomPictures(std::map<double, QImage>& cache, const std::vector<VideoFrame>& shown,
                       std::size_t incoming, std::size_t limit) {
    if (cache.size() + incoming <= limit) {
        return;
    }
    std::set<double> kept;
    for (const VideoFrame& frame : shown) {
        kept.insert(frame.seconds);
    }
    std::erase_if(cache, [&](const auto& entry) { return !kept.contains(entry.first); });
}

} // namespace corvane
