/*
 * Token-coloured widgets: a plain-text label, a one-line label that elides in the middle, a symbol
 * view, a spinner, an accent push button, and a scroll-bar styler. TokenLabel stores its resolved
 * colour in its palette and resolves it again on ApplicationPaletteChange. applySlimScrollBar
 * writes its colour into a style sheet. The other widgets resolve their token against the current
 * application palette inside paintEvent, so a repaint is all an appearance change needs. Setters
 * store the value, then call updateGeometry() when the size hint depends on it and update() when
 * the drawing does.
 */
#include "Corvane/ui/TokenWidgets.h"

#include "Corvane/ui/Symbols.h"

#include <QEvent>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QStyleOptionButton>
#include <cmath>

namespace corvane {

TokenLabel::TokenLabel(const QString& text, QFont font, ColorToken color, QWidget* parent)
    : QLabel(parent), color_(color) {
    // Set before setText, so a name that looks like markup is shown literally.
    setTextFormat(Qt::PlainText);
    setText(text);
    setFont(font);
    // The colour lives in the palette and must be resolved here; later appearance changes reach it
    // through changeEvent.
    applyColor();
}

void TokenLabel::setColorToken(ColorToken color) {
    color_ = color;
    applyColor();
}

void TokenLabel::changeEvent(QEvent* event) {
    // Only this event resolves the colour again; the base handler still runs for every event.
    if (event->type() == QEvent::ApplicationPaletteChange) {
        applyColor();
    }
    QLabel::changeEvent(event);
}

void TokenLabel::applyColor() {
    // Starts from the widget's own palette and overrides only WindowText, so other roles set on it
    // survive.
    QPalette own = palette();
    own.setColor(QPalette::WindowText, color_.resolved(appearanceOf(QGuiApplication::palette())));
    setPalette(own);
}

ElidedLabel::ElidedLabel(QFont font, ColorToken color, QWidget* parent)
    : QWidget(parent), color_(color) {
    setFont(font);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

void ElidedLabel::setText(const QString& text) {
    // Unchanged text skips the relayout and repaint.
    if (text == text_) {
        return;
    }
    text_ = text;
    // The widget has no text property of its own, so accessibility gets the full, unelided text.
    setAccessibleName(text);
    updateGeometry();
    update();
}

QString ElidedLabel::elidedText() const {
    // Computed from the current width on each call, so it matches what paintEvent draws: a long
    // name keeps its start and end with an ellipsis between them.
    return fontMetrics().elidedText(text_, Qt::ElideMiddle, width());
}

QSize ElidedLabel::sizeHint() const {
    // Asks for the whole text's width; the horizontal Ignored policy lets the layout give less,
    // down to the zero minimum below.
    return {fontMetrics().horizontalAdvance(text_), fontMetrics().height()};
}

QSize ElidedLabel::minimumSizeHint() const {
    return {0, fontMetrics().height()};
}

void ElidedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(color_.resolved(appearanceOf(QGuiApplication::palette())));
    painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, elidedText());
}

SymbolView::SymbolView(const QString& name, ColorToken color, int side, QWidget* parent)
    : QWidget(parent), name_(name), color_(color), side_(side) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void SymbolView::setSymbol(const QString& name) {
    // The same name repaints nothing, while a colour change always repaints.
    if (name != name_) {
        name_ = name;
        update();
    }
}

void SymbolView::setColorToken(ColorToken color) {
    color_ = color;
    update();
}

void SymbolView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // Fills the whole widget rect; side_ only sets the size hint, so a larger layout slot draws a
    // larger symbol.
    symbols::paint(painter, QRectF(rect()), name_,
                   color_.resolved(appearanceOf(QGuiApplication::palette())));
}

Spinner::Spinner(int side, QWidget* parent) : QWidget(parent), side_(side) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Each tick moves the bright spoke one of twelve positions (30 degrees), so a full turn takes
    // 12 × 80 = 960 ms.
    timer_.setInterval(80);
    connect(&timer_, &QTimer::timeout, this, [this] {
        step_ = (step_ + 1) % 12;
        update();
    });
}

void Spinner::setColor(const ColorToken& color) {
    color_ = color;
    update();
}

void Spinner::showEvent(QShowEvent* event) {
    // The timer runs only between show and hide, and isAnimating() reports exactly that.
    timer_.start();
    QWidget::showEvent(event);
}

void Spinner::hideEvent(QHideEvent* event) {
    timer_.stop();
    QWidget::hideEvent(event);
}

