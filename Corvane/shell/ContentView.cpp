#include "Corvane/shell/ContentView.h"

#include "Corvane/editors/ComparisonView.h"
#include "Corvane/editors/CropEditorView.h"
#include "Corvane/editors/VideoPreviewView.h"
#include "Corvane/inspector/InspectorView.h"
#include "Corvane/model/AppModel.h"
#include "Corvane/platform/ImportPanel.h"
#include "Corvane/platform/MainThread.h"
#include "Corvane/shell/DesignTokens.h"
#include "Corvane/shell/EmptyLibraryView.h"
#include "Corvane/shell/ImageGridView.h"
#include "Corvane/shell/ImportPanels.h"
#include "Corvane/shell/ProgressStrip.h"
#include "Corvane/shell/Symbols.h"
#include "Corvane/shell/ThumbnailLoader.h"
#include "Corvane/shell/TokenWidgets.h"
#include "Corvane/shell/VideoGridView.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QFile>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace corvane {

namespace {

constexpr int inspectorWidth = 320;
constexpr int minimumWindowWidth = 980;
constexpr int minimumWindowHeight = 620;

QString capitalisedSection(MediaSection section) {
    QString name = QString::fromUtf8(rawValue(section).data(),
                                     static_cast<qsizetype>(rawValue(section).size()));
    if (!name.isEmpty()) {
        name[0] = name[0].toUpper();
    }
    return name;
}

QString lowerSection(MediaSection section) {
    return QString::fromUtf8(rawValue(section).data(),
                             static_cast<qsizetype>(rawValue(section).size()));
}

// A thin vertical line between the library and the inspector.
QFrame* verticalDivider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFixedWidth(1);
    line->setAutoFillBackground(true);
    QPalette palette = line->palette();
    palette.setColor(QPalette::Window, tokens::colorSeparator.resolved());
    line->setPalette(palette);
    return line;
}

// An alert in the application's look: the program's icon (where it has
// one) beside a bold title, the message below it as plain text.
QMessageBox* makeAlert(QWidget* parent, const QString& title, QMessageBox::Icon fallbackIcon) {
    auto* alert = new QMessageBox(parent);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setWindowModality(Qt::WindowModal);
    alert->setWindowTitle(QStringLiteral("PlumoxEdit"));
    alert->setTextFormat(Qt::PlainText);
    alert->setText(title);
    const QIcon programIcon = QApplication::windowIcon();
    if (programIcon.isNull()) {
        alert->setIcon(fallbackIcon);
    } else {
        alert->setIconPixmap(programIcon.pixmap(QSize(56, 56), alert->devicePixelRatioF()));
    }
    if (auto* label = alert->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
        label->setFont(fontHeadline());
    }
    return alert;
}

// Sets the alert's message, shown verbatim, in a column wide enough that a
// sentence or two does not wrap into a narrow tower.
void setAlertMessage(QMessageBox& alert, const QString& message) {
    alert.setInformativeText(message);
    if (auto* label = alert.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) {
        label->setTextFormat(Qt::PlainText);
        label->setMinimumWidth(360);
    }
}

// The segmented section picker and the Add button, drawn with the tokens so
// the picker's selection carries the same accent as the primary action.
QString toolbarStyleSheet() {
    const auto hex = [](const ColorToken& token) { return token.resolved().name(QColor::HexArgb); };
    return QStringLiteral(
               "QToolButton#segmentLeading, QToolButton#segmentTrailing {"
               " padding: 4px 14px; color: %1; background: %2; border: 1px solid %3; }"
               "QToolButton#segmentLeading { border-top-left-radius: 6px;"
               " border-bottom-left-radius: 6px; border-right: none; }"
               "QToolButton#segmentTrailing { border-top-right-radius: 6px;"
               " border-bottom-right-radius: 6px; }"
               "QToolButton#segmentLeading:checked, QToolButton#segmentTrailing:checked {"
               " background: %4; color: #ffffff; border-color: %4; }"
               "QToolButton#addButton { padding: 3px 16px 3px 6px; border: 1px solid transparent;"
               " border-radius: 6px; }"
               "QToolButton#addButton:hover, QToolButton#addButton:pressed {"
               " background: %2; border-color: %3; }"
               "QToolButton#addButton::menu-indicator { subcontrol-origin: padding;"
               " subcontrol-position: right center; right: 4px; }")
        .arg(hex(tokens::colorTextPrimary), hex(tokens::colorNeutralFill),
             hex(tokens::colorSeparator), hex(tokens::colorAccent));
}

} // namespace

