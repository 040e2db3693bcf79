/*
 * Shows a window-modal dialog for picking existing files and builds its name filters from a type
 * table. The dialog is awaited as a coroutine, and its selection becomes paths only when it was
 * accepted.
 */
#include "Corvane/platform/ImportPanel.h"

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QPointer>
#include <algorithm>
#include <qcoro/qcorosignal.h>

namespace corvane::platform {

namespace {

class DialogImportPanel final : public ImportPanel {
public:
    QCoro::Task<std::vector<std::filesystem::path>> choose(ImportPanelOptions options) override {
        // Owned by the window it covers, and deleted once answered.
        QPointer<QFileDialog> dialog = new QFileDialog(QApplication::activeWindow(), options.title);
        dialog->setWindowModality(Qt::WindowModal);
        dialog->setFileMode(QFileDialog::ExistingFiles);
        dialog->setAcceptMode(QFileDialog::AcceptOpen);
        dialog->setLabelText(QFileDialog::Accept, options.prompt);
        dialog->setNameFilters(options.nameFilters);
        dialog->open();
        const auto result = co_await qCoro(dialog.data(), &QDialog::finished);
        // If the parent window closes during the wait, the dialog goes with it and the QPointer
        // turns null, so an empty list is returned.
        if (!dialog) {
            co_return std::vector<std::filesystem::path>{};
        }
        // Deletion waits for the event loop, so selectedFiles() below still reads a live dialog.
        dialog->deleteLater();
        std::vector<std::filesystem::path> chosen;
        if (result != QDialog::Accepted) {
            co_return chosen;
        }
        for (const QString& file : dialog->selectedFiles()) {
            // Names are converted with the file system's local encoding, not plain UTF-8.
            chosen.emplace_back(QFile::encodeName(file).toStdString());
        }
        co_return chosen;
    }
};

} // namespace

std::shared_ptr<ImportPanel> ImportPanel::dialog() {
    return std::make_shared<DialogImportPanel>();
}

QStringList extensionsConformingTo(const TypeTable& table,
                                   std::initializer_list<std::string_view> identifiers) {
    QStringList extensions;
    for (const UTType& type : table.types()) {
        const bool wanted = std::any_of(identifiers.begin(), identifiers.end(),
                                        [&](std::string_view id) { return type.conforms(id); });
        if (!wanted) {
            continue;
        }
        for (const std::string& extension : type.filenameExtensions) {
            const QString lower = QString::fromStdString(extension).toLower();
            // Both cases come from the lowered text, so "Jpg" yields "jpg" and "JPG".
            extensions << lower << lower.toUpper();
        }
    }
    extensions.sort();
    // The sort is case-sensitive, so uppercase entries come first; removeDuplicates drops
    // extensions that several types share.
    extensions.removeDuplicates();
    return extensions;
}

QString nameFilter(const QString& description, const QStringList& extensions) {
    QStringList patterns;
    for (const QString& extension : extensions) {
        patterns << QStringLiteral("*.") + extension;
    }
    // For example, "Videos" with MOV and mov gives "Videos (*.MOV *.mov)"; no extensions give
    // "Videos ()".
    return QStringLiteral("%1 (%2)").arg(description, patterns.join(QLatin1Char(' ')));
}

} // namespace corvane::platform
