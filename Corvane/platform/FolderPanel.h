#pragma once

#include <QString>
#include <filesystem>
#include <memory>
#include <optional>

namespace corvane::platform {

// The one modal "choose a folder" panel. The model asks through this
// interface so tests can answer without a window. GUI thread only; the
// dialog runs a nested event loop, so queued work may run inside choose().
class FolderPanel {
public:
    virtual ~FolderPanel() = default;

    // Shows the panel titled `title` with `prompt` on its accept button,
    // starting in `directory` when given. Returns the chosen folder as the
    // dialog gave it (symbolic links not resolved), or nothing when dismissed.
    virtual std::optional<std::filesystem::path>
    choose(const QString& title, const QString& prompt,
           const std::optional<std::filesystem::path>& directory) = 0;

    // A QFileDialog in folder mode.
    static std::shared_ptr<FolderPanel> dialog();
};

} // namespace corvane::platform
