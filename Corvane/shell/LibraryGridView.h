#pragma once

#include <QListView>

namespace corvane {

class LibraryListModel;
class ThumbnailLoader;
class TileDelegate;

// The scrolling, virtualised grid of library tiles: adaptive columns of
// 220 to 300 points, rows as tall as their tallest tile, tiles painted by a
// delegate, so only visible tiles cost anything. Input is reported as
// intents; the application model stays the only owner of the selection
// (mirrored into the view's selection model for accessibility only).
// GUI thread only.
class LibraryGridView final : public QListView {
    Q_OBJECT
public:
    LibraryGridView(LibraryListModel& tiles, ThumbnailLoader& thumbnails,
                    QWidget* parent = nullptr);

    LibraryListModel& tiles() const { return tiles_; }
    TileDelegate& tileDelegate() const { return *delegate_; }
    int columnCount() const;

    // The row under `point` in viewport coordinates, or -1.
    int rowAt(const QPoint& point) const;

Q_SIGNALS:
    // A click on a tile: `extend` when Ctrl was held (Shift is ignored).
    void tileClicked(int row, bool extend);
    // Delete or Backspace while the grid has focus.
    void deleteRequested();
    // The Select All shortcut while the grid has focus.
    void selectAllRequested();
    // A context menu asked for over a tile, at `globalPos`.
    void tileContextMenuRequested(int row, const QPoint& globalPos);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void updateTileWidth();
    void mirrorSelection();
    void applyBackground();

    LibraryListModel& tiles_;
    TileDelegate* delegate_;
};

} // namespace corvane
