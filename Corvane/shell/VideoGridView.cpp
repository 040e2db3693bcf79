/*
 * Builds the videos library view: a header stacked above a grid whose tiles come from a
 * VideoLibraryModel over the AppModel. Grid signals for clicks, delete, select-all and context
 * menus become AppModel calls, with grid rows mapped to video IDs through the tile model. The
 * header's count and its clear-all button are recomputed on three model signals and once at
 * construction. Each context-menu action first makes its tile the only selected video, then calls
 * the model.
 */
#include "Corvane/shell/VideoGridView.h"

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

// grid_ is built from *tiles_, which works because tiles_ is declared, and so initialised, before
// grid_; header_ and grid_ start without a parent and are reparented to this view by the layout
// below.
VideoGridView::VideoGridView(AppModel& model, ThumbnailLoader& thumbnails, QWidget* parent)
    : QWidget(parent), model_(model), tiles_(new VideoLibraryModel(model, this)),
      header_(new LibraryGridHeader), grid_(new LibraryGridView(*tiles_, thumbnails)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(header_);
    // Stretch 1 gives the grid all the height the header does not take.
    column->addWidget(grid_, 1);

    QToolButton* clearAll = header_->clearAllButton();
    clearAll->setToolTip(
        QStringLiteral("Remove every video from the queue without deleting files"));
    connect(clearAll, &QToolButton::clicked, &model_, [this] { model_.clearLibrary(); });

    connect(grid_, &LibraryGridView::tileClicked, this, [this](int row, bool extend) {
        // Rows are turned into IDs at click time, so a click always refers to the tile that is in
        // that row now.
        model_.toggleVideoSelection(tiles_->idAt(row), extend);
    });
    connect(grid_, &LibraryGridView::deleteRequested, this, [this] { model_.removeSelected(); });
    connect(grid_, &LibraryGridView::selectAllRequested, this, [this] { model_.selectAll(); });
    connect(grid_, &LibraryGridView::tileContextMenuRequested, this,
            [this](int row, const QPoint& globalPos) {
                QMenu* menu = makeContextMenu(row);
                // The menu is a child of this view; without this attribute every right-click would
                // leave a hidden menu alive until the view is destroyed.
                menu->setAttribute(Qt::WA_DeleteOnClose);
                menu->popup(globalPos);
            });

    for (auto signal : {&AppModel::videoAssetsChanged, &AppModel::isExportingVideosChanged,
                        &AppModel::isImportingVideosChanged}) {
        connect(&model_, signal, this, &VideoGridView::refreshHeader);
    }
    // Fills the header before any of the three signals has fired.
    refreshHeader();
}

VideoGridView::~VideoGridView() = default;

void VideoGridView::refreshHeader() {
    const QString count =
        countText(static_cast<qint64>(model_.videoAssets().size()), QStringLiteral("Video"));
    header_->countLabel()->setText(count);
    header_->countLabel()->setAccessibleName(count);
    // Clearing is disabled while videos are being exported or imported.
    header_->clearAllButton()->setEnabled(!model_.isExportingVideos() &&
                                          !model_.isImportingVideos());
}

QMenu* VideoGridView::makeContextMenu(int row) {
    // The ID is read once, when the menu is built, so the actions still act on this video if the
    // rows change while the menu is open.
    const platform::Uuid id = tiles_->idAt(row);
    auto* menu = new QMenu(this);
    // Replaces any existing selection with just this tile, so the selection-based model calls that
    // follow see only it.
    const auto selectOnly = [this, id] { model_.setSelectedVideoIDs({id}); };

    // "&&" shows one "&": a single one would be taken as a mnemonic.
    QAction* editRange = menu->addAction(symbols::icon(QStringLiteral("scissors")),
                                         QStringLiteral("Edit Start && End…"));
    // Enabled states are computed once, when the menu is built, and are not updated while it is
    // open; Preview is never disabled.
    editRange->setEnabled(!model_.isExportingVideos());
    connect(editRange, &QAction::triggered, this, [this, selectOnly] {
        selectOnly();
        model_.editSelectedVideo();
    });

    QAction* preview =
        menu->addAction(symbols::icon(QStringLiteral("play.rectangle")), QStringLiteral("Preview"));
    connect(preview, &QAction::triggered, this, [this, selectOnly] {
        selectOnly();
        model_.previewSelectedVideo();
    });

    menu->addSeparator();
    QAction* remove = menu->addAction(QStringLiteral("Remove"));
    remove->setEnabled(!model_.isExportingVideos());
    connect(remove, &QAction::triggered, this, [this, selectOnly] {
        selectOnly();
        model_.removeSelected();
    });
    // Because the menu has this view as parent, it is also freed with the view if the caller never
    // deletes it.
    return menu;
}

} // namespace corvane
