#pragma once

#include "CorvaneKit/video/VideoExportSettings.h"

#include <QWidget>

namespace corvane {

// The small capsule naming the export mode ("Lossless export", "H.264
// export", "HEVC (H.265) export") with its symbol, in the mode's colours.
class ModeChip final : public QWidget {
    Q_OBJECT
public:
    explicit ModeChip(VideoExportMode mode, QWidget* parent = nullptr);

    void setMode(VideoExportMode mode);
    VideoExportMode mode() const { return mode_; }
    QString title() const;
    QString symbol() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    VideoExportMode mode_;
};

} // namespace corvane
