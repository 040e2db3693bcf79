/*
 * Lays out and paints library tiles for a grid view. GridMetrics derives the column count and tile
 * width from the available width. tileHeight adds up the same stack that paintTile draws: well,
 * name, detail, badges and up to two message lines. Their gaps must stay equal, or sizeHint and
 * paint disagree. For each row, paint gets a TileContent from the provider and asks the
 * ThumbnailLoader for the thumbnail in device pixels. It draws the placeholder symbol when the
 * request fails or the item has no bytes. wrappedLines breaks a message into lines and elides
 * whatever does not fit.
 */
#include "Corvane/shell/TileDelegate.h"

#include "Corvane/ui/Symbols.h"
#include "Corvane/shell/ThumbnailLoader.h"

#include <QAbstractItemView>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <algorithm>
#include <cmath>

namespace corvane {

namespace {

constexpr qreal contentInset = TileSelection::contentInset;
constexpr qreal sidePadding = 2;
constexpr qreal bottomPadding = 4;
constexpr qreal badgeGap = 4;
constexpr qreal messageIconGap = 5;
// Half the grid spacing sits on each side of a cell, so two neighbouring cells together leave the
// full spacing.
constexpr int cellHorizontalGap = GridMetrics::columnSpacing / 2;
constexpr int cellVerticalGap = GridMetrics::rowSpacing / 2;

qreal lineHeight(const QFont& font) {
    // Rounded up, so stacked lines start on whole pixels.
    return std::ceil(QFontMetricsF(font).height());
}

qreal contentWidthOf(qreal tileWidth) {
    // The tile width less the inset and the padding on both sides.
    return tileWidth - 2 * contentInset - 2 * sidePadding;
}

qreal wellHeight(TileContent::Well well, qreal width) {
    // Videos use 16:9 and photos 4:3: an inner width of 160 gives 90 or 120.
    return std::round(well == TileContent::Well::video ? width * 9.0 / 16.0 : width * 3.0 / 4.0);
}

// Badges side by side when they fit; images stack them otherwise.
bool badgesStack(const TileContent& content, qreal width) {
    // Videos never stack, and a single badge has nothing to stack against.
    if (content.well == TileContent::Well::video || content.badges.size() < 2) {
        return false;
    }
    // Starting at minus one gap means n badges add n−1 gaps: widths 50 and 60 with gap 4 give 114.
    qreal total = -badgeGap;
    for (const AttributeBadge& badge : content.badges) {
        total += badge.size().width() + badgeGap;
    }
    return total > width;
}

qreal badgesHeight(const TileContent& content, qreal width) {
    if (content.badges.empty()) {
        return 0;
    }
    // The first badge's height is used as the height of every badge.
    const qreal one = content.badges.front().size().height();
    if (!badgesStack(content, width)) {
        return one;
    }
    const auto count = static_cast<qreal>(content.badges.size());
    // Stacked: three badges of height 18 take 3×18 + 2×4 = 62.
    return count * one + (count - 1) * badgeGap;
}

qreal messageIconSide() {
    // 1.05 times the subheadline pixel size, rounded: 13 gives 14.
    return std::round(fontSubheadline().pixelSize() * 1.05);
}

QString messageOf(const TileContent& content) {
    // A failure message takes priority over a warning.
    return !content.failure.isEmpty() ? content.failure : content.warning;
}

QStringList messageLines(const TileContent& content, qreal width) {
    const QString message = messageOf(content);
    if (message.isEmpty()) {
        return {};
    }
    // The text wraps in the width left after the icon and its gap, and shows at most 2 lines.
    return TileDelegate::wrappedLines(message, fontSubheadline(),
                                      width - messageIconSide() - messageIconGap, 2);
}

QRectF fitted(const QSizeF& image, const QRectF& box, bool fill) {
    if (image.isEmpty()) {
        // An empty image returns the box unchanged, which avoids dividing by a zero side.
        return box;
    }
    // Fill scales by the larger ratio to cover the box; fit uses the smaller one to stay inside
    // it. A 200×100 image in a 100×100 box becomes 100×50 when fitted and 200×100 when filled,
    // centred both ways.
    const qreal scale = fill ? std::max(box.width() / image.width(), box.height() / image.height())
                             : std::min(box.width() / image.width(), box.height() / image.height());
    const QSizeF size = image * scale;
    return {box.center().x() - size.width() / 2, box.center().y() - size.height() / 2, size.width(),
            size.height()};
}

// Newlines and other control characters in names are shown as spaces, so a
// name always stays on its one line.
QString oneLine(QString text) {
    for (QChar& c : text) {
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator ||
            c == QChar::ParagraphSeparator) {
            c = QLatin1Char(' ');
        }
    }
    return text;
}

} // namespace

