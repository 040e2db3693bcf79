/*
 * Configures a QListView as a wrapping, left-to-right grid whose cell sizes come from a
 * TileDelegate, and recomputes the tile width from the viewport width on every resize. Mouse and
 * key input is intercepted: left clicks on tiles, Delete, Select All and context menus become
 * signals carrying rows, while drags, double clicks and the view's own selecting are turned off.
 * The view's selection model is rewritten from the list model's selected rows whenever that model
 * resets, inserts rows or changes selection.
 */
#include "Corvane/shell/LibraryGridView.h"

#include "Corvane/ui/DesignTokens.h"
#include "Corvane/shell/LibraryListModel.h"
#include "Corvane/shell/ThumbnailLoader.h"
#include "Corvane/shell/TileDelegate.h"
#include "Corvane/ui/TokenWidgets.h"

#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QScrollBar>

namespace corvane {

namespace {

// Cells carry half the gaps between tiles, so the paddings outside them
// are what is left of the grid's paddings.
constexpr int sideMargin = GridMetrics::horizontalPadding - GridMetrics::columnSpacing / 2;

} // namespace

LibraryGridView::LibraryGridView(LibraryListModel& tiles, ThumbnailLoader& thumbnails,
                                 QWidget* parent)
    : QListView(parent), tiles_(tiles),
      delegate_(
          new TileDelegate([&tiles](int row) { return tiles.content(row); }, thumbnails, this)) {
    setViewMode(QListView::ListMode);
    setFlow(QListView::LeftToRight);
    setWrapping(true);
    setResizeMode(QListView::Adjust);
    // Batched layout places 500 items per pass, so a large library fills in without one long
    // stall.
    setLayoutMode(QListView::Batched);
    setBatchSize(500);
    // Sizes differ per item because each row is as tall as its tallest tile.
    setUniformItemSizes(false);
    setSpacing(0);
    setMovement(QListView::Static);
    // The view never selects on its own; mirrorSelection writes the selection model
    // programmatically.
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setDragEnabled(false);
    setAcceptDrops(false);
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(false);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Always shown, so its appearing never changes the column width.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    verticalScrollBar()->setSingleStep(24);
    // A slim bar whose handle shows only when there is something to scroll:
    // an empty groove with arrows beside a short library looks unfinished.
    connect(verticalScrollBar(), &QScrollBar::rangeChanged, this, [this](int minimum, int maximum) {
        verticalScrollBar()->setEnabled(maximum > minimum);
    });
    verticalScrollBar()->setEnabled(false);
    // Cells include half the row gap above them, so subtracting it keeps the first row's tiles at
    // the top padding, plus one point.
    setViewportMargins(sideMargin, GridMetrics::topPadding - GridMetrics::rowSpacing / 2 + 1,
                       sideMargin, 0);
    setItemDelegate(delegate_);
    setModel(&tiles_);
    applyBackground();

    connect(&tiles_, &LibraryListModel::tileSizesMayHaveChanged, this,
            [this] { scheduleDelayedItemsLayout(); });
    connect(&tiles_, &LibraryListModel::selectionChanged, this, &LibraryGridView::mirrorSelection);
    connect(&tiles_, &QAbstractItemModel::modelReset, this, &LibraryGridView::mirrorSelection);
    connect(&tiles_, &QAbstractItemModel::rowsInserted, this, &LibraryGridView::mirrorSelection);
    // Each finished thumbnail repaints the visible tiles so the new image appears.
    connect(&thumbnails, &ThumbnailLoader::thumbnailReady, viewport(),
            qOverload<>(&QWidget::update));
    // Gives the delegate a width before the first resize event arrives.
    updateTileWidth();
    mirrorSelection();
}

int LibraryGridView::columnCount() const {
    // Adding both side margins back to the viewport width gives the full width; removing both
    // paddings leaves the content width the metrics divide into columns.
    return GridMetrics::columnCount(viewport()->width() + 2 * sideMargin -
                                    2 * GridMetrics::horizontalPadding);
}

int LibraryGridView::rowAt(const QPoint& point) const {
    const QModelIndex index = indexAt(point);
    return index.isValid() ? index.row() : -1;
}

void LibraryGridView::updateTileWidth() {
    const int available = viewport()->width() + 2 * sideMargin - 2 * GridMetrics::horizontalPadding;
    const int width = GridMetrics::tileWidth(available);
    // Relayout happens only when the width actually changes, so resizes that keep the same tile
    // width cost nothing.
    if (width != delegate_->tileWidth()) {
        delegate_->setTileWidth(width);
        scheduleDelayedItemsLayout();
    }
}

void LibraryGridView::mirrorSelection() {
    // For accessibility only: the application model owns the selection.
    QItemSelection selection;
    // Runs of selected rows become one range each: rows 2, 3, 4 and 7 give the ranges 2–4 and 7–7.
    for (int row = 0; row < tiles_.rowCount(); ++row) {
        if (!tiles_.isSelectedRow(row)) {
            continue;
        }
        int last = row;
        while (last + 1 < tiles_.rowCount() && tiles_.isSelectedRow(last + 1)) {
            ++last;
        }
        selection.select(tiles_.index(row), tiles_.index(last));
        row = last;
    }
    // Blocks the selection model's signals so the mirror is not reported as a selection change of
    // its own.
    QSignalBlocker blocker(selectionModel());
    selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    // Repaints so the tiles show the new selection.
    viewport()->update();
}

void LibraryGridView::applyBackground() {
    QPalette own = palette();
    const QColor background =
        tokens::colorWindowBackground.resolved(appearanceOf(QGuiApplication::palette()));
    own.setColor(QPalette::Base, background);
    own.setColor(QPalette::Window, background);
    setPalette(own);
    applySlimScrollBar(*verticalScrollBar());
}

void LibraryGridView::mousePressEvent(QMouseEvent* event) {
    // Other buttons are swallowed, so the base class cannot select or start anything; right clicks
    // still reach contextMenuEvent.
    if (event->button() != Qt::LeftButton) {
        event->accept();
        return;
    }
    const int row = rowAt(event->position().toPoint());
    // A press on empty space neither deselects nor takes focus.
    if (row < 0) {
        event->accept();
        return;
    }
    setFocus(Qt::MouseFocusReason);
    // The modifiers of this event, not of the keyboard now.
    Q_EMIT tileClicked(row, event->modifiers().testFlag(Qt::ControlModifier));
    event->accept();
}

void LibraryGridView::mouseMoveEvent(QMouseEvent* event) {
    event->accept(); // no rubber band, no drag
}

void LibraryGridView::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
}

