#pragma once

#include "Corvane/editors/CropGeometry.h"
#include "CorvaneKit/image/CropRegion.h"
#include "CorvaneKit/core/PixelSize.h"

#include <QImage>
#include <QWidget>
#include <optional>

namespace corvane {

// The crop sheet's canvas: the picture fitted inside a 16-point margin on
// the media background, the outside of the region dimmed, a thirds grid, a
// border and four corner handles. A drag inside the region (after 10
// points) moves it; a drag on a handle resizes it, freely or keeping the
// locked pixel ratio. Every step is computed from the region at the drag's
// start and the drag's total translation, and reported by cropChanged().
// GUI thread only.
class CropCanvas : public QWidget {
    Q_OBJECT

public:
    CropCanvas(PixelSize sourceSize, CropRegion crop, QWidget* parent = nullptr);

    void setImage(QImage image);
    void setCrop(const CropRegion& crop);
    const CropRegion& crop() const { return crop_; }
    void setLockedPixelAspectRatio(std::optional<double> ratio) { lockedRatio_ = ratio; }

    // Where the picture is drawn, in the canvas's coordinates.
    QRectF displayedRect() const;
    // The region's rectangle in the canvas's coordinates.
    QRectF regionRect() const;

    static constexpr double padding = 16;
    static constexpr double moveThreshold = 10;

Q_SIGNALS:
    void cropChanged(const CropRegion& crop);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    std::optional<CropCorner> cornerAt(QPointF point) const;
    bool inMoveArea(QPointF point) const;
    void dragTo(QPointF point);
    void store(const CropRegion& crop);

    PixelSize sourceSize_;
    CropRegion crop_;
    std::optional<double> lockedRatio_;
    QImage image_;

    // The drag under way: what it does, where it began and the region then.
    enum class Drag { none, move, corner };
    Drag drag_ = Drag::none;
    CropCorner corner_ = CropCorner::topLeft;
    QPointF pressPoint_;
    std::optional<CropRegion> dragStart_;
};

} // namespace corvane
