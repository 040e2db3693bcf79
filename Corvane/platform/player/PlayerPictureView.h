#pragma once

#include <QColor>
#include <QPointer>
#include <QRectF>
#include <QSizeF>
#include <QWidget>

namespace corvane::platform {

class PlayerVideoOutput;

// Where the picture goes in a view of `viewSize` when it is turned clockwise
// by `rotationDegrees`: the picture is laid out in `bounds` (the view's size,
// width and height swapped for a quarter turn either way), centred on the
// view's centre and turned by the rotation about it.
struct PlayerPictureLayout {
    QSizeF bounds;
    QPointF centre;
    double rotationDegrees = 0;

    static PlayerPictureLayout forView(QSizeF viewSize, double rotationDegrees);
    // The rectangle, inside `bounds` centred on the origin, that a picture of
    // `pictureSize` fills when fitted whole by its aspect.
    QRectF fitted(QSizeF pictureSize) const;
};

// Paints the video output's current picture on the canvas colour, turned by
// the video's rotation and letterboxed. Tells the output the size it shows
// pictures at, so frames are converted no larger than needed.
// GUI thread only.
class PlayerPictureView final : public QWidget {
    Q_OBJECT

public:
    explicit PlayerPictureView(PlayerVideoOutput& output, QWidget* parent = nullptr);

    void setRotationDegrees(double degrees);
    double rotationDegrees() const { return rotationDegrees_; }
    void setCanvasColor(const QColor& color);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void updateDisplayBox();

    QPointer<PlayerVideoOutput> output_;
    double rotationDegrees_ = 0;
    QColor canvas_ = Qt::black;
};

} // namespace corvane::platform
