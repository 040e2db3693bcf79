/*
 * Builds a horizontal row of an optional icon QLabel and a plain-text QLabel, and keeps both in
 * step with the text, the font and the colour tokens. renderText fills the text label, eliding in
 * the middle to the label's current width in single-line mode. renderIcon sizes the icon from the
 * text font's line height and draws the symbol in the symbol colour, or in the foreground colour
 * when none is set. A font change redraws both, a resize re-elides, and a palette or theme change
 * re-resolves the icon colour, while tintText keeps the text colour current.
 */
#include "Corvane/ui/SymbolLabel.h"

#include "Corvane/ui/TokenTint.h"
#include "Corvane/ui/Symbols.h"

#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>

namespace corvane {

SymbolLabel::SymbolLabel(const QString& text, std::optional<QString> symbol, QWidget* parent,
                         Lines lines)
    : QWidget(parent), text_(text), symbol_(std::move(symbol)), lines_(lines) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    if (symbol_) {
        iconLabel_ = new QLabel(this);
        iconLabel_->setObjectName(QStringLiteral("symbol"));
        iconLabel_->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
        // Wrapped text keeps the symbol by its first line; a single line,
        // which its label centres when the row is taller, keeps it centred.
        layout->addWidget(iconLabel_, 0,
                          lines_ == Lines::wrap ? Qt::AlignTop : Qt::AlignVCenter);
    }
    textLabel_ = new QLabel(this);
    textLabel_->setTextFormat(Qt::PlainText);
    textLabel_->setWordWrap(lines_ == Lines::wrap);
    // The Ignored horizontal policy lets a single-line label shrink below its text width, which
    // elision needs. Wrapped text switches to Expanding below so its width drives heightForWidth.
    textLabel_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    if (lines_ == Lines::wrap) {
        textLabel_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    }
    layout->addWidget(textLabel_, 1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Registers the token, so the text colour is re-resolved whenever the palette changes.
    tintText(textLabel_, foreground_);
    // Runs before the first layout, when the label's width is still 0, so single-line text shows
    // unelided until the first resize.
    renderText();
    renderIcon();
}

void SymbolLabel::setText(const QString& text) {
    // Equal text returns early and skips the geometry update.
    if (text == text_) {
        return;
    }
    text_ = text;
    renderText();
    updateGeometry();
}

void SymbolLabel::setForeground(const ColorToken& token) {
    foreground_ = token;
    tintText(textLabel_, token);
    renderIcon();
}

void SymbolLabel::setSymbolColor(const ColorToken& token) {
    symbolColor_ = token;
    renderIcon();
}

void SymbolLabel::setTextFont(const QFont& font) {
    textLabel_->setFont(font);
    renderIcon();
    renderText();
}

bool SymbolLabel::hasHeightForWidth() const {
    return lines_ == Lines::wrap;
}

int SymbolLabel::heightForWidth(int width) const {
    // The 6 matches the layout spacing. For example, a width of 200 with a 15-pixel icon leaves
    // 179 for the text.
    const int iconWidth = iconLabel_ ? iconLabel_->sizeHint().width() + 6 : 0;
    // The max(1) keeps the width passed to the text label positive.
    const int textHeight = textLabel_->heightForWidth(std::max(1, width - iconWidth));
    return std::max(textHeight, iconLabel_ ? iconLabel_->sizeHint().height() : 0);
}

void SymbolLabel::changeEvent(QEvent* event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::ApplicationPaletteChange || event->type() == QEvent::ThemeChange) {
        renderIcon();
    }
}

void SymbolLabel::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (lines_ == Lines::singleElided) {
        renderText();
    }
}

void SymbolLabel::renderIcon() {
    if (!iconLabel_) {
        return;
    }
    const QFontMetrics metrics(textLabel_->font());
    // For example, a line height of 17 gives a 15×15 symbol in a 15×17 label; the symbol is never
    // smaller than 12.
    const int size = std::max(12, metrics.height() - 2);
    iconLabel_->setFixedSize(size, metrics.height());
    iconLabel_->setPixmap(
        symbols::pixmap(*symbol_, QSize(size, size), symbolColor_.value_or(foreground_).resolved(),
                        devicePixelRatioF()));
}

void SymbolLabel::renderText() {
    if (lines_ == Lines::wrap) {
        textLabel_->setText(text_);
        return;
    }
    const QFontMetrics metrics(textLabel_->font());
    const int available = std::max(0, textLabel_->width());
    textLabel_->setText(available > 0 ? metrics.elidedText(text_, Qt::ElideMiddle, available)
                                      : text_);
    // Escaped so that names containing "<" show literally in the tooltip. The tooltip is set even
    // when the text fits.
    textLabel_->setToolTip(text_.toHtmlEscaped());
}

} // namespace corvane
