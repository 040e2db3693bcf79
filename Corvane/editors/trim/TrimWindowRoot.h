#pragma once

#include "Corvane/editors/trim/VideoTrimEditorView.h"

#include <functional>

namespace corvane {

class AppModel;

// The trim window's content for one video: the trim editor starting from the
// model's stored range, following the model's export mode while open, and
// storing the applied range with the model. `close` closes the window.
VideoTrimEditorView* makeTrimWindowRoot(AppModel& model, const ImportedVideoAsset& video,
                                        std::function<void()> close,
                                        VideoTrimEditorView::Player player);

// The trim window's content as the application builds it: the editor with
// the video's player and frame-strip timeline.
QWidget* makeTrimWindowContent(AppModel& model, const ImportedVideoAsset& video,
                               std::function<void()> close);

} // namespace corvane
