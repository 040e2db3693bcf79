#pragma once

#include "Corvane/editors/trim/TrimFrameNavigating.h"
#include "Corvane/editors/trim/TrimTimelineGeometry.h"
#include "Corvane/editors/trim/TrimTimelineSources.h"
#include "Corvane/model/WorkerHost.h"
#include "Corvane/platform/MainThread.h"
#include "CorvaneKit/video/VideoTrimRange.h"

#include <QImage>
#include <QPointer>
#include <QPixmap>
#include <QRectF>
#include <QTimer>
#include <QVariantAnimation>
#include <QWidget>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <stop_token>
#include <vector>

class QLabel;
class QPainter;

namespace corvane {

class PlayheadOverlay;
class TrimHandleView;

// The trim editor's frame-strip timeline: sixteen pictures of the whole video,
// the parts outside the trim range shaded, a draggable handle at each end of
// the range, a bracket along the kept part, the player's playhead with its
// time flag, and a row of hints under the strip.
//
// Handles end on real frames: a plain drag snaps the handle to the frame
// under it when released; the arrow keys step the active handle by frames
// (Shift: ten); holding a handle still opens a zoom of single frames in which
// moving the pointer picks frames. Pictures and frame lists come from worker
// threads; every answer is checked against the current video and request
// before it is used.
//
// The host (the trim editor) sets the video, the range and the playhead, and
// listens to rangeEdited (the user moved a handle) and seekRequested (show
// this time of this range in the player). GUI thread only.
class VideoTrimTimeline : public QWidget {
    Q_OBJECT

public:
    explicit VideoTrimTimeline(TrimTimelineSources sources = TrimTimelineSources::files(),
                               QWidget* parent = nullptr);
    ~VideoTrimTimeline() override;

    // --- what the host sets

    // Shows a video. A new file empties the strip, drops the frame navigator
    // and everything in flight, and loads both again.
    void setVideo(const TrimTimelineVideo& video);
    const TrimTimelineVideo& video() const { return video_; }
    // The trim range as the host holds it (typed, or applied). No signal.
    void setRange(const VideoTrimRange& range);
    VideoTrimRange range() const { return range_; }
    void setPlayheadSeconds(std::optional<double> seconds);
    std::optional<double> playheadSeconds() const { return playheadSeconds_; }
    // Ends a drag, closes the zoom and drops every pending step, snap and
    // picture request: the host's window is closing.
    void stop();

    // --- state, for the host and for tests

    TrimHandle activeHandle() const { return activeHandle_; }
    const std::map<int, QImage>& stripImages() const { return stripImages_; }
    const std::set<int>& failedCells() const { return failedCells_; }
    const std::shared_ptr<TrimFrameNavigating>& navigator() const { return navigator_; }
    // The navigator of this video is still being made.
    bool isNavigatorPending() const { return navigatorPending_; }
    const std::optional<HandleDrag>& drag() const { return drag_; }
    const std::optional<FrameZoom>& zoom() const { return zoom_; }
    const std::map<double, QImage>& zoomImages() const { return zoomImages_; }
    // Steps waiting for the one in flight.
    std::size_t queuedStepCount() const { return steps_.size(); }
    bool isNavigating() const { return navigationInFlight_; }

    double stripWidth() const;
    int zoomCellCount() const;
    // Where a time lies, following the zoom's cells while one is open.
    double xPosition(double time) const;
    // The x of a handle's line (the dragged handle follows the pointer in a zoom).
    double handleLineX(TrimHandle handle) const;
    bool isHandleVisible(TrimHandle handle) const;
    // The texts of the hint row.
    QString hintText() const;
    QString leadingTimeText() const;
    QString trailingTimeText() const;
    // The playhead flag's text, or empty when none shows.
    QString playheadFlagText() const;

    // Pause of near stillness that opens the frame zoom (0.4 s).
    void setHoldDelay(std::chrono::milliseconds delay);
    // How long the whole-clip strip and the zoom cross-fade (0.18 s; 0: none).
    void setZoomAnimationDuration(std::chrono::milliseconds duration);
    // Size of a zoom keyframe badge, in points.
    static constexpr double badgeSide = 8 + 2 * 3;

    // --- operations behind the handles, the keys and accessibility

    // A handle's drag moved to `translation` points from where it was pressed.
    void dragChanged(TrimHandle handle, double translation);
    void dragEnded(TrimHandle handle);
    // A press on a handle: a drag still open from a release that never came
    // ends first, as if released, and a new drag begins.
    void handlePressed(TrimHandle handle);
    // Moves a handle by `frames` whole frames (negative: back). Steps run one
    // after another, each from where the previous one left the range.
    void stepHandle(TrimHandle handle, int frames);
    // The accessibility adjust action: +1 or -1 frame, making the handle active.
    void adjustHandle(TrimHandle handle, int direction);
    // Puts the handle on the frame's trim boundary unless that breaks the
    // minimum length; false when refused. Does not seek.
    bool applyFrame(TrimHandle handle, const VideoFrame& frame);
    // Moves the handle onto the frame under it, then seeks to that frame.
    void snapHandleToFrame(TrimHandle handle);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

Q_SIGNALS:
    // The user moved a handle (drag, step, snap, frame pick).
    void rangeEdited(corvane::VideoTrimRange range);
    // Show `seconds` in the player, playing start ... end.
    void seekRequested(double start, double end, double seconds);
    // A handle was put on a real frame.
    void frameApplied(corvane::TrimHandle handle, corvane::VideoFrame frame);
    // Strip pictures, failures, the navigator or the zoom changed.
    void contentChanged();

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    struct PendingStep {
        TrimHandle handle;
        int frames;
    };

