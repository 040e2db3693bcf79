#pragma once

#include "CorvaneKit/platform/uttype/UTType.h"

#include <QString>
#include <QStringList>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <qcoro/qcorotask.h>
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

// A panel that picks several existing files, never folders. The shell asks
// through this interface so tests can answer without a window. GUI thread
// only. The panel is window-modal and awaited: the event loop goes on while
// it is up (no nested loop), so a caller re-checks its state after the answer.
class ImportPanel {
public:
    virtual ~ImportPanel() = default;

    // Yields the chosen files in the panel's order, or none when dismissed.
    virtual QCoro::Task<std::vector<std::filesystem::path>> choose(ImportPanelOptions options) = 0;

    // A QFileDialog for existing files, window-modal over the active window.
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
