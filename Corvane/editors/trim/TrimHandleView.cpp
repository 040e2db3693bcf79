/*
 * Draws one trim handle and turns left-button presses, moves and releases into the timeline's
 * handlePressed, dragChanged and dragEnded calls, with the translation measured in global pointer
 * coordinates from the press point. The widget is larger than the bar by the hit margin on every
 * side, and place splits the requested corner into a whole-pixel widget position plus a fractional
 * bar offset that painting and barRect add back. An accessibility factory, installed once by the
 * first handle built, presents each handle as a slider whose increase and decrease actions call
 * the timeline's adjustHandle with +1 or -1. Drag state lives both here (dragging_) and in the
 * timeline (drag()), and the view checks the timeline's drag before acting, so a drag the timeline
 * ended elsewhere is not continued by later moves.
 */
#include "Corvane/editors/trim/TrimHandleView.h"

#include "Corvane/editors/trim/TimeTexts.h"
#include "Corvane/editors/trim/VideoTrimTimeline.h"
#include "Corvane/ui/DesignTokens.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

namespace corvane {
namespace {

using namespace TrimTimelineMetrics;

// The bar stands 6 points taller than the frame strip; the constructor sizes the widget from it.
constexpr double barHeight = stripHeight + 6;
constexpr double cornerRadius = 6;

// The bar with its outer corners rounded: left for the start handle, right
// for the end handle.
QPainterPath barPath(const QRectF& rect, TrimHandle handle) {
    QPainterPath path;
    const double r = cornerRadius;
    // Start handle: begin at the square top-right, go down the square right side, along the
    // bottom, then round the bottom-left and top-left corners; each quadTo uses the rectangle's
    // real corner as control point, cutting a radius-r curve.
    if (handle == TrimHandle::start) {
        path.moveTo(rect.right(), rect.top());
        path.lineTo(rect.right(), rect.bottom());
        path.lineTo(rect.left() + r, rect.bottom());
        path.quadTo(rect.left(), rect.bottom(), rect.left(), rect.bottom() - r);
        path.lineTo(rect.left(), rect.top() + r);
        path.quadTo(rect.left(), rect.top(), rect.left() + r, rect.top());
    } else {
        path.moveTo(rect.left(), rect.top());
        path.lineTo(rect.right() - r, rect.top());
        path.quadTo(rect.right(), rect.top(), rect.right(), rect.top() + r);
        path.lineTo(rect.right(), rect.bottom() - r);
        path.quadTo(rect.right(), rect.bottom(), rect.right() - r, rect.bottom());
        path.lineTo(rect.left(), rect.bottom());
    }
    // Closing draws the last straight edge: the top for the start handle, the left side for the
    // end handle.
    path.closeSubpath();
    return path;
}

// An adjustable element: its value is the handle's time; increase and
// decrease step it by one frame.
class TrimHandleAccessible final : public QAccessibleWidget {
public:
    // The Slider role is what makes assistive technologies offer increase and decrease on the
    // handle.
    explicit TrimHandleAccessible(TrimHandleView* view)
        : QAccessibleWidget(view, QAccessible::Slider), view_(view) {}

    // Name and Value are read from the view each time they are asked for, so the spoken time
    // follows the timeline's current range; every other text kind falls back to the widget's
    // default.
    QString text(QAccessible::Text kind) const override {
        switch (kind) {
        case QAccessible::Name:
            return view_->accessibleName();
        case QAccessible::Value:
            return view_->accessibleValue();
        default:
            return QAccessibleWidget::text(kind);
        }
    }

    QStringList actionNames() const override {
        return {QAccessibleActionInterface::increaseAction(),
                QAccessibleActionInterface::decreaseAction()};
    }

