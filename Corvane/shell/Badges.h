#pragma once

#include "Corvane/ui/DesignTokens.h"

#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QWidget>

class QPainter;

// Small labels of the library tiles: a symbol and a short text on a
// capsule, and the selection and focus look of a tile. Painted, so a grid of
// thousands of tiles creates no widgets for them. GUI thread only.
namespace corvane {

// A badge: symbol then title on a capsule, never truncated. The title is
// plain text.
struct AttributeBadge {
    QString title;
    QString systemImage; // a name of corvane::symbols
    ColorToken foreground;
    ColorToken background;

    // The badge's ideal size: it always takes it.
    QSizeF size() const;

    // Draws the badge with its top-left corner at `topLeft`.
    void paint(QPainter& painter, QPointF topLeft, Appearance appearance) const;
};

// The states of a library item, without their payloads (a badge looks the
// same whatever the message or output), and the queued video whose export
// runs now.
enum class ItemStatus { completed, failed, ready, queued, cancelled, exporting };

// "Done", "Failed", "Ready", "Queued", "Cancelled", "Exporting": on badges
// and in accessibility texts.
QString statusWord(ItemStatus status);

// The status badge: title, symbol and colours of the state.
AttributeBadge statusBadge(ItemStatus status);

// The selection and focus look of a tile whose outer rectangle is `tile`
// (its content sits 6 points inside). Selected: an accent-tinted fill and a
// 2-point inner stroke, radius 12. Focused: a fainter 3-point ring 5 points
// outside the tile, radius 16, so the cell must leave room for it.
struct TileSelection {
    bool selected = false;
    bool focused = false;

    static constexpr qreal contentInset = 6;
    static constexpr qreal focusOutset = 5;

    // Behind the content: the fill.
    void paintBackground(QPainter& painter, const QRectF& tile, Appearance appearance) const;
    // Over the content: the stroke and the focus ring.
    void paintForeground(QPainter& painter, const QRectF& tile, Appearance appearance) const;
};

// A badge as a widget, for forms and panels that lay out widgets.
class AttributeBadgeWidget final : public QWidget {
    Q_OBJECT
public:
    explicit AttributeBadgeWidget(AttributeBadge badge, QWidget* parent = nullptr);

    const AttributeBadge& badge() const { return badge_; }
    void setBadge(AttributeBadge badge);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    AttributeBadge badge_;
};

} // namespace corvane
