#pragma once

#include <QPointer>
#include <QWidget>
#include <optional>

class QLabel;

namespace corvane {

class FFmpegPlaybackController;
class PlayerControlBar;
class Spinner;

namespace platform {
class PlayerPictureView;
class PlayerVideoOutput;
} // namespace platform

// The player view over a playback controller: the picture turned by the
// video's rotation, a spinner while a seek loads, the failure in selectable
// plain text, and the control bar. While the user holds the slider's handle
// playback pauses and the picture follows the handle (a key frame on the
// way); letting go loads the exact frame there and plays on if it played
// before the press. A step of the slider by other means loads there and
// keeps playing or pausing. The clock's movement only moves the slider.
// appear() and disappear() are the opening and closing of what shows it.
// GUI thread only.
class FFmpegVideoPlayerView : public QWidget {
    Q_OBJECT

public:
    // `output` is the picture the controller draws into (none: no picture).
    FFmpegVideoPlayerView(FFmpegPlaybackController& controller,
                          platform::PlayerVideoOutput* output, QWidget* parent = nullptr);

    void appear();
    void disappear();

    PlayerControlBar* controlBar() const { return controls_; }
    platform::PlayerPictureView* pictureView() const { return picture_; }
    bool isLoadingShown() const;
    // The failure shown, empty when none.
    QString errorText() const;

private:
    void refreshState();
    void refreshRange();
    // Loads the exact frame at `seconds`, then plays when `play` says so.
    void seek(double seconds, bool play);

    QPointer<FFmpegPlaybackController> controller_;
    platform::PlayerPictureView* picture_ = nullptr;
    Spinner* spinner_ = nullptr;
    QWidget* errorPanel_ = nullptr;
    QLabel* errorMessage_ = nullptr;
    PlayerControlBar* controls_ = nullptr;
    // Set while the user holds the handle: whether to play on at the release.
    std::optional<bool> playAfterScrub_;
};

} // namespace corvane
