#pragma once

#include <QWidget>
#include <memory>

class QMenu;

namespace corvane {

class AppModel;
class ImageLibraryModel;
class LibraryGridHeader;
class LibraryGridView;
class ThumbnailLoader;

// The library view of the images section: a header with the count and
// "Clear All" over the grid of image tiles. Clicks, Ctrl-clicks, Delete,
// Select All and the tiles' context menus drive the application model; the
// view keeps nothing of its own but its keyboard focus. GUI thread only.
class ImageGridView final : public QWidget {
    Q_OBJECT
public:
    ImageGridView(AppModel& model, ThumbnailLoader& thumbnails, QWidget* parent = nullptr);
    ~ImageGridView() override;

    LibraryGridHeader& header() const { return *header_; }
    LibraryGridView& grid() const { return *grid_; }

    // The context menu of the tile in `row`, built for the model's state
    // now; the caller owns it.
    QMenu* makeContextMenu(int row);

private:
    void refreshHeader();
    void openComparisonWhenReady();

    AppModel& model_;
    ImageLibraryModel* tiles_;
    LibraryGridHeader* header_;
    LibraryGridView* grid_;
    // "Preview Comparison" chosen for this image: open the comparison once
    // its preview is ready, unless the selection moves on first.
    struct PendingComparison;
    std::unique_ptr<PendingComparison> pendingComparison_;
};

} // namespace corvane
