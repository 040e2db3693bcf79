/*
 * Paints a translucent overlay: an accent-tinted rounded panel inset 12 points from the widget's
 * edges, a dashed accent border just inside it, and a centred block of a symbol over one line of
 * caption. setSection only rebuilds the caption and schedules a repaint, and paintEvent draws
 * whatever text_ holds at that moment, so the caption stays empty until setSection is first
 * called.
 */
#include "Corvane/shell/DropHighlight.h"

#include "Corvane/ui/DesignTokens.h"
#include "Corvane/shell/SectionTexts.h"
#include "Corvane/ui/Symbols.h"

#include <QPainter>
#include <QPainterPath>

namespace corvane {

DropHighlight::DropHighlight(QWidget* parent) : QWidget(parent) {
    // Mouse events go to the widgets underneath, so the overlay never takes clicks or hover from
    // the grid it covers.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
}

void DropHighlight::setSection(MediaSection section) {
    text_ = QStringLiteral("Drop to add to ") + capitalisedSectionName(section);
    update();
}

void DropHighlight::paintEvent(QPaintEvent*) {
    constexpr double inset = 12;
    constexpr double radius = 16;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF area = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
    QColor fill = tokens::colorAccentTint.resolved();
    // Scales the token's own alpha rather than replacing it: a tint at alpha 0.5 is drawn at 0.47.
    fill.setAlphaF(fill.alphaF() * 0.94F);
    QPainterPath shape;
    shape.addRoundedRect(area, radius, radius);
    painter.fillPath(shape, fill);

    const QColor strong = tokens::colorAccentStrong.resolved();
    QPen border(strong, 3);
    border.setDashPattern({8.0 / 3.0, 8.0 / 3.0}); // 8-point dashes and gaps at width 3
    border.setCapStyle(Qt::FlatCap);
    border.setJoinStyle(Qt::MiterJoin);
    border.setMiterLimit(10);
    painter.setPen(border);
    // The stroke rect shrinks by half the 3-point pen width so the whole line falls inside the
    // filled panel, and the radius shrinks by the same 1.5 to keep the corners concentric.
    painter.drawRoundedRect(area.adjusted(1.5, 1.5, -1.5, -1.5), radius - 1.5, radius - 1.5);

    const QFont title = fontTitle3Semibold();
    const QFontMetricsF metrics(title);
    constexpr double symbolSize = 28;
    constexpr double spacing = 8;
    // The block is the symbol, the gap and one text line, centred as a whole: with a 20-point line
    // the block is 56 high and starts 28 above the panel's centre.
    const double blockHeight = symbolSize + spacing + metrics.height();
    const double top = area.center().y() - blockHeight / 2;
    symbols::paint(painter, QRectF(area.center().x() - symbolSize / 2, top, symbolSize, symbolSize),
                   QStringLiteral("square.and.arrow.down"), strong);
    painter.setFont(title);
    painter.setPen(strong);
    painter.drawText(
        QRectF(area.left(), top + symbolSize + spacing, area.width(), metrics.height()),
        Qt::AlignHCenter | Qt::AlignTop, text_);
}

} // namespace corvane