// The dashed highlight over the library while files are dragged over the
// window. It lets every click and drop through to the views below.
class DropHighlight final : public QWidget {
public:
    explicit DropHighlight(QWidget* parent) : QWidget(parent) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
    }

    void setSection(MediaSection section) {
        text_ = QStringLiteral("Drop to add to ") + capitalisedSection(section);
        update();
    }
    const QString& text() const { return text_; }

protected:
    void paintEvent(QPaintEvent*) override {
        constexpr double inset = 12;
        constexpr double radius = 16;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF area = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
        QColor fill = tokens::colorAccentTint.resolved();
        fill.setAlphaF(fill.alphaF() * 0.94F);
        QPainterPath shape;
        shape.addRoundedRect(area, radius, radius);
        painter.fillPath(shape, fill);

        const QColor strong = tokens::colorAccentStrong.resolved();
        QPen border(strong, 3);
        border.setDashPattern({8.0 / 3.0, 8.0 / 3.0}); // 8-point dashes and gaps at width 3
        border.setCapStyle(Qt::FlatCap);
        border.setJoinStyle(Qt::MiterJoin);
        painter.setPen(border);
        painter.drawRoundedRect(area.adjusted(1.5, 1.5, -1.5, -1.5), radius - 1.5, radius - 1.5);

        const QFont title = fontTitle3Semibold();
        const QFontMetricsF metrics(title);
        constexpr double symbolSize = 28;
        constexpr double spacing = 8;
        const double blockHeight = symbolSize + spacing + metrics.height();
        const double top = area.center().y() - blockHeight / 2;
        symbols::paint(painter,
                       QRectF(area.center().x() - symbolSize / 2, top, symbolSize, symbolSize),
                       QStringLiteral("square.and.arrow.down"), strong);
        painter.setFont(title);
        painter.setPen(strong);
        painter.drawText(
            QRectF(area.left(), top + symbolSize + spacing, area.width(), metrics.height()),
            Qt::AlignHCenter | Qt::AlignTop, text_);
    }

private:
    QString text_;
};

