#include "Corvane/shell/CorvaneApp.h"

#include "Corvane/model/AppModel.h"
#include "Corvane/platform/MainThread.h"
#include "Corvane/shell/ContentView.h"
#include "Corvane/shell/UpdaterController.h"

#include <QAction>
#include <QApplication>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>

namespace corvane {

CorvaneApp::CorvaneApp(std::unique_ptr<AppModel> model,
                       std::shared_ptr<platform::ImportPanel> importPanel,
                       std::unique_ptr<UpdaterController> updater)
    : model_(std::move(model)), updater_(std::move(updater)),
      window_(std::make_unique<ContentView>(*model_, std::move(importPanel))) {
    buildMenus();
    for (auto signal :
         {&AppModel::mediaSectionChanged, &AppModel::assetsChanged, &AppModel::videoAssetsChanged,
          &AppModel::selectedIDsChanged, &AppModel::selectedVideoIDsChanged,
          &AppModel::isConvertingChanged, &AppModel::isExportingVideosChanged,
          &AppModel::isImportingChanged, &AppModel::isImportingVideosChanged,
          &AppModel::editingVideoIDChanged}) {
        connect(model_.get(), signal, this, [this] { refreshMenus(); });
    }
    refreshMenus();
}

CorvaneApp::~CorvaneApp() {
    // The window goes first; the model then stops its tasks and joins its
    // workers, and removes its temporary files.
    window_.reset();
}

void CorvaneApp::openFiles(const std::vector<std::filesystem::path>& paths) {
    platform::assertMainThread();
    if (paths.empty()) {
        return;
    }
    model_->addURLs(paths);
}

void CorvaneApp::buildMenus() {
    QMenuBar* bar = window_->menuBar();
    AppModel& model = *model_;

    QMenu* file = bar->addMenu(QStringLiteral("&File"));
    QAction* importFiles = file->addAction(QStringLiteral("Import Files…"), window_.get(),
                                           &ContentView::importFiles);
    importFiles->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    QAction* importFolder = file->addAction(QStringLiteral("Import Folder…"), window_.get(),
                                            &ContentView::importFolder);
    importFolder->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O));
    file->addSeparator();
    QAction* quit = file->addAction(QStringLiteral("Quit"), window_.get(), &QWidget::close);
    quit->setShortcut(QKeySequence::Quit);

    QMenu* media = bar->addMenu(QStringLiteral("&Media"));
    selectAll_ = media->addAction(QStringLiteral("Select All"), this, [&model] { model.selectAll(); });
    removeSelected_ = media->addAction(QStringLiteral("Remove Selected"), this,
                                       [&model] { model.removeSelected(); });
    clear_ = media->addAction(QString(), this, [&model] { model.clearLibrary(); });
    clear_->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backspace));
    media->addSeparator();
    preview_ = media->addAction(QString(), this, [&model] {
        if (model.mediaSection() == MediaSection::videos) {
            model.previewSelectedVideo();
        } else {
            model.showComparison();
        }
    });
    preview_->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_P));
    primary_ = media->addAction(QString(), window_.get(), &ContentView::runPrimaryAction);
    primary_->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_Return),
                            QKeySequence(Qt::CTRL | Qt::Key_Enter)});
    // Titles follow the model; rebuild them whenever the menu opens too.
    connect(media, &QMenu::aboutToShow, this, [this] { refreshMenus(); });

    QMenu* help = bar->addMenu(QStringLiteral("&Help"));
    checkForUpdates_ = help->addAction(QStringLiteral("Check for Updates…"), this,
                                       [this] { updater_->checkForUpdates(); });
    help->addSeparator();
    help->addAction(QStringLiteral("About PlumoxEdit"), window_.get(), [this] {
        QMessageBox::about(window_.get(), QStringLiteral("About PlumoxEdit"),
                           QStringLiteral("PlumoxEdit %1\nConvert batches of images and export "
                                          "batches of videos.\nEverything stays on this "
                                          "computer. Originals are never modified.")
                               .arg(QApplication::applicationVersion()));
    });
}

void CorvaneApp::refreshMenus() {
    const AppModel& model = *model_;
    const bool videos = model.mediaSection() == MediaSection::videos;
    const bool busy = model.isBusy();
    const bool empty = model.isCurrentSectionEmpty();

    checkForUpdates_->setEnabled(updater_ && updater_->controller() != nullptr);
    removeSelected_->setEnabled(model.currentSelectionCount() != 0 && !busy);
    clear_->setText(videos ? QStringLiteral("Clear All Videos") : QStringLiteral("Clear All Images"));
    clear_->setEnabled(!empty && !busy && !model.isImportingCurrentSection());
    preview_->setText(videos ? QStringLiteral("Preview Video")
                             : QStringLiteral("Preview Comparison"));
    if (busy) {
        primary_->setText(QStringLiteral("Cancel"));
    } else {
        primary_->setText(videos ? QStringLiteral("Export Videos")
                                 : QStringLiteral("Convert Images"));
    }
    if (empty) {
        primary_->setEnabled(false);
    } else if (busy) {
        primary_->setEnabled(true);
    } else {
        primary_->setEnabled(!model.isEditingVideo());
    }
}

} // namespace corvane