    // Action names other than increase and decrease do nothing.
    void doAction(const QString& name) override {
        if (name == QAccessibleActionInterface::increaseAction()) {
            view_->timeline()->adjustHandle(view_->handle(), +1);
        } else if (name == QAccessibleActionInterface::decreaseAction()) {
            view_->timeline()->adjustHandle(view_->handle(), -1);
        }
    }

private:
    TrimHandleView* view_;
};

// Qt asks each installed factory with the object's meta-object class name, which for a Q_OBJECT
// class in a namespace carries the namespace; returning nullptr leaves the object to other
// factories or Qt's default.
QAccessibleInterface* trimHandleAccessibleFactory(const QString& className, QObject* object) {
    if (className == QLatin1String("corvane::TrimHandleView") && object != nullptr &&
        object->isWidgetType()) {
        return new TrimHandleAccessible(static_cast<TrimHandleView*>(object));
    }
    return nullptr;
}

} // namespace

TrimHandleView::TrimHandleView(TrimHandle handle, VideoTrimTimeline* timeline)
    : QWidget(timeline), handle_(handle), timeline_(timeline) {
    // A function-local static runs its initializer once per process, so building many handles
    // installs the factory only once; the cast to void keeps the otherwise unused flag quiet.
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(trimHandleAccessibleFactory);
        return true;
    }();
    (void)factoryInstalled;
    // The handle never takes keyboard focus itself; the focus ring is drawn only when the timeline
    // calls setFocusRing.
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::SizeHorCursor);
    // The bar plus the margin that widens where it takes presses; one more
    // point for a fractional position.
    resize(static_cast<int>(handleWidth + 2 * handleHitMargin) + 1,
           static_cast<int>(barHeight + 2 * handleHitMargin));
}

// Flooring the left edge moves the fraction into barOffsetX_, e.g. with a margin of 8 a corner x
// of 30.4 gives a widget at 22 and an offset of 0.4; vertical placement is rounded and loses its
// fraction. update() is needed because the offset can change while the widget position stays the
// same.
void TrimHandleView::place(QPointF corner) {
    const double left = std::floor(corner.x() - handleHitMargin);
    barOffsetX_ = corner.x() - handleHitMargin - left;
    move(static_cast<int>(left), static_cast<int>(std::lround(corner.y() - handleHitMargin)));
    update();
}

// Repaints only when the state actually changes.
void TrimHandleView::setFocusRing(bool shown) {
    if (focusRing_ != shown) {
        focusRing_ = shown;
        update();
    }
}

QRectF TrimHandleView::barRect() const {
    return {handleHitMargin + barOffsetX_, handleHitMargin, handleWidth, barHeight};
}

QString TrimHandleView::accessibleName() const {
    return handle_ == TrimHandle::start ? tr("Trim start") : tr("Trim end");
}

// Formats the handle's current time from the timeline's range, so the value is never cached here.
QString TrimHandleView::accessibleValue() const {
    return formatShortTime(handleTime(timeline_->range(), handle_));
}

void TrimHandleView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bar = barRect();
    const QPainterPath path = barPath(bar, handle_);
    painter.fillPath(path, tokens::colorAccent.resolved());
    QColor grip(Qt::white);
    grip.setAlphaF(0.9F);
    painter.setPen(Qt::NoPen);
    painter.setBrush(grip);
    // The grip is a 2-point-wide, 22-point-tall rounded stripe centred on the bar.
    painter.drawRoundedRect(QRectF(bar.center().x() - 1, bar.center().y() - 11, 2, 22), 1, 1);
    if (focusRing_) {
        // Stroked inside the border.
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(Qt::white, 1.5));
        // Insetting by half the 1.5-point pen width keeps the whole stroke within the bar's
        // outline instead of straddling it.
        painter.drawPath(barPath(bar.adjusted(0.75, 0.75, -0.75, -0.75), handle_));
    }
}

// Only the left button starts a drag; other buttons go to QWidget. The press point is kept in
// global coordinates so the translation does not change when the timeline moves this widget under
// the pointer.
void TrimHandleView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    dragging_ = true;
    pressX_ = event->globalPosition().x();
    timeline_->handlePressed(handle_);
    event->accept();
}

void TrimHandleView::mouseMoveEvent(QMouseEvent* event) {
    const auto& drag = timeline_->drag();
    if (dragging_ && !(drag && drag->handle == handle_)) {
        // The timeline ended the drag (focus or window lost): moves of this
        // press no longer move the handle.
        dragging_ = false;
    }
    if (!dragging_) {
        return;
    }
    if (!(event->buttons() & Qt::LeftButton)) {
        // The release went elsewhere (a grab taken away): end as if released.
        dragging_ = false;
        timeline_->dragEnded(handle_);
        return;
    }
    // The translation is the pointer's horizontal distance from the press point; the timeline
    // turns it into a time or a zoom frame.
    timeline_->dragChanged(handle_, event->globalPosition().x() - pressX_);
}

// Releases of other buttons, or after this view already stopped dragging, are ignored; the
// timeline's drag is ended only if it still belongs to this handle, so a drag the timeline has
// since ended or given to the other handle is left alone.
void TrimHandleView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !dragging_) {
        return;
    }
    dragging_ = false;
    const auto& drag = timeline_->drag();
    if (!drag || drag->handle != handle_) {
        return;
    }
    timeline_->dragEnded(handle_);
}

} // namespace corvane
