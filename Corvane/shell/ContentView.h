#pragma once

#include <QMainWindow>
#include <memory>

class QAbstractButton;
class QDialog;
class QMessageBox;
class QPushButton;
class QStackedWidget;
class QToolButton;
class QUrl;

namespace corvane {

class AlertPresenter;
class AppModel;
class DropHighlight;
class EmptyLibraryView;
class ImageGridView;
class InspectorView;
class MainToolbar;
class ProgressStrip;
class SurfacePresenter;
class ThumbnailLoader;
class VideoGridView;
class WindowCommands;
class WindowDropTarget;

namespace platform {
class ImportPanel;
}

// The application's one window. It lays out the library (placeholder or
// grid of the section on screen) beside the inspector, the progress strip
// under both and the toolbar, and presents what the model's fields ask for:
// the sheets, the alerts and the drop highlight. It keeps no state of its
// own; its commands, toolbar, drop target and presenters each live in
// their own type. GUI thread only.
class ContentView final : public QMainWindow {
    Q_OBJECT
public:
    // `thumbnails` must outlive the window: its grids draw from it until
    // they are gone.
    ContentView(AppModel& model, ThumbnailLoader& thumbnails,
                std::shared_ptr<platform::ImportPanel> importPanel, QWidget* parent = nullptr);
    ~ContentView() override;

    // The commands the menu bar and the toolbar share.
    const WindowCommands& commands() const { return *commands_; }
    MainToolbar& toolbar() const { return *toolbar_; }
    SurfacePresenter& surfaces() const { return *surfaces_; }

    // What is on screen, for tests and accessibility.
    QAbstractButton* editButton() const;
    QAbstractButton* previewButton() const;
    QPushButton* primaryButton() const;
    QToolButton* addButton() const;
    QAbstractButton* sectionButton(int index) const;
    bool showsItemActions() const;
    bool isShowingPlaceholder() const;
    EmptyLibraryView* placeholder() const { return placeholder_; }
    ImageGridView* imageGrid() const { return imageGrid_; }
    VideoGridView* videoGrid() const { return videoGrid_; }
    InspectorView* inspector() const { return inspector_; }
    bool isProgressStripVisible() const;
    const DropHighlight* dropHighlight() const { return dropHighlight_; }
    QMessageBox* errorAlert() const;
    QMessageBox* firstFrameAlert() const;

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

private:
    QWidget* buildLibraryColumn(ThumbnailLoader& thumbnails);
    QWidget* buildInspectorColumn(QWidget* parent);
    void presentSurfaces();
    void applyScrollBarStyle();
    void refreshLibrary();
    void refreshStrip();
    void refreshDropHighlight();

    AppModel& model_;
    WindowCommands* commands_ = nullptr;
    MainToolbar* toolbar_ = nullptr;
    WindowDropTarget* dropTarget_ = nullptr;
    SurfacePresenter* surfaces_ = nullptr;
    AlertPresenter* alerts_ = nullptr;

    QStackedWidget* library_ = nullptr;
    EmptyLibraryView* placeholder_ = nullptr;
    ImageGridView* imageGrid_ = nullptr;
    VideoGridView* videoGrid_ = nullptr;
    DropHighlight* dropHighlight_ = nullptr;
    InspectorView* inspector_ = nullptr;
    ProgressStrip* strip_ = nullptr;
};

} // namespace corvane
