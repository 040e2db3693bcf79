#include "Corvane/platform/FolderPanel.h"

#include <QApplication>
#include <QFileDialog>
#include <QPointer>
#include <qcoro/qcorosignal.h>

namespace corvane::platform {

namespace {

class DialogFolderPanel final : public FolderPanel {
public:
    QCoro::Task<std::optional<std::filesystem::path>>
    choose(QString title, QString prompt,
           std::optional<std::filesystem::path> directory) override {
        // Owned by the window it covers, and deleted once answered.
        QPointer<QFileDialog> dialog = new QFileDialog(QApplication::activeWindow(), title);
        dialog->setWindowModality(Qt::WindowModal);
        dialog->setFileMode(QFileDialog::Directory);
        // Grants are looked up under the path the user saw, so the dialog
        // must not hand back a resolved link.
        dialog->setOptions(QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
        dialog->setLabelText(QFileDialog::Accept, prompt);
        if (directory) {
            dialog->setDirectory(QString::fromStdString(directory->string()));
        }
        dialog->open();
        const auto result = co_await qCoro(dialog.data(), &QDialog::finished);
        if (!dialog) {
            co_return std::nullopt;
        }
        dialog->deleteLater();
        const QStringList chosen = dialog->selectedFiles();
        if (result != QDialog::Accepted || chosen.isEmpty()) {
            co_return std::nullopt;
        }
        co_return std::filesystem::path(chosen.front().toStdString());
    }
};

} // namespace

std::shared_ptr<FolderPanel> FolderPanel::dialog() {
    return std::make_shared<DialogFolderPanel>();
}

} // namespace corvane::platform
