#pragma once

#include <QObject>

#include <filesystem>
#include <memory>
#include <vector>

class QAction;

namespace corvane {

class AppModel;
class ContentView;
class IdleMemory;
class ThumbnailLoader;
class TrimWindowController;
class UpdaterController;

namespace platform {
class ImportPanel;
}

// The application: the one model, the updater, the one window and its menu
// bar. The menus show the window's commands, the same actions as its
// toolbar. Quit is the application's own command: its shortcut works from
// every window it shows (the trim window, a sheet over the main window). GUI
// thread only.
class CorvaneApp final : public QObject {
    Q_OBJECT
public:
    // Takes the model it drives (tests pass one built on fakes).
    CorvaneApp(std::unique_ptr<AppModel> model, std::shared_ptr<platform::ImportPanel> importPanel,
               std::unique_ptr<UpdaterController> updater);
    ~CorvaneApp() override;

    AppModel& model() const { return *model_; }
    ContentView& window() const { return *window_; }
    ThumbnailLoader& thumbnails() const { return *thumbnails_; }
    TrimWindowController& trimWindow() const { return *trimWindow_; }

    // Files handed to the program (its arguments, or another launch's):
    // one import of all of them, in order. Importing each on its own would
    // let every import supersede the one before, losing all but the last.
    void openFiles(const std::vector<std::filesystem::path>& paths);

    // The menu commands, for tests.
    QAction* checkForUpdatesAction() const { return checkForUpdates_; }
    QAction* quitAction() const { return quit_; }
    QAction* removeSelectedAction() const;
    QAction* clearAction() const;
    QAction* previewAction() const;
    QAction* primaryAction() const;
    QAction* selectAllAction() const;

private:
    void buildMenus();
    void carryQuit();

    // Declared in the order they may be destroyed last: the window's views
    // refer to the model and draw from the thumbnails until they are gone.
    std::unique_ptr<AppModel> model_;
    std::unique_ptr<UpdaterController> updater_;
    std::unique_ptr<ThumbnailLoader> thumbnails_;
    std::unique_ptr<IdleMemory> idleMemory_;
    std::unique_ptr<ContentView> window_;
    // The trim window follows the model's edited video; it closes with the
    // main window so it never keeps the program running alone.
    std::unique_ptr<TrimWindowController> trimWindow_;

    QAction* checkForUpdates_ = nullptr;
    QAction* quit_ = nullptr;
};

} // namespace corvane
