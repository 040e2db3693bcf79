#include "Corvane/shell/Badges.h"

#include "Corvane/ui/Symbols.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <cmath>

namespace corvane {

namespace {

constexpr qreal badgeSpacing = 3;
constexpr qreal badgeLeading = 5;
constexpr qreal badgeTrailing = 7;
constexpr qreal badgeVertical = 2;

// The symbol sits at 9 points beside 11-point text.
qreal badgeSymbolSide() {
    return std::round(bodyPixelSize() * 9.0 / 13.0 + 1.0);
}

QPainterPath roundedRect(const QRectF& rect, qreal radius) {
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

// A stroke that lies wholly inside `shape`: the shape inset by half the
// line width.
void strokeInside(QPainter& painter, const QRectF& shape, qreal radius, const QColor& color,
                  qreal width) {
    const qreal half = width / 2;
    QPen pen(color, width);
    pen.setJoinStyle(Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(roundedRect(shape.adjusted(half, half, -half, -half), radius - half));
}

} // namespace

QSizeF AttributeBadge::size() const {
    const QFontMetricsF metrics(fontSubheadlineSemibold());
    const qreal symbol = badgeSymbolSide();
    const qreal textWidth = metrics.horizontalAdvance(title);
    const qreal height = std::max(metrics.height(), symbol) + 2 * badgeVertical;
    return {std::ceil(badgeLeading + symbol + badgeSpacing + textWidth + badgeTrailing),
            std::ceil(height)};
}

void AttributeBadge::paint(QPainter& painter, QPointF topLeft, Appearance appearance) const {
    const QSizeF badgeSize = size();
    const QRectF rect(topLeft, badgeSize);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(background.resolved(appearance));
    painter.drawRoundedRect(rect, badgeSize.height() / 2, badgeSize.height() / 2);

    const QColor ink = foreground.resolved(appearance);
    const qreal symbol = badgeSymbolSide();
    const QRectF symbolRect(rect.left() + badgeLeading, rect.center().y() - symbol / 2, symbol,
                            symbol);
    symbols::paint(painter, symbolRect, systemImage, ink);

    painter.setFont(fontSubheadlineSemibold());
    painter.setPen(ink);
    const QRectF textRect(symbolRect.right() + badgeSpacing, rect.top(),
                          rect.right() - badgeTrailing - symbolRect.right() - badgeSpacing + 1,
                          rect.height());
    painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, title);
    painter.restore();
}

QString statusWord(ItemStatus status) {
    switch (status) {
    case ItemStatus::completed:
        return QStringLiteral("Done");
    case ItemStatus::failed:
        return QStringLiteral("Failed");
    case ItemStatus::ready:
        return QStringLiteral("Ready");
    case ItemStatus::queued:
        return QStringLiteral("Queued");
    case ItemStatus::cancelled:
        return QStringLiteral("Cancelled");
    case ItemStatus::exporting:
        return QStringLiteral("Exporting");
    }
    return {};
}

AttributeBadge statusBadge(ItemStatus status) {
    using namespace tokens;
    switch (status) {
    case ItemStatus::completed:
        return {statusWord(status), QStringLiteral("checkmark"), colorSuccess,
                colorSuccessBackground};
    case ItemStatus::failed:
        return {statusWord(status), QStringLiteral("exclamationmark.circle"), colorError,
                colorErrorBackground};
    case ItemStatus::ready:
        return {statusWord(status), QStringLiteral("circle"), colorInfo, colorInfoBackground};
    case ItemStatus::queued:
        return {statusWord(status), QStringLiteral("clock"), colorAccentStrong, colorAccentTint};
    case ItemStatus::cancelled:
        return {statusWord(status), QStringLiteral("xmark"), colorTextSecondary, colorNeutralFill};
    case ItemStatus::exporting:
        return {statusWord(status), QStringLiteral("arrow.triangle.2.circlepath"),
                colorAccentStrong, colorAccentTint};
    }
    return {};
}

void TileSelection::paintBackground(QPainter& painter, const QRectF& tile,
                                    Appearance appearance) const {
    if (!selected) {
        return;
    }
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(tokens::colorAccentTint.resolved(appearance));
    painter.drawPath(roundedRect(tile, 12));
    painter.restore();
}

void TileSelection::paintForeground(QPainter& painter, const QRectF& tile,
                                    Appearance appearance) const {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    if (selected) {
        strokeInside(painter, tile, 12, tokens::colorAccentStrong.resolved(appearance), 2);
    }
    if (focused) {
        QColor ring = tokens::colorAccentStrong.resolved(appearance);
        ring.setAlphaF(0.6f);
        const QRectF grown = tile.adjusted(-focusOutset, -focusOutset, focusOutset, focusOutset);
        strokeInside(painter, grown, 16, ring, 3);
    }
    painter.restore();
}

AttributeBadgeWidget::AttributeBadgeWidget(AttributeBadge badge, QWidget* parent)
    : QWidget(parent), badge_(std::move(badge)) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(badge_.title);
}

void AttributeBadgeWidget::setBadge(AttributeBadge badge) {
    badge_ = std::move(badge);
    setAccessibleName(badge_.title);
    updateGeometry();
    update();
}

QSize AttributeBadgeWidget::sizeHint() const {
    return badge_.size().toSize();
}

void AttributeBadgeWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    badge_.paint(painter, QPointF(0, 0), appearanceOf(palette()));
}

} // namespace corvane