int GridMetrics::columnCount(int available) {
    // Adding one spacing to the available width accounts for n tiles needing only n−1 gaps; there
    // is always at least 1 column.
    return std::max(1, (available + columnSpacing) / (minimumTileWidth + columnSpacing));
}

int GridMetrics::tileWidth(int available) {
    const int columns = columnCount(available);
    // The width left after the gaps is shared out, clamped to between 1 and maximumTileWidth, so
    // capped tiles leave the extra width unused.
    const int width = (available - columnSpacing * (columns - 1)) / columns;
    return std::clamp(width, 1, maximumTileWidth);
}

TileDelegate::TileDelegate(ContentProvider contentAt, ThumbnailLoader& thumbnails, QObject* parent)
    : QStyledItemDelegate(parent), contentAt_(std::move(contentAt)), thumbnails_(thumbnails) {}

QStringList TileDelegate::wrappedLines(const QString& text, const QFont& font, qreal width,
                                       int maxLines) {
    QStringList lines;
    // Control characters become spaces first, so the layout never breaks at an embedded newline.
    const QString plain = oneLine(text);
    QTextLayout layout(plain, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    for (;;) {
        QTextLine line = layout.createLine();
        // An invalid line means the whole text has been laid out.
        if (!line.isValid()) {
            break;
        }
        line.setLineWidth(width);
        // When the next line would be the last one allowed, it takes all the remaining text,
        // elided to the width.
        if (lines.size() + 1 == maxLines) {
            // The last line that shows takes the rest of the text, elided.
            const QString rest = plain.mid(line.textStart());
            lines << QFontMetricsF(font).elidedText(rest, Qt::ElideRight, width);
            break;
        }
        // Trimmed, so the space at a word-boundary break does not indent or pad the line.
        lines << plain.mid(line.textStart(), line.textLength()).trimmed();
    }
    layout.endLayout();
    return lines;
}

int TileDelegate::tileHeight(const TileContent& content, int width) {
    const qreal inner = contentWidthOf(width);
    qreal height = contentInset + wellHeight(content.well, inner);
    // The gaps of 8, 2 and 6 here match those in paintTile's drawLine calls and badge step;
    // changing one means changing both.
    height += 8 + lineHeight(fontBodySemibold());
    height += 2 + lineHeight(fontSubheadline());
    height += 6 + badgesHeight(content, inner);
    const auto lines = messageLines(content, inner).size();
    if (lines > 0) {
        height += 6 + static_cast<qreal>(lines) * lineHeight(fontSubheadline());
    }
    height += bottomPadding + contentInset;
    // Rounded up to whole pixels.
    return static_cast<int>(std::ceil(height));
}

QSize TileDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex& index) const {
    const TileContent content = contentAt_(index.row());
    // The cell is the tile plus the gap on each side, in both directions.
    return {tileWidth_ + 2 * cellHorizontalGap,
            tileHeight(content, tileWidth_) + 2 * cellVerticalGap};
}

void TileDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                         const QModelIndex& index) const {
    const TileContent content = contentAt_(index.row());
    // The tile sits inside the cell, inset by the same gaps that sizeHint added.
    const QRectF tile(option.rect.left() + cellHorizontalGap, option.rect.top() + cellVerticalGap,
                      tileWidth_, tileHeight(content, tileWidth_));
    paintTile(*painter, tile, content, appearanceOf(option.palette));
}

