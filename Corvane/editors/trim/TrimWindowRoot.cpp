/*
 * Builds the trim window's editor for one imported video and ties it to the app model and a
 * player. makeTrimWindowRoot makes the editor from the model's stored range and export mode,
 * writes applied ranges back to the model, and follows later export mode changes. It reaches the
 * model only through a guarded pointer. makeTrimWindowContent adds a player controller, its
 * surface and hooks, and the frame-strip timeline, then feeds the player's position to the
 * playhead.
 */
#include "Corvane/editors/trim/TrimWindowRoot.h"

#include "Corvane/editors/VideoPlayerController.h"
#include "Corvane/editors/VideoPlayerSurface.h"
#include "Corvane/editors/trim/VideoTrimTimeline.h"
#include "Corvane/model/AppModel.h"

#include <QPointer>

namespace corvane {

VideoTrimEditorView* makeTrimWindowRoot(AppModel& model, const ImportedVideoAsset& video,
                                        std::function<void()> close,
                                        VideoTrimEditorView::Player player) {
    // The QPointer becomes null if the model is destroyed, so an apply or a mode change that comes
    // after that does nothing.
    QPointer<AppModel> weakModel(&model);
    const platform::Uuid id = video.id;
    auto apply = [weakModel, id](const VideoTrimRange& range) {
        if (weakModel) {
            weakModel->setTrimRange(id, range.startSeconds, range.endSeconds);
        }
    };
    auto* editor = new VideoTrimEditorView(video, model.trimRange(video),
                                           model.videoExportSettings().mode, std::move(apply),
                                           std::move(close), std::move(player));
    // Using the editor as the context object ends the connection when the editor is destroyed.
    QObject::connect(&model, &AppModel::videoExportSettingsChanged, editor, [editor, weakModel] {
        if (weakModel) {
            editor->setExportMode(weakModel->videoExportSettings().mode);
        }
    });
    return editor;
}

QWidget* makeTrimWindowContent(AppModel& model, const ImportedVideoAsset& video,
                               std::function<void()> close) {
    const VideoTrimRange range = model.trimRange(video);
    // The controller starts on the model's stored trim range.
    auto controller = std::make_unique<VideoPlayerController>(
        video.sourceURL, video.descriptor.durationSeconds(), range.startSeconds,
        range.endSeconds);
    VideoPlayerController* player = controller.get();
    auto* surface = new VideoPlayerSurface(*player);

    VideoTrimEditorView::Player hooks;
    hooks.surface = surface;
    hooks.select = [player](double start, double end, double seek) {
        player->select(start, end, seek);
    };
    hooks.appear = [surface] { surface->appear(); };
    // The surface disappears before the player stops.
    hooks.stop = [player, surface] {
        surface->disappear();
        player->stop();
    };
    VideoTrimEditorView* editor = makeTrimWindowRoot(model, video, std::move(close), hooks);
    // The editor owns the player; it was given the surface first, so the
    // surface (which draws the player's engine) goes before the player.
    controller.release()->setParent(editor);
    editor->setTimeline(new VideoTrimTimeline());

    // The playhead is fed by two sources: the AV player's seconds signal, and the FFmpeg engine's
    // position when the player shows that engine.
    const auto showPlayhead = [editor, player] { editor->setPlayheadSeconds(player->currentSeconds()); };
    QObject::connect(player, &VideoPlayerController::avPlayerSecondsChanged, editor, showPlayhead);
    if (FFmpegPlaybackController* engine = player->viewedEngine()) {
        QObject::connect(engine, &FFmpegPlaybackController::positionChanged, editor, showPlayhead);
    }
    // The playhead shows from the start, not only once the player moves.
    showPlayhead();
    return editor;
}

} // namespace corvane
