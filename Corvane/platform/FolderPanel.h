#pragma once

#include <QString>
#include <filesystem>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>

namespace corvane::platform {

// The one "choose a folder" panel. The model asks through this interface so
// tests can answer without a window. GUI thread only. The panel is
// window-modal and awaited: the event loop goes on while it is up (no
// nested loop), so a caller re-checks its state after the answer.
class FolderPanel {
public:
    virtual ~FolderPanel() = default;

    // Shows the panel titled `title` with `prompt` on its accept button,
    // starting in `directory` when given. Yields the chosen folder as the
    // dialog gave it (symbolic links not resolved), or nothing when dismissed.
    virtual QCoro::Task<std::optional<std::filesystem::path>>
    choose(QString title, QString prompt, std::optional<std::filesystem::path> directory) = 0;

    // A QFileDialog in folder mode, window-modal over the active window.
    static std::shared_ptr<FolderPanel> dialog();
};

} // namespace corvane::platform