ContentView::ContentView(AppModel& model, std::shared_ptr<platform::ImportPanel> importPanel,
                         QWidget* parent)
    : QMainWindow(parent), model_(model), importPanel_(std::move(importPanel)),
      thumbnails_(std::make_unique<ThumbnailLoader>()) {
    setWindowTitle(QStringLiteral("PlumoxEdit"));
    setMinimumSize(minimumWindowWidth, minimumWindowHeight);
    setAcceptDrops(true);
    setUnifiedTitleAndToolBarOnMac(true);

    auto* root = new QWidget(this);
    root->setAutoFillBackground(true);
    QPalette palette = root->palette();
    palette.setColor(QPalette::Window, tokens::colorWindowBackground.resolved());
    root->setPalette(palette);
    auto* stack = new QVBoxLayout(root);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);

    auto* row = new QHBoxLayout();
    row->setSpacing(0);
    row->addWidget(buildLibraryColumn(), 1);
    row->addWidget(verticalDivider(root));
    inspector_ = new InspectorView(model_, root);
    inspector_->setFixedWidth(inspectorWidth);
    inspector_->setAutoFillBackground(true);
    QPalette inspectorPalette = inspector_->palette();
    inspectorPalette.setColor(QPalette::Window, tokens::colorInspectorBackground.resolved());
    inspector_->setPalette(inspectorPalette);
    row->addWidget(inspector_);
    applyScrollBarStyle();
    stack->addLayout(row, 1);

    strip_ = new ProgressStrip(model_, {}, root);
    stack->addWidget(strip_);
    setCentralWidget(root);
    buildToolbar();

    const auto refreshAll = [this] {
        refreshLibrary();
        refreshToolbar();
        refreshStrip();
    };
    for (auto signal :
         {&AppModel::mediaSectionChanged, &AppModel::assetsChanged, &AppModel::videoAssetsChanged,
          &AppModel::isImportingChanged, &AppModel::isImportingVideosChanged}) {
        connect(&model_, signal, this, [this] { refreshLibrary(); });
    }
    for (auto signal : {&AppModel::mediaSectionChanged, &AppModel::assetsChanged,
                        &AppModel::videoAssetsChanged, &AppModel::selectedIDsChanged,
                        &AppModel::selectedVideoIDsChanged, &AppModel::isConvertingChanged,
                        &AppModel::isExportingVideosChanged, &AppModel::previewStateChanged,
                        &AppModel::videoExportSettingsChanged, &AppModel::editingVideoIDChanged}) {
        connect(&model_, signal, this, [this] { refreshToolbar(); });
    }
    for (auto signal : {&AppModel::mediaSectionChanged, &AppModel::isConvertingChanged,
                        &AppModel::isExportingVideosChanged, &AppModel::progressChanged,
                        &AppModel::videoProgressChanged}) {
        connect(&model_, signal, this, [this] { refreshStrip(); });
    }
    connect(&model_, &AppModel::isDropTargetedChanged, this, [this] { refreshDropHighlight(); });
    connect(&model_, &AppModel::isComparisonPresentedChanged, this,
            [this] { presentComparison(); });
    connect(&model_, &AppModel::editingAssetIDChanged, this, [this] { presentCropEditor(); });
    connect(&model_, &AppModel::previewingVideoIDChanged, this, [this] { presentVideoPreview(); });
    connect(&model_, &AppModel::shouldConfirmFirstFrameExportChanged, this,
            [this] { presentFirstFrameAlert(); });
    connect(&model_, &AppModel::errorMessageChanged, this, [this] { presentErrorAlert(); });
    connect(&model_, &AppModel::requestedParentAccessURLChanged, this,
            [this] { presentErrorAlert(); });
    refreshAll();
    refreshDropHighlight();
    resize(1240, 800);
}

ContentView::~ContentView() = default;

QWidget* ContentView::buildLibraryColumn() {
    auto* column = new QWidget(this);
    auto* layers = new QGridLayout(column);
    layers->setContentsMargins(0, 0, 0, 0);
    library_ = new QStackedWidget(column);
    placeholder_ = new EmptyLibraryView(library_);
    imageGrid_ = new ImageGridView(model_, *thumbnails_, library_);
    videoGrid_ = new VideoGridView(model_, *thumbnails_, library_);
    library_->addWidget(placeholder_);
    library_->addWidget(imageGrid_);
    library_->addWidget(videoGrid_);
    connect(placeholder_, &EmptyLibraryView::importFilesRequested, this, &ContentView::importFiles);
    connect(placeholder_, &EmptyLibraryView::importFolderRequested, this,
            &ContentView::importFolder);
    dropHighlight_ = new DropHighlight(column);
    layers->addWidget(library_, 0, 0);
    layers->addWidget(dropHighlight_, 0, 0);
    return column;
}

