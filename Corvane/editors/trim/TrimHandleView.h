#pragma once

#include "Corvane/editors/trim/TrimTimelineGeometry.h"

#include <QWidget>

namespace corvane {

class VideoTrimTimeline;

// One trim handle of the timeline: an accent bar with a grip, rounded on its
// outer side, that takes presses a few points around it and drags its end of
// the range. To assistive technologies it is an adjustable element whose
// increase and decrease actions step the handle by one frame. GUI thread only.
class TrimHandleView final : public QWidget {
    Q_OBJECT

public:
    TrimHandleView(TrimHandle handle, VideoTrimTimeline* timeline);

    TrimHandle handle() const { return handle_; }
    VideoTrimTimeline* timeline() const { return timeline_; }
    // Puts the drawn bar's top-left corner at `corner` (timeline coordinates).
    void place(QPointF corner);
    void setFocusRing(bool shown);
    bool showsFocusRing() const { return focusRing_; }
    // The bar's rectangle in this widget's coordinates.
    QRectF barRect() const;

    // "Trim start" or "Trim end", and the handle's time as minutes, seconds
    // and hundredths.
    QString accessibleName() const;
    QString accessibleValue() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    TrimHandle handle_;
    VideoTrimTimeline* timeline_;
    double barOffsetX_ = 0;
    bool focusRing_ = false;
    bool dragging_ = false;
    double pressX_ = 0;
};

} // namespace corvane
