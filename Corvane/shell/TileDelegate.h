#pragma once

#include "Corvane/shell/TileContent.h"

#include <QStyledItemDelegate>
#include <functional>

namespace corvane {

class ThumbnailLoader;

// Geometry of the library grid: cells hold a tile plus half the gaps
// between tiles, so the focus ring, drawn 5 points outside a tile, fits.
struct GridMetrics {
    static constexpr int minimumTileWidth = 220;
    static constexpr int maximumTileWidth = 300;
    static constexpr int columnSpacing = 16;
    static constexpr int rowSpacing = 14;
    static constexpr int horizontalPadding = 20;
    static constexpr int topPadding = 6;
    static constexpr int bottomPadding = 20;

    // Columns and tile width for `available` points between the paddings:
    // as many columns of at least the minimum as fit, each at most the
    // maximum.
    static int columnCount(int available);
    static int tileWidth(int available);
};

// Lays out and paints library tiles. The tile's content comes from
// `contentAt` for the row; nothing here decodes: thumbnails come from the
// loader, which decodes on workers. GUI thread only.
class TileDelegate final : public QStyledItemDelegate {
    Q_OBJECT
public:
    using ContentProvider = std::function<TileContent(int row)>;

    TileDelegate(ContentProvider contentAt, ThumbnailLoader& thumbnails, QObject* parent = nullptr);

    // The width of tiles (without the gaps); set by the view on resize.
    void setTileWidth(int width) { tileWidth_ = width; }
    int tileWidth() const { return tileWidth_; }
    // Whether the grid has keyboard focus: selected tiles then show the ring.
    void setGridFocused(bool focused) { gridFocused_ = focused; }

    // The height of a tile of `width` showing `content`.
    static int tileHeight(const TileContent& content, int width);
    // The lines of `text` in `font` wrapped at `width`, at most `maxLines`,
    // the last one elided when the text is longer.
    static QStringList wrappedLines(const QString& text, const QFont& font, qreal width,
                                    int maxLines);

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;

    // Paints one tile into `tile` (the tile's own rectangle, gaps excluded).
    void paintTile(QPainter& painter, const QRectF& tile, const TileContent& content,
                   Appearance appearance) const;

private:
    ContentProvider contentAt_;
    ThumbnailLoader& thumbnails_;
    int tileWidth_ = GridMetrics::minimumTileWidth;
    bool gridFocused_ = false;
};

} // namespace corvane