    // Calls `fn` on the GUI thread while this timeline lives: at once when
    // called there, else queued.
    template <class Fn> auto onMainThread(Fn fn);

    void startLoading();
    void storeStripCell(std::uint64_t video, int index, std::optional<QImage> picture);
    void setRangeFromUser(const VideoTrimRange& range);
    void seekTo(double seconds);
    void endInterruptedDrag();

    // Navigation: the step queue and the snap share one slot; a new
    // generation drops the answer in flight and every queued step.
    void dropNavigation();
    void runNextStep();
    void finishStep(const PendingStep& step, const FrameWindowAnswer& answer);
    void finishSnap(TrimHandle handle, const VideoTrimRange& rangeAsked,
                    const FrameWindowAnswer& answer);

    // Drag, hold and zoom.
    void setHandleTime(TrimHandle handle, double time);
    void startHoldTimer(TrimHandle handle);
    void holdTimerFired();
    void openFrameZoom(TrimHandle handle);
    void zoomWindowArrived(TrimHandle handle, const FrameWindowAnswer& answer);
    void selectZoomFrame(std::ptrdiff_t index);
    bool shiftZoomWindow(std::size_t edge, std::size_t overrun);
    void zoomShiftArrived(TrimHandle handle, std::size_t edge, std::size_t overrun,
                          const FrameWindowAnswer& answer);
    void closeZoom();
    void loadZoomImages();
    void requestMissingZoomImages();
    void storeZoomImages(std::uint64_t generation, FramePictures pictures);
    std::optional<FileFrameEdges> fileEdges() const;
    double cellWidth() const;

    QRectF stripRect() const;
    std::vector<QRectF> keyframeBadgeRects() const;
    void paintStrip(QPainter& painter) const;
    void paintShading(QPainter& painter) const;
    // The strip as shown now, to fade out while the zoom opens or closes.
    QPixmap stripSnapshot();
    void startStripFade();

    void layoutChildren();
    void refresh();

    TrimTimelineSources sources_;
    std::shared_ptr<WorkerHost> host_;

    TrimTimelineVideo video_;
    bool hasVideo_ = false;
    VideoTrimRange range_;
    std::optional<double> playheadSeconds_;

    // What the current video loaded; `videoGeneration_` tells a late answer
    // for an earlier video from one for this video.
    std::uint64_t videoGeneration_ = 0;
    std::stop_source videoStop_;
    std::map<int, QImage> stripImages_;
    std::set<int> failedCells_;
    std::shared_ptr<TrimFrameNavigating> navigator_;
    bool navigatorPending_ = false;

    TrimHandle activeHandle_ = TrimHandle::start;

    std::uint64_t navigationGeneration_ = 0;
    bool navigationInFlight_ = false;
    std::deque<PendingStep> steps_;

    std::optional<HandleDrag> drag_;
    QTimer holdTimer_;
    TrimHandle holdHandle_ = TrimHandle::start;
    std::uint64_t holdGeneration_ = 0;

    std::optional<FrameZoom> zoom_;
    std::uint64_t zoomGeneration_ = 0;
    std::map<double, QImage> zoomImages_;
    bool zoomImagesLoading_ = false;
    std::uint64_t zoomImagesGeneration_ = 0;
    std::stop_source zoomImagesStop_;

    QVariantAnimation stripFade_;
    QPixmap fadingStrip_;

    TrimHandleView* startHandle_;
    TrimHandleView* endHandle_;
    PlayheadOverlay* playhead_;
    QWidget* hintRow_;
    QLabel* leadingTime_;
    QLabel* hint_;
    QLabel* trailingTime_;
};

// Makes room in the zoom's picture cache before `incoming` pictures are
// added: when the cache would pass `limit`, only the pictures of the frames
// shown now stay. The limit is a threshold, not a bound: the shown frames'
// pictures and the new batch are always kept.
void pruneZoomPictures(std::map<double, QImage>& cache, const std::vector<VideoFrame>& shown,
                       std::size_t incoming, std::size_t limit);

template <class Fn> auto VideoTrimTimeline::onMainThread(Fn fn) {
    return [self = QPointer<VideoTrimTimeline>(this), host = host_,
            fn = std::move(fn)](auto... args) {
        auto call = [self, fn, args...]() mutable {
            if (self) {
                fn(std::move(args)...);
            }
        };
        if (platform::isMainThread()) {
            call();
        } else {
            host->post(std::move(call));
        }
    };
}

} // namespace corvane