void TileDelegate::paintTile(QPainter& painter, const QRectF& tile, const TileContent& content,
                             Appearance appearance) const {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // The focused look applies only to a selected tile while the grid has focus.
    const TileSelection look{content.selected, content.selected && gridFocused_};
    look.paintBackground(painter, tile, appearance);

    const qreal inner = contentWidthOf(tile.width());
    const qreal left = tile.left() + contentInset + sidePadding;
    qreal y = tile.top() + contentInset;

    // The well, with the thumbnail or the placeholder symbol.
    const QRectF well(left, y, inner, wellHeight(content.well, inner));
    QPainterPath wellShape;
    wellShape.addRoundedRect(well, 8, 8);
    painter.save();
    // The clip rounds the thumbnail and the caption to the well's corners until the restore below.
    painter.setClipPath(wellShape);
    painter.fillPath(wellShape, tokens::colorNeutralFill.resolved(appearance));
    // Starts as failed, so an item without bytes gets the placeholder.
    ThumbnailLoader::Status status = ThumbnailLoader::Status::failed;
    if (content.thumbnailData != nullptr) {
        const bool fill = content.well == TileContent::Well::video;
        // Photos are fitted 6 pixels inside the well; videos fill the whole well.
        const QRectF box = fill ? well : well.adjusted(6, 6, -6, -6);
        const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
        // Requested in device pixels: a 148×111 box at ratio 2 asks for 296×222.
        const QSize pixels(static_cast<int>(std::ceil(box.width() * ratio)),
                           static_cast<int>(std::ceil(box.height() * ratio)));
        const auto result = thumbnails_.request(
            content.thumbnailKey, *content.thumbnailData, content.crop, pixels,
            fill ? ThumbnailLoader::Scaling::fill : ThumbnailLoader::Scaling::fit);
        status = result.status;
        if (!result.image.isNull()) {
            // At its size the image fills its box exactly and is copied
            // pixel for pixel; another size (drawn while the new one
            // decodes) is scaled into place.
            QRectF target = fitted(QSizeF(result.image.size()) / ratio, box, fill);
            // The top-left corner is snapped to the device pixel grid, so an image at its own size
            // is drawn without resampling.
            target.moveTopLeft(QPointF(std::round(target.left() * ratio) / ratio,
                                       std::round(target.top() * ratio) / ratio));
            painter.drawImage(target, result.image);
        }
    }
    // A pending thumbnail shows no placeholder, only the well fill or the image at another size.
    if (status == ThumbnailLoader::Status::failed) {
        const QRectF symbol(well.center().x() - 16, well.center().y() - 16, 32, 32);
        symbols::paint(painter, symbol, content.placeholderSymbol(),
                       tokens::colorTextTertiary.resolved(appearance));
    }
    if (!content.durationCaption.isEmpty()) {
        const QFont captionFont =
            systemFont(bodyPixelSize() * 11.0 / 13.0, QFont::Medium, /*monospaced=*/true);
        const QFontMetricsF metrics(captionFont);
        // The capsule is 12 pixels wider than the text and 2 taller, and sits 6 pixels in from the
        // well's bottom-right corner.
        const QSizeF size(metrics.horizontalAdvance(content.durationCaption) + 12,
                          std::ceil(metrics.height()) + 2);
        const QRectF capsule(well.right() - 6 - size.width(), well.bottom() - 6 - size.height(),
                             size.width(), size.height());
        painter.setPen(Qt::NoPen);
        painter.setBrush(tokens::colorMediaLabelBackground.resolved(appearance));
        painter.drawRoundedRect(capsule, capsule.height() / 2, capsule.height() / 2);
        painter.setFont(captionFont);
        painter.setPen(tokens::colorMediaText.resolved(appearance));
        painter.drawText(capsule, Qt::AlignCenter | Qt::TextSingleLine, content.durationCaption);
    }
    // Drops the well's clip before the text below is drawn.
    painter.restore();
    y = well.bottom();

    // Name and detail, one line each.
    const auto drawLine = [&](const QString& text, const QFont& font, const ColorToken& color,
                              qreal gapAbove) {
        const qreal height = lineHeight(font);
        const QRectF line(left, y + gapAbove, inner, height);
        painter.setFont(font);
        painter.setPen(color.resolved(appearance));
        painter.drawText(line, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                         QFontMetricsF(font).elidedText(oneLine(text), Qt::ElideRight, inner));
        y = line.bottom();
    };
    drawLine(content.name, fontBodySemibold(), tokens::colorTextPrimary, 8);
    drawLine(content.detail, fontSubheadline(), tokens::colorTextSecondary, 2);

    // Badges: a row, or a column when an image's badges do not fit.
    y += 6;
    const bool stack = badgesStack(content, inner);
    qreal x = left;
    for (const AttributeBadge& badge : content.badges) {
        badge.paint(painter, QPointF(x, y), appearance);
        if (stack) {
            y += badge.size().height() + badgeGap;
        } else {
            x += badge.size().width() + badgeGap;
        }
    }
    if (!content.badges.empty()) {
        // When stacked, the loop added one gap too many; in a row, y moves down by one badge
        // height.
        y += stack ? -badgeGap : content.badges.front().size().height();
    }

    // The failure, or an image's first warning, on at most two lines.
    const QStringList lines = messageLines(content, inner);
    if (!lines.isEmpty()) {
        y += 6;
        const bool failed = !content.failure.isEmpty();
        const QColor ink =
            (failed ? tokens::colorError : tokens::colorWarning).resolved(appearance);
        const QFont font = fontSubheadline();
        const qreal height = lineHeight(font);
        const qreal icon = messageIconSide();
        // The icon is centred vertically on the first line of the message.
        symbols::paint(painter, QRectF(left, y + (height - icon) / 2, icon, icon),
                       failed ? QStringLiteral("exclamationmark.circle.fill")
                              : QStringLiteral("exclamationmark.triangle.fill"),
                       ink);
        painter.setFont(font);
        painter.setPen(ink);
        for (const QString& text : lines) {
            painter.drawText(
                QRectF(left + icon + messageIconGap, y, inner - icon - messageIconGap, height),
                Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
            y += height;
        }
    }

    // Drawn after the contents, so the selection's foreground lies over them.
    look.paintForeground(painter, tile, appearance);
    painter.restore();
}

} // namespace corvane
