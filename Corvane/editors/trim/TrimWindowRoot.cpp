#include "Corvane/editors/trim/TrimWindowRoot.h"

#include "Corvane/editors/trim/VideoTrimTimeline.h"
#include "Corvane/model/AppModel.h"

#include <QPointer>

namespace corvane {

VideoTrimEditorView* makeTrimWindowRoot(AppModel& model, const ImportedVideoAsset& video,
                                        std::function<void()> close,
                                        VideoTrimEditorView::Player player) {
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
    QObject::connect(&model, &AppModel::videoExportSettingsChanged, editor, [editor, weakModel] {
        if (weakModel) {
            editor->setExportMode(weakModel->videoExportSettings().mode);
        }
    });
    return editor;
}

QWidget* makeTrimWindowContent(AppModel& model, const ImportedVideoAsset& video,
                               std::function<void()> close) {
    VideoTrimEditorView* editor = makeTrimWindowRoot(model, video, std::move(close), {});
    editor->setTimeline(new VideoTrimTimeline());
    return editor;
}

} // namespace corvane
