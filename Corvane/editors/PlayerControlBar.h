#pragma once

#include <QWidget>

class QLabel;
class QSlider;
class QToolButton;

namespace corvane {

// The player's control bar: play/pause, the position slider over the play
// range and the time readout ("01:15 / 02:00", times on the source's
// timeline). Programmatic updates never emit positionRequested: only the
// user's drag or click on the slider does. A press on the slider starts a
// scrub: scrubStarted, then positionRequested for every place the handle
// goes (the first one is the press itself), then scrubEnded at the release.
// GUI thread only.
class PlayerControlBar : public QWidget {
    Q_OBJECT

public:
    explicit PlayerControlBar(QWidget* parent = nullptr);

    void setPlaying(bool playing);
    void setPlayEnabled(bool enabled);
    // Bounds start ... max(start + 0.001, end); the readout ends at `end`.
    void setRange(double start, double end);
    void setPosition(double seconds);

    QToolButton* playPauseButton() const { return playPause_; }
    QSlider* slider() const { return slider_; }
    // The whole readout, e.g. "01:15 / 02:00".
    QString readoutText() const;
    // The slider's time for a slider value, and the value for a time.
    double secondsForValue(int value) const;
    int valueForSeconds(double seconds) const;

Q_SIGNALS:
    void playPauseClicked();
    void scrubStarted();
    void positionRequested(double seconds);
    // The handle was let go at `seconds`.
    void scrubEnded(double seconds);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refreshReadout();

    QToolButton* playPause_ = nullptr;
    QSlider* slider_ = nullptr;
    QLabel* position_ = nullptr;
    QLabel* end_ = nullptr;
    double lower_ = 0;
    double upper_ = 0.001;
    double rangeEnd_ = 0;
    double seconds_ = 0;
    bool playing_ = false;
};

} // namespace corvane