void ContentView::buildToolbar() {
    auto* bar = addToolBar(QStringLiteral("Toolbar"));
    bar->setObjectName(QStringLiteral("mainToolbar"));
    bar->setMovable(false);
    bar->setFloatable(false);
    bar->toggleViewAction()->setVisible(false);
    bar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    bar->setIconSize(QSize(18, 18));
    bar->setContextMenuPolicy(Qt::PreventContextMenu);

    add_ = new QToolButton(bar);
    add_->setObjectName(QStringLiteral("addButton"));
    add_->setIcon(symbols::icon(QStringLiteral("plus")));
    add_->setToolButtonStyle(Qt::ToolButtonIconOnly);
    add_->setPopupMode(QToolButton::InstantPopup);
    auto* addMenu = new QMenu(add_);
    importFilesAction_ =
        addMenu->addAction(QStringLiteral("Import Files…"), this, &ContentView::importFiles);
    addMenu->addAction(symbols::icon(QStringLiteral("folder")), QStringLiteral("Import Folder…"),
                       this, &ContentView::importFolder);
    add_->setMenu(addMenu);
    bar->addWidget(add_);

    auto* leading = new QWidget(bar);
    leading->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    bar->addWidget(leading);

    auto* picker = new QWidget(bar);
    picker->setAccessibleName(QStringLiteral("Media section"));
    picker->setToolTip(QStringLiteral("Switch between image and video tools"));
    auto* pickerLayout = new QHBoxLayout(picker);
    pickerLayout->setContentsMargins(0, 0, 0, 0);
    pickerLayout->setSpacing(0);
    sections_ = new QButtonGroup(picker);
    sections_->setExclusive(true);
    const QString titles[] = {QStringLiteral("Image"), QStringLiteral("Video")};
    for (int index = 0; index < 2; ++index) {
        auto* segment = new QToolButton(picker);
        segment->setText(titles[index]);
        segment->setCheckable(true);
        segment->setToolButtonStyle(Qt::ToolButtonTextOnly);
        segment->setObjectName(index == 0 ? QStringLiteral("segmentLeading")
                                          : QStringLiteral("segmentTrailing"));
        segment->setMinimumWidth(72);
        sections_->addButton(segment, index);
        pickerLayout->addWidget(segment);
    }
    connect(sections_, &QButtonGroup::idClicked, this, [this](int id) {
        model_.setMediaSection(id == 0 ? MediaSection::images : MediaSection::videos);
    });
    bar->addWidget(picker);

    auto* trailing = new QWidget(bar);
    trailing->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    bar->addWidget(trailing);

    auto* group = new QWidget(bar);
    auto* groupLayout = new QHBoxLayout(group);
    groupLayout->setContentsMargins(0, 0, 0, 0);
    groupLayout->setSpacing(6);
    edit_ = new QToolButton(group);
    edit_->setText(QStringLiteral("Edit"));
    edit_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    connect(edit_, &QToolButton::clicked, this, [this] {
        if (model_.mediaSection() == MediaSection::videos) {
            model_.editSelectedVideo();
        } else {
            model_.editSelectedImage();
        }
    });
    preview_ = new QToolButton(group);
    preview_->setText(QStringLiteral("Preview"));
    preview_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    connect(preview_, &QToolButton::clicked, this, [this] {
        if (model_.mediaSection() == MediaSection::videos) {
            model_.previewSelectedVideo();
        } else {
            model_.showComparison();
        }
    });
    primary_ = new AccentButton(QString(), group);
    connect(primary_, &QPushButton::clicked, this, &ContentView::runPrimaryAction);
    groupLayout->addWidget(edit_);
    groupLayout->addWidget(preview_);
    groupLayout->addSpacing(6);
    groupLayout->addWidget(primary_);
    editGroupAction_ = bar->addWidget(group);
    toolbar_ = bar;
    toolbar_->setStyleSheet(toolbarStyleSheet());
}

void ContentView::applyScrollBarStyle() {
    // The inspector scrolls like the library beside it.
    for (QScrollArea* area : inspector_->findChildren<QScrollArea*>()) {
        applySlimScrollBar(*area->verticalScrollBar());
    }
}

