#pragma once

#include "CorvaneKit/platform/uttype/UTType.h"

#include <QString>
#include <QStringList>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string_view>
#include <vector>

namespace corvane::platform {

// What an import panel shows: its title, the text of its confirming button
// and the file-type filters ("Videos (*.mov *.MOV …)").
struct ImportPanelOptions {
    QString title;
    QString prompt;
    QStringList nameFilters;
};

// A modal panel that picks several existing files, never folders. The shell
// asks through this interface so tests can answer without a window. GUI
// thread only; the dialog runs a nested event loop.
class ImportPanel {
public:
    virtual ~ImportPanel() = default;

    // The chosen files in the panel's order, or none when dismissed.
    virtual std::vector<std::filesystem::path> choose(const ImportPanelOptions& options) = 0;

    // A QFileDialog for existing files.
    static std::shared_ptr<ImportPanel> dialog();
};

// Every file extension of the types in `table` that conform to one of
// `identifiers`, each in lower and in upper case (Linux file dialogs match
// names case-sensitively, and cameras write "IMG_0001.JPG"), sorted, without
// duplicates.
QStringList extensionsConformingTo(const TypeTable& table,
                                   std::initializer_list<std::string_view> identifiers);

// A name filter "description (*.a *.A …)" for a file dialog.
QString nameFilter(const QString& description, const QStringList& extensions);

} // namespace corvane::platform