void LibraryGridView::mouseDoubleClickEvent(QMouseEvent* event) {
    event->accept();
}

void LibraryGridView::keyPressEvent(QKeyEvent* event) {
    // Delete acts only on a grid that has keyboard focus, and only as the
    // key alone: with modifiers it is another command's shortcut, which
    // reaches the grid when that command is disabled.
    const bool alone = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    if ((event->key() == Qt::Key_Delete || event->key() == Qt::Key_Backspace) && alone &&
        hasFocus()) {
        Q_EMIT deleteRequested();
        event->accept();
        return;
    }
    if (event->matches(QKeySequence::SelectAll)) {
        Q_EMIT selectAllRequested();
        event->accept();
        return;
    }
    // Other keys, such as arrows and Page Down, keep the list view's navigation and scrolling.
    QListView::keyPressEvent(event);
}

void LibraryGridView::contextMenuEvent(QContextMenuEvent* event) {
    const int row = rowAt(event->pos());
    if (row >= 0) {
        // Outside a tile the event is still accepted, with no menu.
        Q_EMIT tileContextMenuRequested(row, event->globalPos());
    }
    event->accept();
}

void LibraryGridView::focusInEvent(QFocusEvent* event) {
    // The delegate paints differently with focus, so the viewport is repainted on each focus
    // change.
    delegate_->setGridFocused(true);
    viewport()->update();
    QListView::focusInEvent(event);
}

void LibraryGridView::focusOutEvent(QFocusEvent* event) {
    delegate_->setGridFocused(false);
    viewport()->update();
    QListView::focusOutEvent(event);
}

void LibraryGridView::resizeEvent(QResizeEvent* event) {
    // The new tile width is set before the event goes on to the list view.
    updateTileWidth();
    QListView::resizeEvent(event);
}

void LibraryGridView::changeEvent(QEvent* event) {
    if (event->type() == QEvent::ApplicationPaletteChange) {
        applyBackground();
    }
    QListView::changeEvent(event);
}

} // namespace corvane