void ContentView::changeEvent(QEvent* event) {
    if (event->type() == QEvent::ApplicationPaletteChange && toolbar_ != nullptr) {
        toolbar_->setStyleSheet(toolbarStyleSheet());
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

void ContentView::importFiles() {
    platform::assertMainThread();
    if (!importPanel_) {
        return;
    }
    if (model_.mediaSection() == MediaSection::videos) {
        model_.importVideos(runImportVideosPanel(*importPanel_));
    } else {
        model_.importImages(runImportImagesPanel(*importPanel_));
    }
}

void ContentView::importFolder() {
    platform::assertMainThread();
    model_.chooseImportFolder();
}

void ContentView::runPrimaryAction() {
    platform::assertMainThread();
    if (model_.isBusy()) {
        model_.cancelBatch();
        return;
    }
    if (model_.mediaSection() == MediaSection::videos) {
        model_.exportVideos();
    } else {
        model_.startConversion(false);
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

void ContentView::refreshToolbar() {
    const MediaSection section = model_.mediaSection();
    const bool videos = section == MediaSection::videos;
    sections_->button(videos ? 1 : 0)->setChecked(true);

    add_->setAccessibleName(QStringLiteral("Add ") + capitalisedSection(section));
    add_->setToolTip(QStringLiteral("Add ") + lowerSection(section) +
                     QStringLiteral(" or recursively import a folder"));
    importFilesAction_->setIcon(
        symbols::icon(videos ? QStringLiteral("video") : QStringLiteral("photo")));

    editGroupAction_->setVisible(!model_.isCurrentSectionEmpty());
    const bool busy = model_.isBusy();
    const std::int64_t selected = model_.currentSelectionCount();

    edit_->setIcon(
        symbols::icon(videos ? QStringLiteral("timeline.selection") : QStringLiteral("crop")));
    edit_->setToolTip(videos ? QStringLiteral("Set the video start and end")
                             : QStringLiteral("Crop the selected image"));
    edit_->setEnabled(selected == 1 && !busy);

    preview_->setIcon(symbols::icon(videos ? QStringLiteral("play.rectangle")
                                           : QStringLiteral("rectangle.split.2x1")));
    preview_->setToolTip(videos ? QStringLiteral("Preview the selected video")
                                : QStringLiteral("Compare source with the exact encoded preview"));
    preview_->setEnabled(videos ? selected == 1 : model_.previewState().is<PreviewState::Ready>());

    const bool passthrough = model_.videoExportSettings().mode == VideoExportMode::passthrough;
    if (busy) {
        primary_->setText(QStringLiteral("Cancel"));
        primary_->setSymbol(QStringLiteral("xmark.circle"));
        primary_->setEnabled(true);
        primary_->setToolTip(QString());
        return;
    }
    if (videos) {
        primary_->setText(passthrough ? QStringLiteral("Export") : QStringLiteral("Encode"));
        primary_->setSymbol(passthrough ? QStringLiteral("scissors")
                                        : QStringLiteral("film.stack"));
    } else {
        primary_->setText(QStringLiteral("Convert"));
        primary_->setSymbol(QStringLiteral("arrow.triangle.2.circlepath"));
    }
    const bool editing = model_.isEditingVideo();
    primary_->setEnabled(!model_.isCurrentSectionEmpty() && !editing);
    primary_->setToolTip(editing ? QStringLiteral("Close the Trim window to export.") : QString());
}

void ContentView::refreshStrip() {
    strip_->setVisible(model_.isBusy() || model_.currentProgress().total >= 1);
}

void ContentView::refreshDropHighlight() {
    dropHighlight_->setVisible(model_.isDropTargeted());
    dropHighlight_->raise();
}

void ContentView::presentComparison() {
    if (!model_.isComparisonPresented()) {
        if (comparison_) {
            comparison_->close();
        }
        return;
    }
    if (!comparison_) {
        comparison_ = ComparisonView::present(model_, this);
    }
}

void ContentView::presentVideoPreview() {
    if (!model_.previewingVideoID()) {
        if (videoPreview_) {
            videoPreview_->close();
        }
        return;
    }
    if (videoPreview_) {
        videoPreview_->close();
    }
    videoPreview_ = VideoPreviewView::presentForModel(model_, this);
    if (!videoPreview_) {
        // The video left the library: there is nothing to play.
        model_.setPreviewingVideoID(std::nullopt);
    }
}

void ContentView::presentCropEditor() {
    if (!model_.editingAssetID()) {
        if (cropEditor_) {
            cropEditor_->close();
        }
        return;
    }
    if (cropEditor_) {
        cropEditor_->close();
    }
    cropEditor_ = CropEditorView::presentForModel(model_, this);
    if (!cropEditor_) {
        // The image left the library: there is nothing to edit.
        model_.setEditingAssetID(std::nullopt);
    }
}

void ContentView::presentFirstFrameAlert() {
    if (!model_.shouldConfirmFirstFrameExport()) {
        if (firstFrameAlert_) {
            firstFrameAlert_->close();
        }
        return;
    }
    if (firstFrameAlert_) {
        return;
    }
    QMessageBox* alert = makeAlert(this, QStringLiteral("Export only the first frame or page?"),
                                   QMessageBox::Question);
    setAlertMessage(*alert, QString::number(model_.multiFrameAssetCount()) +
                                QStringLiteral(" item(s) contain animation or multiple pages. "
                                               "PlumoxEdit never flattens these silently."));
    alert->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    QPushButton* confirm =
        alert->addButton(QStringLiteral("Export First Frame/Page"), QMessageBox::AcceptRole);
    alert->setDefaultButton(confirm);
    connect(alert, &QMessageBox::finished, this, [this, alert, confirm] {
        const bool confirmed = alert->clickedButton() == confirm;
        // This alert is on its way out (deleted later); a new question must
        // get an alert of its own.
        firstFrameAlert_ = nullptr;
        model_.setShouldConfirmFirstFrameExport(false);
        if (confirmed) {
            model_.startConversion(true);
        }
    });
    firstFrameAlert_ = alert;
    alert->open();
}

void ContentView::presentErrorAlert() {
    const auto& message = model_.errorMessage();
    if (!message) {
        if (errorAlert_) {
            errorAlert_->close();
        }
        return;
    }
    const QString text = QString::fromStdString(*message);
    QMessageBox* alert = errorAlert_;
    if (!alert) {
        alert = makeAlert(this, QStringLiteral("PlumoxEdit needs attention"), QMessageBox::Warning);
        auto* grant = alert->addButton(QStringLiteral("Grant Access…"), QMessageBox::AcceptRole);
        grant->setObjectName(QStringLiteral("grantAccess"));
        auto* dismiss = alert->addButton(QStringLiteral("Dismiss"), QMessageBox::RejectRole);
        alert->setDefaultButton(dismiss);
        alert->setEscapeButton(dismiss);
        connect(alert, &QMessageBox::finished, this, [this, alert, grant] {
            // The alert is hidden by now, so ask whether the button was shown
            // within it, not whether it is on screen.
            const bool granting = alert->clickedButton() == grant && grant->isVisibleTo(alert);
            // This alert is on its way out (deleted later); a message written
            // from here on, by the grant above all, gets an alert of its own.
            errorAlert_ = nullptr;
            // Clear only the message this alert showed; a newer one stays.
            const auto& current = model_.errorMessage();
            if (current && QString::fromStdString(*current) == alert->informativeText()) {
                model_.setErrorMessage(std::nullopt);
            }
            if (granting) {
                model_.grantRequestedParentAccess();
            }
        });
        errorAlert_ = alert;
    }
    setAlertMessage(*alert, text);
    if (auto* grant = alert->findChild<QPushButton*>(QStringLiteral("grantAccess"))) {
        grant->setVisible(model_.requestedParentAccessURL().has_value());
    }
    if (!alert->isVisible()) {
        alert->open();
    }
}

QAbstractButton* ContentView::editButton() const {
    return edit_;
}

QAbstractButton* ContentView::previewButton() const {
    return preview_;
}

QPushButton* ContentView::primaryButton() const {
    return primary_;
}

QAbstractButton* ContentView::sectionButton(int index) const {
    return sections_->button(index);
}

bool ContentView::isShowingPlaceholder() const {
    return library_->currentWidget() == placeholder_;
}

bool ContentView::showsItemActions() const {
    return editGroupAction_->isVisible();
}

bool ContentView::isProgressStripVisible() const {
    return !strip_->isHidden();
}

bool ContentView::handleDroppedURLs(const QList<QUrl>& urls) {
    platform::assertMainThread();
    std::vector<std::filesystem::path> paths;
    for (const QUrl& url : urls) {
        if (url.isLocalFile()) {
            paths.emplace_back(QFile::encodeName(url.toLocalFile()).toStdString());
        }
    }
    model_.setIsDropTargeted(false);
    model_.addURLs(paths);
    return !paths.empty();
}

void ContentView::dragEnterEvent(QDragEnterEvent* event) {
    if (!event->mimeData()->hasUrls()) {
        return;
    }
    event->acceptProposedAction();
    model_.setIsDropTargeted(true);
}

void ContentView::dragMoveEvent(QDragMoveEvent* event) {
    if (event->mimeData()->hasUrls()) {
        event->acceptProposedAction();
    }
}

void ContentView::dragLeaveEvent(QDragLeaveEvent* event) {
    model_.setIsDropTargeted(false);
    event->accept();
}

void ContentView::dropEvent(QDropEvent* event) {
    if (!handleDroppedURLs(event->mimeData()->urls())) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
}

} // namespace corvane
