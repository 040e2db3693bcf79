#pragma once

#include "CorvaneKit/image/CropRegion.h"

#include <QImage>
#include <QWidget>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <qcoro/qcorotask.h>

namespace corvane {

class Spinner;

// The files one comparison shows: the source (cropped like the preview when
// a crop applies) and the rendered preview.
struct ComparisonImagePair {
    std::filesystem::path sourceURL;
    std::filesystem::path outputURL;
    std::optional<CropRegion> cropRegion;

    friend bool operator==(const ComparisonImagePair&, const ComparisonImagePair&) = default;
};

// The before/after canvas: the converted picture over the whole area, the
// source over it left of a draggable divider, on a checkerboard, with the
// captions "ORIGINAL" and "CONVERTED". Both pictures are decoded on a worker
// for display; a newer pair drops the results of an older load. A press or
// drag anywhere moves the divider; Left and Right step it by 5 %.
// GUI thread only.
class ComparisonCanvas : public QWidget {
    Q_OBJECT

public:
    enum class State { loading, loaded, failed };

    explicit ComparisonCanvas(double divider, QWidget* parent = nullptr);

    // Loads `pair` unless it is the one shown or loading.
    void show(const ComparisonImagePair& pair);
    // Drops the pictures and any load under way; back to loading.
    void clear();

    State state() const { return state_; }
    double divider() const { return divider_; }
    void setDivider(double divider);

    // Divider position from a press at x on a canvas `width` points wide.
    static double dividerForPress(double x, double width) noexcept;
    // One 5 % step up (+1) or down (-1), clamped to 0...1.
    static double steppedDivider(double divider, int direction) noexcept;
    // "Divider at n percent", n truncated.
    static QString accessibilityValue(double divider);

    // How large pictures are decoded for display.
    static constexpr std::int64_t displayPixelSize = 2880;

Q_SIGNALS:
    void dividerChanged(double divider);
    void stateChanged();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QCoro::Task<> load(ComparisonImagePair pair);
    void moveDividerTo(double x);
    void setState(State state);

    std::optional<ComparisonImagePair> pair_;
    std::uint64_t generation_ = 0;
    QImage source_;
    QImage output_;
    State state_ = State::loading;
    double divider_;
    Spinner* spinner_;
};

} // namespace corvane
