#pragma once

#include <QString>
#include <QWidget>
#include <optional>

namespace corvane {

// The playhead drawn over the trim timeline: a time flag in the band above
// the strip and, when the player's time shows, a line through the strip. It
// takes no presses: they fall through to the handles and the strip.
class PlayheadOverlay final : public QWidget {
    Q_OBJECT

public:
    explicit PlayheadOverlay(QWidget* parent);

    struct Flag {
        double centreX = 0;
        QString text;
    };
    // What to draw; none hides the part.
    void set(std::optional<Flag> flag, std::optional<double> lineX);
    const std::optional<Flag>& flag() const { return flag_; }
    const std::optional<double>& lineX() const { return lineX_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<Flag> flag_;
    std::optional<double> lineX_;
};

} // namespace corvane
