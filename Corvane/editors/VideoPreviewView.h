#pragma once

#include "Corvane/editors/VideoPlayerController.h"
#include "CorvaneKit/video/ImportedVideoAsset.h"
#include "CorvaneKit/video/VideoTrimRange.h"

#include <QDialog>
#include <memory>

class QPushButton;

namespace corvane {

class AppModel;
class ElidedLabel;
class VideoPlayerSurface;

// The sheet that plays one video's trim range: the file name, "Done" and the
// player. Opening it puts the playhead at the range start without playing;
// closing it by any means stops the player. It opens with the player
// holding the keyboard (Space plays and pauses; Escape closes). Its size is
// fixed when it is made. GUI thread only; open it with open() (window-modal).
class VideoPreviewView : public QDialog {
    Q_OBJECT

public:
    VideoPreviewView(const ImportedVideoAsset& asset, VideoTrimRange trimRange,
                     VideoPlayerController::Backends backends = VideoPlayerController::Backends::real(),
                     QWidget* parent = nullptr);
    ~VideoPreviewView() override;

    // Opens the sheet for the model's previewing video over `parent`; it
    // deletes itself when closed and then clears the model's field if it still
    // names this video. None when
    // the model previews nothing.
    static VideoPreviewView* presentForModel(AppModel& model, QWidget* parent);

    VideoPlayerController& controller() const { return *controller_; }
    VideoPlayerSurface* surface() const { return surface_; }
    QPushButton* doneButton() const { return done_; }
    const ElidedLabel* fileNameLabel() const { return name_; }

    void done(int result) override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void disappear();

    VideoTrimRange trimRange_;
    std::unique_ptr<VideoPlayerController> controller_;
    ElidedLabel* name_ = nullptr;
    QPushButton* done_ = nullptr;
    VideoPlayerSurface* surface_ = nullptr;
    bool appeared_ = false;
    bool disappeared_ = false;
};

} // namespace corvane
