#pragma once

#include <QObject>
#include <QString>
#include <memory>
#include <qcoro/qcorotask.h>

class QAction;

namespace corvane {

class AppModel;

namespace platform {
class ImportPanel;
}

// The window's commands, each one QAction that the menu bar and the toolbar
// share: its title, toolbar label (icon text), shortcut, enable rule, help
// text and symbol are set here alone, so the two can never disagree. They
// follow the model on every change it announces (a stale disabled action
// would swallow its shortcut), and each decides what to run from the model
// when it fires, not when it was last refreshed. GUI thread only.
class WindowCommands final : public QObject {
    Q_OBJECT
public:
    // `importPanel` may be null (tests): "Import Files…" then does nothing.
    WindowCommands(AppModel& model, std::shared_ptr<platform::ImportPanel> importPanel,
                   QObject* parent);

    QAction* importFiles() const { return importFiles_; }
    QAction* importFolder() const { return importFolder_; }
    QAction* selectAll() const { return selectAll_; }
    QAction* removeSelected() const { return removeSelected_; }
    QAction* clearLibrary() const { return clearLibrary_; }
    QAction* edit() const { return edit_; }
    QAction* preview() const { return preview_; }
    QAction* primary() const { return primary_; }

    // The symbol a command shows on a button, and its help text (empty when
    // it has none: Qt's tooltip would fall back to the title).
    static QString symbol(const QAction& action);
    static QString helpText(const QAction& action);

    void refresh();

private:
    QAction* addCommand(const QString& title, void (WindowCommands::*run)());
    void runImportFiles();
    QCoro::Task<> importChosenFiles(bool videos);
    void runImportFolder();
    void runSelectAll();
    void runRemoveSelected();
    void runClearLibrary();
    void runEdit();
    void runPreview();
    void runPrimary();

    AppModel& model_;
    std::shared_ptr<platform::ImportPanel> importPanel_;
    QAction* importFiles_ = nullptr;
    QAction* importFolder_ = nullptr;
    QAction* selectAll_ = nullptr;
    QAction* removeSelected_ = nullptr;
    QAction* clearLibrary_ = nullptr;
    QAction* edit_ = nullptr;
    QAction* preview_ = nullptr;
    QAction* primary_ = nullptr;
};

} // namespace corvane
