#pragma once

#include <QWidget>

class QMenu;

namespace corvane {

class AppModel;
class LibraryGridHeader;
class LibraryGridView;
class ThumbnailLoader;
class VideoLibraryModel;

// The library view of the videos section: the twin of ImageGridView with
// video tiles (trimmed length over the thumbnail, codec, "Trimmed" badge)
// and the video operations. GUI thread only.
class VideoGridView final : public QWidget {
    Q_OBJECT
public:
    VideoGridView(AppModel& model, ThumbnailLoader& thumbnails, QWidget* parent = nullptr);
    ~VideoGridView() override;

    LibraryGridHeader& header() const { return *header_; }
    LibraryGridView& grid() const { return *grid_; }

    // The context menu of the tile in `row`; the caller owns it.
    QMenu* makeContextMenu(int row);

private:
    void refreshHeader();

    AppModel& model_;
    VideoLibraryModel* tiles_;
    LibraryGridHeader* header_;
    LibraryGridView* grid_;
};

} // namespace corvane
