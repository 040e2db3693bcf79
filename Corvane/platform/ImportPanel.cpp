#include "Corvane/platform/ImportPanel.h"

#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <algorithm>

namespace corvane::platform {

namespace {

class DialogImportPanel final : public ImportPanel {
public:
    std::vector<std::filesystem::path> choose(const ImportPanelOptions& options) override {
        QFileDialog dialog(QApplication::activeWindow(), options.title);
        dialog.setFileMode(QFileDialog::ExistingFiles);
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setLabelText(QFileDialog::Accept, options.prompt);
        dialog.setNameFilters(options.nameFilters);
        if (dialog.exec() != QDialog::Accepted) {
            return {};
        }
        std::vector<std::filesystem::path> chosen;
        for (const QString& file : dialog.selectedFiles()) {
            chosen.emplace_back(QFile::encodeName(file).toStdString());
        }
        return chosen;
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
            extensions << lower << lower.toUpper();
        }
    }
    extensions.sort();
    extensions.removeDuplicates();
    return extensions;
}

QString nameFilter(const QString& description, const QStringList& extensions) {
    QStringList patterns;
    for (const QString& extension : extensions) {
        patterns << QStringLiteral("*.") + extension;
    }
    return QStringLiteral("%1 (%2)").arg(description, patterns.join(QLatin1Char(' ')));
}

} // namespace corvane::platform
