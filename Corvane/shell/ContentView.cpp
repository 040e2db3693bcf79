#include "Corvane/shell/ContentView.h"

#include "Corvane/editors/ComparisonView.h"
#include "Corvane/editors/CropEditorView.h"
#include "Corvane/editors/VideoPreviewView.h"
#include "Corvane/inspector/InspectorView.h"
#include "Corvane/model/AppModel.h"
#include "Corvane/shell/AlertPresenter.h"
#include "Corvane/ui/DesignTokens.h"
#include "Corvane/shell/DropHighlight.h"
#include "Corvane/shell/EmptyLibraryView.h"
#include "Corvane/shell/ImageGridView.h"
#include "Corvane/shell/MainToolbar.h"
#include "Corvane/shell/ProgressStrip.h"
#include "Corvane/shell/SurfacePresenter.h"
#include "Corvane/ui/TokenWidgets.h"
#include "Corvane/shell/VideoGridView.h"
#include "Corvane/shell/WindowCommands.h"
#include "Corvane/shell/WindowDropTarget.h"

#include <QAction>
#include <QCloseEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace corvane {

namespace {

constexpr int inspectorWidth = 320;
constexpr int minimumWindowWidth = 980;
constexpr int minimumWindowHeight = 620;

void fillBackground(QWidget& widget, const ColorToken& token) {
    widget.setAutoFillBackground(true);
    QPalette palette = widget.palette();
    palette.setColor(QPalette::Window, token.resolved());
    widget.setPalette(palette);
}

// A thin vertical line between the library and the inspector.
QFrame* verticalDivider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFixedWidth(1);
    fillBackground(*line, tokens::colorSeparator);
    return line;
}

} // namespace

ContentView::ContentView(AppModel& model, ThumbnailLoader& thumbnails,
                         std::shared_ptr<platform::ImportPanel> importPanel, QWidget* parent)
    : QMainWindow(parent), model_(model),
      commands_(new WindowCommands(model, std::move(importPanel), this)) {
    setWindowTitle(QStringLiteral("PlumoxEdit"));
    setMinimumSize(minimumWindowWidth, minimumWindowHeight);
    setUnifiedTitleAndToolBarOnMac(true);
    dropTarget_ = new WindowDropTarget(model_, *this);

    auto* root = new QWidget(this);
    fillBackground(*root, tokens::colorWindowBackground);
    auto* stack = new QVBoxLayout(root);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    auto* row = new QHBoxLayout();
    row->setSpacing(0);
    row->addWidget(buildLibraryColumn(thumbnails), 1);
    row->addWidget(verticalDivider(root));
    row->addWidget(buildInspectorColumn(root));
    stack->addLayout(row, 1);
    strip_ = new ProgressStrip(model_, {}, root);
    stack->addWidget(strip_);
    setCentralWidget(root);

    toolbar_ = new MainToolbar(model_, *commands_, this);
    addToolBar(toolbar_);

    for (auto signal :
         {&AppModel::mediaSectionChanged, &AppModel::assetsChanged, &AppModel::videoAssetsChanged,
          &AppModel::isImportingChanged, &AppModel::isImportingVideosChanged}) {
        connect(&model_, signal, this, &ContentView::refreshLibrary);
    }
    for (auto signal : {&AppModel::mediaSectionChanged, &AppModel::isConvertingChanged,
                        &AppModel::isExportingVideosChanged, &AppModel::progressChanged,
                        &AppModel::videoProgressChanged}) {
        connect(&model_, signal, this, &ContentView::refreshStrip);
    }
    connect(&model_, &AppModel::isDropTargetedChanged, this, &ContentView::refreshDropHighlight);
    refreshLibrary();
    refreshStrip();
    refreshDropHighlight();
    presentSurfaces();
    resize(1240, 800);
}

ContentView::~ContentView() = default;

QWidget* ContentView::buildLibraryColumn(ThumbnailLoader& thumbnails) {
    auto* column = new QWidget(this);
    auto* layers = new QGridLayout(column);
    layers->setContentsMargins(0, 0, 0, 0);
    library_ = new QStackedWidget(column);
    placeholder_ = new EmptyLibraryView(library_);
    imageGrid_ = new ImageGridView(model_, thumbnails, library_);
    videoGrid_ = new VideoGridView(model_, thumbnails, library_);
    library_->addWidget(placeholder_);
    library_->addWidget(imageGrid_);
    library_->addWidget(videoGrid_);
    connect(placeholder_, &EmptyLibraryView::importFilesRequested, commands_->importFiles(),
            &QAction::trigger);
    connect(placeholder_, &EmptyLibraryView::importFolderRequested, commands_->importFolder(),
            &QAction::trigger);
    dropHighlight_ = new DropHighlight(column);
    layers->addWidget(library_, 0, 0);
    layers->addWidget(dropHighlight_, 0, 0);
    return column;
}

