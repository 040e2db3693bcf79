/*
 * Puts an image library model, a header and a grid in one column and turns the grid's signals into
 * AppModel calls. The header's count and Clear All state are recomputed whenever assets,
 * converting or importing change. "Preview Comparison" is the one deferred action: it stores the
 * tile's id, then each preview-state change checks whether that image's preview is ready and opens
 * the comparison. A selection other than exactly that id drops the request.
 */
#include "Corvane/shell/ImageGridView.h"

#include "Corvane/model/AppModel.h"
#include "Corvane/shell/LibraryGridHeader.h"
#include "Corvane/shell/LibraryGridView.h"
#include "Corvane/shell/LibraryModels.h"
#include "Corvane/ui/Symbols.h"
#include "Corvane/ui/TokenWidgets.h"

#include <QMenu>
#include <QToolButton>
#include <QVBoxLayout>

namespace corvane {

// Holds only the id of the image whose comparison was asked for.
struct ImageGridView::PendingComparison {
    platform::Uuid id;
};

ImageGridView::ImageGridView(AppModel& model, ThumbnailLoader& thumbnails, QWidget* parent)
    : QWidget(parent), model_(model), tiles_(new ImageLibraryModel(model, this)),
      header_(new LibraryGridHeader), grid_(new LibraryGridView(*tiles_, thumbnails)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(header_);
    column->addWidget(grid_, 1);

    header_->countLabel()->setAccessibleName({});
    header_->countLabel()->setAccessibleDescription({});
    QToolButton* clearAll = header_->clearAllButton();
    clearAll->setToolTip(
        QStringLiteral("Remove every image from the queue without deleting files"));
    clearAll->setAccessibleName(QStringLiteral("Clear all images"));
    connect(clearAll, &QToolButton::clicked, &model_, [this] { model_.clearImages(); });

    connect(grid_, &LibraryGridView::tileClicked, this,
            [this](int row, bool extend) { model_.toggleSelection(tiles_->idAt(row), extend); });
    connect(grid_, &LibraryGridView::deleteRequested, this,
            [this] { model_.removeSelectedImages(); });
    connect(grid_, &LibraryGridView::selectAllRequested, this, [this] { model_.selectAll(); });
    connect(grid_, &LibraryGridView::tileContextMenuRequested, this,
            [this](int row, const QPoint& globalPos) {
                QMenu* menu = makeContextMenu(row);
                // popup returns at once; the menu then deletes itself when it closes, so nothing
                // here keeps it.
                menu->setAttribute(Qt::WA_DeleteOnClose);
                menu->popup(globalPos);
            });

    for (auto signal : {&AppModel::assetsChanged, &AppModel::isConvertingChanged,
                        &AppModel::isImportingChanged}) {
        connect(&model_, signal, this, &ImageGridView::refreshHeader);
    }
    connect(&model_, &AppModel::previewStateChanged, this, &ImageGridView::openComparisonWhenReady);
    connect(&model_, &AppModel::selectedIDsChanged, this, [this] {
        // A request lives only while the selection is exactly its one id; picking another image or
        // extending the selection cancels it.
        if (pendingComparison_ && model_.selectedIDs() != AppModel::IDSet{pendingComparison_->id}) {
            pendingComparison_.reset();
        }
    });
    refreshHeader();
}

ImageGridView::~ImageGridView() = default;

void ImageGridView::refreshHeader() {
    header_->countLabel()->setText(
        countText(static_cast<qint64>(model_.assets().size()), QStringLiteral("Image")));
    header_->clearAllButton()->setEnabled(!model_.isConverting() && !model_.isImporting());
}

QMenu* ImageGridView::makeContextMenu(int row) {
    // The id is taken once, when the menu is built, so each action targets that image even if rows
    // move before one is chosen.
    const platform::Uuid id = tiles_->idAt(row);
    auto* menu = new QMenu(this);
    // Each item first makes this image the only selection (always stored,
    // which restarts its preview), then runs its operation.
    const auto selectOnly = [this, id] { model_.setSelectedIDs({id}); };

    QAction* editCrop =
        menu->addAction(symbols::icon(QStringLiteral("crop")), QStringLiteral("Edit Crop…"));
    // Crop and Remove are disabled during conversion; Preview Comparison stays enabled.
    editCrop->setEnabled(!model_.isConverting());
    connect(editCrop, &QAction::triggered, this, [this, selectOnly] {
        selectOnly();
        model_.editSelectedImage();
    });

    QAction* compare = menu->addAction(QStringLiteral("Preview Comparison"));
    connect(compare, &QAction::triggered, this, [this, id, selectOnly] {
        selectOnly();
        // Selecting restarts the preview, so the comparison opens once it
        // is ready.
        pendingComparison_ = std::make_unique<PendingComparison>(PendingComparison{id});
        // Checked at once in case the preview is already ready; otherwise the next
        // previewStateChanged calls this again.
        openComparisonWhenReady();
    });

    menu->addSeparator();
    QAction* remove = menu->addAction(QStringLiteral("Remove"));
    remove->setEnabled(!model_.isConverting());
    connect(remove, &QAction::triggered, this, [this, selectOnly] {
        selectOnly();
        model_.removeSelectedImages();
    });
    return menu;
}

void ImageGridView::openComparisonWhenReady() {
    if (!pendingComparison_) {
        return;
    }
    const PreviewState& preview = model_.previewState();
    // A failed or unavailable preview ends the request without opening anything.
    if (preview.is<PreviewState::Failed>() || preview.is<PreviewState::Unavailable>()) {
        pendingComparison_.reset();
        return;
    }
    const auto* ready = preview.get<PreviewState::Ready>();
    const std::optional<ImportedAsset> selected = model_.selectedAsset();
    // Keeps waiting while the preview is not Ready, the selected image is not the requested one,
    // or the Ready state belongs to another source file, such as a state left from the previous
    // selection.
    if (ready == nullptr || !selected || selected->id != pendingComparison_->id ||
        ready->sourceURL != selected->sourceURL) {
        return;
    }
    // Cleared before showComparison, so any re-entry from signals that call emits finds no
    // request.
    pendingComparison_.reset();
    model_.showComparison();
}

} // namespace corvane
