#pragma once

#include <QDialog>
#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>
#include <filesystem>
#include <memory>
#include <vector>

class QAbstractButton;
class QAction;
class QButtonGroup;
class QUrl;
class QStackedWidget;
class QToolBar;
class QToolButton;
class QPushButton;

namespace corvane {

class AppModel;
class AccentButton;
class EmptyLibraryView;
class ImageGridView;
class InspectorView;
class ProgressStrip;
class ThumbnailLoader;
class VideoGridView;
class DropHighlight;

namespace platform {
class ImportPanel;
}

// The application's one window: the library (placeholder or grid of the
// section on screen) beside the inspector, the progress strip under both,
// the toolbar, the drop target, the comparison and crop sheets and the two
// alerts. It keeps no state of its own: every rule reads the model when it
// runs, and every surface follows one model field. GUI thread only.
class ContentView final : public QMainWindow {
    Q_OBJECT
public:
    ContentView(AppModel& model, std::shared_ptr<platform::ImportPanel> importPanel,
                QWidget* parent = nullptr);
    ~ContentView() override;

    // The toolbar's actions, for the menu bar and tests.
    void importFiles();
    void importFolder();
    void runPrimaryAction();

    // What is on screen, for tests and accessibility.
    QAbstractButton* editButton() const;
    QAbstractButton* previewButton() const;
    QPushButton* primaryButton() const;
    QToolButton* addButton() const { return add_; }
    QAbstractButton* sectionButton(int index) const;
    bool isShowingPlaceholder() const;
    EmptyLibraryView* placeholder() const { return placeholder_; }
    // Edit, Preview and the primary action: present only with a non-empty section.
    bool showsItemActions() const;
    bool isProgressStripVisible() const;
    QMessageBox* errorAlert() const { return errorAlert_; }
    QMessageBox* firstFrameAlert() const { return firstFrameAlert_; }

    // A drop on the window: the local files among the URLs go to the model
    // as one import (its routing may switch the section); other schemes are
    // left out. Accepted exactly when some local file was dropped.
    bool handleDroppedURLs(const QList<QUrl>& urls);

Q_SIGNALS:
    // The user closed the window: the application quits.
    void closed();

protected:
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    QWidget* buildLibraryColumn();
    void buildToolbar();
    void applyScrollBarStyle();
    void refreshLibrary();
    void refreshToolbar();
    void refreshStrip();
    void refreshDropHighlight();
    void presentComparison();
    void presentVideoPreview();
    void presentCropEditor();
    void presentFirstFrameAlert();
    void presentErrorAlert();

    AppModel& model_;
    std::shared_ptr<platform::ImportPanel> importPanel_;
    std::unique_ptr<ThumbnailLoader> thumbnails_;

    QStackedWidget* library_ = nullptr;
    EmptyLibraryView* placeholder_ = nullptr;
    ImageGridView* imageGrid_ = nullptr;
    VideoGridView* videoGrid_ = nullptr;
    DropHighlight* dropHighlight_ = nullptr;
    InspectorView* inspector_ = nullptr;
    ProgressStrip* strip_ = nullptr;

    QToolBar* toolbar_ = nullptr;
    QToolButton* add_ = nullptr;
    QAction* importFilesAction_ = nullptr;
    QButtonGroup* sections_ = nullptr;
    QToolButton* edit_ = nullptr;
    QToolButton* preview_ = nullptr;
    AccentButton* primary_ = nullptr;
    QAction* editGroupAction_ = nullptr;
    QAction* primaryAction_ = nullptr;

    QPointer<QDialog> comparison_;
    QPointer<QDialog> videoPreview_;
    QPointer<QDialog> cropEditor_;
    QPointer<QMessageBox> errorAlert_;
    QPointer<QMessageBox> firstFrameAlert_;
};

} // namespace corvane