QWidget* ContentView::buildInspectorColumn(QWidget* parent) {
    inspector_ = new InspectorView(model_, parent);
    inspector_->setFixedWidth(inspectorWidth);
    fillBackground(*inspector_, tokens::colorInspectorBackground);
    applyScrollBarStyle();
    return inspector_;
}

// Every surface the model can ask for is presented here, each following
// its one field; closing a surface writes that field back.
void ContentView::presentSurfaces() {
    alerts_ = new AlertPresenter(model_, *this);
    surfaces_ = new SurfacePresenter(model_, *this);
    surfaces_->addSheet(&AppModel::isComparisonPresentedChanged,
                        {QStringLiteral("comparison"),
                         [this] { return model_.isComparisonPresented(); },
                         [this](QWidget& parent) -> QDialog* {
                             return ComparisonView::present(model_, &parent);
                         },
                         [this] { model_.setIsComparisonPresented(false); }});
    surfaces_->addSheet(&AppModel::editingAssetIDChanged,
                        {QStringLiteral("crop"),
                         [this] { return model_.editingAssetID().has_value(); },
                         [this](QWidget& parent) -> QDialog* {
                             return CropEditorView::presentForModel(model_, &parent);
                         },
                         [this] { model_.setEditingAssetID(std::nullopt); }});
    surfaces_->addSheet(&AppModel::previewingVideoIDChanged,
                        {QStringLiteral("videoPreview"),
                         [this] { return model_.previewingVideoID().has_value(); },
                         [this](QWidget& parent) -> QDialog* {
                             return VideoPreviewView::presentForModel(model_, &parent);
                         },
                         [this] { model_.setPreviewingVideoID(std::nullopt); }});
}

void ContentView::applyScrollBarStyle() {
    // The inspector scrolls like the library beside it.
    for (QScrollArea* area : inspector_->findChildren<QScrollArea*>()) {
        applySlimScrollBar(*area->verticalScrollBar());
    }
}

void ContentView::changeEvent(QEvent* event) {
    if (event->type() == QEvent::ApplicationPaletteChange && inspector_ != nullptr) {
        applyScrollBarStyle();
    }
    QMainWindow::changeEvent(event);
}

void ContentView::closeEvent(QCloseEvent* event) {
    QMainWindow::closeEvent(event);
    if (event->isAccepted()) {
        Q_EMIT closed();
    }
}

void ContentView::refreshLibrary() {
    const MediaSection section = model_.mediaSection();
    placeholder_->setSection(section);
    placeholder_->setImporting(model_.isImportingCurrentSection());
    dropHighlight_->setSection(section);
    if (model_.isCurrentSectionEmpty()) {
        library_->setCurrentWidget(placeholder_);
    } else if (section == MediaSection::videos) {
        library_->setCurrentWidget(videoGrid_);
    } else {
        library_->setCurrentWidget(imageGrid_);
    }
}

void ContentView::refreshStrip() {
    strip_->setVisible(model_.isBusy() || model_.currentProgress().total >= 1);
}

void ContentView::refreshDropHighlight() {
    dropHighlight_->setVisible(model_.isDropTargeted());
    dropHighlight_->raise();
}

QAbstractButton* ContentView::editButton() const {
    return toolbar_->editButton();
}

QAbstractButton* ContentView::previewButton() const {
    return toolbar_->previewButton();
}

QPushButton* ContentView::primaryButton() const {
    return toolbar_->primaryButton();
}

QToolButton* ContentView::addButton() const {
    return toolbar_->addButton();
}

QAbstractButton* ContentView::sectionButton(int index) const {
    return toolbar_->sectionButton(index);
}

bool ContentView::showsItemActions() const {
    return toolbar_->showsItemActions();
}

bool ContentView::isShowingPlaceholder() const {
    return library_->currentWidget() == placeholder_;
}

bool ContentView::isProgressStripVisible() const {
    return !strip_->isHidden();
}

QMessageBox* ContentView::errorAlert() const {
    return alerts_->errorAlert();
}

QMessageBox* ContentView::firstFrameAlert() const {
    return alerts_->firstFrameAlert();
}

bool ContentView::handleDroppedURLs(const QList<QUrl>& urls) {
    return dropTarget_->handleDroppedURLs(urls);
}

} // namespace corvane
