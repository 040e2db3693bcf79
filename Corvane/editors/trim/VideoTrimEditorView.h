#pragma once

#include "Corvane/editors/trim/TrimEditorState.h"
#include "CorvaneKit/video/ImportedVideoAsset.h"
#include "CorvaneKit/video/VideoExportSettings.h"

#include <QWidget>
#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace corvane {

class ModeChip;
class SymbolLabel;
class VideoTrimTimeline;
struct TrimTimelineVideo;

// The trim window's content: choose the part of one video to keep, by typing
// a start and an end or on the frame-strip timeline, while the player shows
// the selection. Works on its own copy of the range; "Apply Trim" hands it to
// `onApply` and closes, "Cancel" (or Escape) only closes. Opening selects
// the range in the player; closing stops it. GUI thread only.
class VideoTrimEditorView final : public QWidget {
    Q_OBJECT
public:
    // What the editor asks of the player showing the video.
    struct Player {
        // The player's picture, placed in the editor (it takes ownership).
        QWidget* surface = nullptr;
        // Pause, play only start to end, show the seek time.
        std::function<void(double startSeconds, double endSeconds, double seekSeconds)> select;
        // The editor opened: the picture may start showing.
        std::function<void()> appear;
        // End playback and seeking for good.
        std::function<void()> stop;
    };

    VideoTrimEditorView(const ImportedVideoAsset& video, VideoTrimRange initialRange,
                        VideoExportMode exportMode,
                        std::function<void(const VideoTrimRange&)> onApply,
                        std::function<void()> onClose, Player player,
                        QWidget* parent = nullptr);
    ~VideoTrimEditorView() override;

    // Places the frame-strip timeline between the player and the times (the
    // editor takes ownership) and binds it: it shows this video and the
    // working range, its handle moves become the working range, and its
    // seeks go to the player.
    void setTimeline(VideoTrimTimeline* timeline);
    VideoTrimTimeline* timeline() const { return timeline_; }
    // The player's position, shown as the timeline's playhead.
    void setPlayheadSeconds(std::optional<double> seconds);
    // The export mode changed while the editor is open: the mode chip, the
    // lossless note and the key frame marks follow it.
    void setExportMode(VideoExportMode mode);

    TrimEditorState& state() { return state_; }
    // Whether the lossless note and the timeline's key frame marks show: a
    // Matroska source copied losslessly.
    bool isLosslessMatroska() const;
    // The frame's width over its height, 16/9 for a size below one pixel.
    double frameAspect() const;

    // For tests.
    QLineEdit* startField() const { return startField_; }
    QLineEdit* endField() const { return endField_; }
    QPushButton* applyButton() const { return applyButton_; }
    QPushButton* cancelButton() const { return cancelButton_; }
    QLabel* durationValue() const { return durationValue_; }
    SymbolLabel* messageLine() const { return messageLine_; }
    SymbolLabel* hintLine() const { return hintLine_; }
    SymbolLabel* losslessNote() const { return losslessNote_; }
    bool showsErrorBorder() const;
    ModeChip* modeChip() const { return modeChip_; }

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    QWidget* buildHeader();
    QWidget* buildTimes();
    QWidget* buildFooter();
    void refreshTexts();
    void refreshValidity();
    void applyTrim();
    void selectInPlayer(double start, double end, double seek);
    void stopPlayer();
    TrimTimelineVideo timelineVideo() const;

    ImportedVideoAsset video_;
    VideoExportMode exportMode_;
    std::function<void(const VideoTrimRange&)> onApply_;
    std::function<void()> onClose_;
    Player player_;
    TrimEditorState state_;
    bool opened_ = false;
    bool stopped_ = false;

    QWidget* header_ = nullptr;
    ModeChip* modeChip_ = nullptr;
    QWidget* timelineSlot_ = nullptr;
    VideoTrimTimeline* timeline_ = nullptr;
    QLineEdit* startField_ = nullptr;
    QLineEdit* endField_ = nullptr;
    QWidget* errorBorder_ = nullptr;
    QLabel* durationValue_ = nullptr;
    SymbolLabel* messageLine_ = nullptr;
    SymbolLabel* hintLine_ = nullptr;
    SymbolLabel* losslessNote_ = nullptr;
    QPushButton* applyButton_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
};

} // namespace corvane