void Spinner::paintEvent(QPaintEvent*) {
    // Twelve spokes whose opacity falls off behind the leading one.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The smaller side keeps the spokes inside a widget that is not square.
    const qreal side = std::min(width(), height());
    painter.translate(width() / 2.0, height() / 2.0);
    QColor ink = color_.resolved(appearanceOf(QGuiApplication::palette()));
    // Spoke width follows the size but stays at least 1.5: side 24 gives 2.0, while side 12 gives
    // 1.0, which is raised to 1.5.
    QPen pen(ink, std::max(1.5, side / 12.0), Qt::SolidLine, Qt::RoundCap);
    for (int spoke = 0; spoke < 12; ++spoke) {
        // The spoke at step_ has age 0 and is opaque, and step_ - 1 has age 1. The spoke just
        // ahead has age 11, so alpha falls from 1.0 to 1 - 11/13 ≈ 0.15 without reaching zero.
        const int age = (step_ - spoke + 12) % 12;
        ink.setAlphaF(static_cast<float>(1.0 - age / 13.0));
        pen.setColor(ink);
        painter.setPen(pen);
        // save/restore undoes each rotation, so every spoke turns from the unrotated centre.
        painter.save();
        painter.rotate(spoke * 30.0);
        painter.drawLine(QPointF(0, -side * 0.27), QPointF(0, -side * 0.45));
        painter.restore();
    }
}

AccentButton::AccentButton(const QString& text, QWidget* parent) : QPushButton(text, parent) {
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void AccentButton::setSymbol(const QString& name) {
    symbol_ = name;
    updateGeometry();
    update();
}

void AccentButton::setLarge(bool large) {
    large_ = large;
    updateGeometry();
}

QSize AccentButton::sizeHint() const {
    const QFontMetrics metrics(font());
    // Padding per side and extra height. Example: with text 60 wide, font height 16, not large and
    // with a symbol, the hint is 60 + 24 + 16 + 6 = 106 by 26.
    const int horizontal = large_ ? 16 : 12;
    const int height = metrics.height() + (large_ ? 16 : 10);
    int width = metrics.horizontalAdvance(text()) + 2 * horizontal;
    if (!symbol_.isEmpty()) {
        width += metrics.height() + 6;
    }
    return {width, height};
}

void AccentButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const Appearance appearance = appearanceOf(QGuiApplication::palette());
    QColor fill = tokens::colorAccent.resolved(appearance);
    // Pressed wins over hover.
    if (isDown()) {
        fill = fill.darker(115);
    } else if (underMouse()) {
        fill = fill.lighter(108);
    }
    QColor ink(Qt::white);
    // Disabled keeps the same hue but fades both the fill and the ink.
    if (!isEnabled()) {
        fill.setAlphaF(0.4f);
        ink.setAlphaF(0.7f);
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    // The half-pixel inset keeps the antialiased edge inside the widget.
    const QRectF body = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.drawRoundedRect(body, 6, 6);
    if (hasFocus()) {
        QColor ring = tokens::colorAccentStrong.resolved(appearance);
        ring.setAlphaF(0.6f);
        painter.setPen(QPen(ring, 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(body.adjusted(1, 1, -1, -1), 5, 5);
    }

    const QFontMetrics metrics(font());
    const int iconSide = symbol_.isEmpty() ? 0 : metrics.height();
    const int gap = symbol_.isEmpty() ? 0 : 6;
    const int contentWidth = iconSide + gap + metrics.horizontalAdvance(text());
    // Icon, gap and text are centred as one block: in the 106-wide example the content is 82, so
    // left is 12.
    const qreal left = (width() - contentWidth) / 2.0;
    if (!symbol_.isEmpty()) {
        symbols::paint(painter, QRectF(left, (height() - iconSide) / 2.0, iconSide, iconSide),
                       symbol_, ink);
    }
    painter.setPen(ink);
    painter.drawText(QRectF(left + iconSide + gap, 0, width(), height()),
                     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text());
}

void applySlimScrollBar(QScrollBar& bar) {
    // Resolved once, here; HexArgb keeps the 45% alpha in the style sheet's colour.
    QColor handle = tokens::colorTextTertiary.resolved(appearanceOf(QGuiApplication::palette()));
    handle.setAlphaF(0.45F);
    bar.setStyleSheet(
        QStringLiteral("QScrollBar:vertical { width: 12px; background: transparent; margin: 0; }"
                       "QScrollBar::handle:vertical { background: %1; min-height: 32px;"
                       " margin: 2px 3px; border-radius: 3px; }"
                       "QScrollBar::handle:vertical:disabled { background: transparent; }"
                       "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
                       "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical {"
                       " background: transparent; }")
            .arg(handle.name(QColor::HexArgb)));
}

} // namespace corvane
