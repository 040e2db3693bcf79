#include "Corvane/platform/FolderPanel.h"

#include <QApplication>
#include <QFileDialog>

namespace corvane::platform {

namespace {

class DialogFolderPanel final : public FolderPanel {
public:
    std::optional<std::filesystem::path>
    choose(const QString& title, const QString& prompt,
           const std::optional<std::filesystem::path>& directory) override {
        QFileDialog dialog(QApplication::activeWindow(), title);
        dialog.setFileMode(QFileDialog::Directory);
        // Grants are looked up under the path the user saw, so the dialog
        // must not hand back a resolved link.
        dialog.setOptions(QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
        dialog.setLabelText(QFileDialog::Accept, prompt);
        if (directory) {
            dialog.setDirectory(QString::fromStdString(directory->string()));
        }
        if (dialog.exec() != QDialog::Accepted) {
            return std::nullopt;
        }
        const QStringList chosen = dialog.selectedFiles();
        if (chosen.isEmpty()) {
            return std::nullopt;
        }
        return std::filesystem::path(chosen.front().toStdString());
    }
};

} // namespace

std::shared_ptr<FolderPanel> FolderPanel::dialog() {
    return std::make_shared<DialogFolderPanel>();
}

} // namespace corvane::platform
