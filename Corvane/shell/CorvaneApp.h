#pragma once

#include <QObject>

#include <filesystem>
#include <memory>
#include <vector>

class QAction;
class QMenu;

namespace corvane {

class AppModel;
class ContentView;
class UpdaterController;

namespace platform {
class ImportPanel;
}

// The application: the one model, the updater, the one window and its menu
// commands. Every command works on the model through its operations and
// decides what to do when it runs, not when the menu was built. GUI thread
// only.
class CorvaneApp final : public QObject {
    Q_OBJECT
public:
    // Takes the model it drives (tests pass one built on fakes).
    CorvaneApp(std::unique_ptr<AppModel> model, std::shared_ptr<platform::ImportPanel> importPanel,
               std::unique_ptr<UpdaterController> updater);
    ~CorvaneApp() override;

    AppModel& model() const { return *model_; }
    ContentView& window() const { return *window_; }

    // Files handed to the program (its arguments, or another launch's):
    // one import of all of them, in order. Importing each on its own would
    // let every import supersede the one before, losing all but the last.
    void openFiles(const std::vector<std::filesystem::path>& paths);

    // The menu commands, for tests.
    QAction* checkForUpdatesAction() const { return checkForUpdates_; }
    QAction* removeSelectedAction() const { return removeSelected_; }
    QAction* clearAction() const { return clear_; }
    QAction* previewAction() const { return preview_; }
    QAction* primaryAction() const { return primary_; }
    QAction* selectAllAction() const { return selectAll_; }

private:
    void buildMenus();
    void refreshMenus();

    // Declared first so it is destroyed last: the window's views refer to it.
    std::unique_ptr<AppModel> model_;
    std::unique_ptr<UpdaterController> updater_;
    std::unique_ptr<ContentView> window_;

    QAction* checkForUpdates_ = nullptr;
    QAction* selectAll_ = nullptr;
    QAction* removeSelected_ = nullptr;
    QAction* clear_ = nullptr;
    QAction* preview_ = nullptr;
    QAction* primary_ = nullptr;
};

} // namespace corvane
