#pragma once

#include <QWidget>

namespace corvane {

class FFmpegVideoPlayerView;
class VideoPlayerController;

// Shows a player controller's picture with its control bar, whichever back
// end plays (the choice never changes for one controller). The preview
// sheet and the trim editor both use it. It takes the keyboard as a player
// does: Space plays and pauses, as the play button would. GUI thread only.
class VideoPlayerSurface : public QWidget {
    Q_OBJECT

public:
    explicit VideoPlayerSurface(VideoPlayerController& controller, QWidget* parent = nullptr);

    // The opening and closing of what shows the surface.
    void appear();
    void disappear();

    // The player view; none when the controller has no engine to show.
    FFmpegVideoPlayerView* playerView() const { return view_; }
    // True when the FFmpeg back end plays.
    bool showsFFmpegPlayer() const { return ffmpeg_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    FFmpegVideoPlayerView* view_ = nullptr;
    bool ffmpeg_ = false;
};

} // namespace corvane
