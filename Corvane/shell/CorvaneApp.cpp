#include "Corvane/shell/CorvaneApp.h"

#include "Corvane/editors/TrimWindowController.h"
#include "Corvane/editors/trim/TrimWindowRoot.h"
#include "Corvane/model/AppModel.h"
#include "Corvane/model/SettingsStore.h"
#include "Corvane/platform/MainThread.h"
#include "Corvane/shell/ContentView.h"
#include "Corvane/shell/IdleMemory.h"
#include "Corvane/shell/ThumbnailLoader.h"
#include "Corvane/shell/UpdaterController.h"
#include "Corvane/shell/WindowCommands.h"

#include <QAction>
#include <QApplication>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QWindow>

namespace corvane {

CorvaneApp::CorvaneApp(std::unique_ptr<AppModel> model,
                       std::shared_ptr<platform::ImportPanel> importPanel,
                       std::unique_ptr<UpdaterController> updater)
    : model_(std::move(model)), updater_(std::move(updater)),
      thumbnails_(std::make_unique<ThumbnailLoader>()),
      idleMemory_(std::make_unique<IdleMemory>(*model_, *thumbnails_)),
      window_(std::make_unique<ContentView>(*model_, *thumbnails_, std::move(importPanel))),
      trimWindow_(std::make_unique<TrimWindowController>(model_->settingsStore().defaults(),
                                                         &makeTrimWindowContent)) {
    buildMenus();
    connect(qApp, &QGuiApplication::focusWindowChanged, this, &CorvaneApp::carryQuit);
    // Only the edited video opens or raises the trim window; a library
    // change (an import ending) never takes the keyboard from the main
    // window, and a removed video takes its trim window with it. Neither
    // while the controller is being destroyed.
    connect(model_.get(), &AppModel::editingVideoIDChanged, this, [this] {
        if (trimWindow_) {
            trimWindow_->show(*model_);
        }
    });
    connect(model_.get(), &AppModel::videoAssetsChanged, this, [this] {
        if (trimWindow_) {
            trimWindow_->closeIfVideoRemoved(*model_);
        }
    });
    connect(window_.get(), &ContentView::closed, trimWindow_.get(),
            &TrimWindowController::closeWindow);
}

CorvaneApp::~CorvaneApp() {
    // The window goes first; the model then stops its tasks and joins its
    // workers, and removes its temporary files.
    trimWindow_.reset();
    window_.reset();
}

void CorvaneApp::openFiles(const std::vector<std::filesystem::path>& paths) {
    platform::assertMainThread();
    if (paths.empty()) {
        return;
    }
    model_->addURLs(paths);
}

QAction* CorvaneApp::removeSelectedAction() const {
    return window_->commands().removeSelected();
}

QAction* CorvaneApp::clearAction() const {
    return window_->commands().clearLibrary();
}

QAction* CorvaneApp::previewAction() const {
    return window_->commands().preview();
}

QAction* CorvaneApp::primaryAction() const {
    return window_->commands().primary();
}

QAction* CorvaneApp::selectAllAction() const {
    return window_->commands().selectAll();
}

void CorvaneApp::carryQuit() {
    // A window-modal sheet blocks the main window, and with it the shortcut
    // of the menu's Quit; the window that has the keyboard carries the
    // action too, so the shortcut answers there. Popups never carry it.
    QWidget* active = QApplication::activeWindow();
    if (active == nullptr || active->windowType() == Qt::Popup ||
        active->windowType() == Qt::ToolTip || active->actions().contains(quit_)) {
        return;
    }
    active->addAction(quit_);
}

void CorvaneApp::buildMenus() {
    QMenuBar* bar = window_->menuBar();
    const WindowCommands& commands = window_->commands();

    QMenu* file = bar->addMenu(QStringLiteral("&File"));
    file->addAction(commands.importFiles());
    file->addAction(commands.importFolder());
    file->addSeparator();
    quit_ = file->addAction(QStringLiteral("Quit"), window_.get(), &QWidget::close);
    // Spelt out: the standard Quit key is empty where the platform's theme
    // follows another desktop's scheme (the offscreen platform among them).
    quit_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    quit_->setShortcutContext(Qt::ApplicationShortcut);

    QMenu* media = bar->addMenu(QStringLiteral("&Media"));
    media->addAction(commands.selectAll());
    media->addAction(commands.removeSelected());
    media->addAction(commands.clearLibrary());
    media->addSeparator();
    media->addAction(commands.preview());
    media->addAction(commands.primary());

    QMenu* help = bar->addMenu(QStringLiteral("&Help"));
    checkForUpdates_ = help->addAction(QStringLiteral("Check for Updates…"), this,
                                       [this] { updater_->checkForUpdates(); });
    checkForUpdates_->setEnabled(updater_ && updater_->controller() != nullptr);
    help->addSeparator();
    help->addAction(QStringLiteral("About PlumoxEdit"), window_.get(), [this] {
        QMessageBox::about(window_.get(), QStringLiteral("About PlumoxEdit"),
                           QStringLiteral("PlumoxEdit %1\nConvert batches of images and export "
                                          "batches of videos.\nEverything stays on this "
                                          "computer. Originals are never modified.")
                               .arg(QApplication::applicationVersion()));
    });
}

} // namespace corvane
