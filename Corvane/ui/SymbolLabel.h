#pragma once

#include "Corvane/ui/DesignTokens.h"

#include <QString>
#include <QWidget>
#include <optional>

class QLabel;

namespace corvane {

// A text with an optional symbol before it (a label with an icon). Texts are
// always plain: file names, paths and error texts are never read as markup.
// The text wraps onto as many lines as it needs, or, in the single-line
// form, is elided in the middle with the whole text as its tooltip.
class SymbolLabel : public QWidget {
    Q_OBJECT

public:
    enum class Lines { wrap, singleElided };

    SymbolLabel(const QString& text, std::optional<QString> symbol, QWidget* parent = nullptr,
                Lines lines = Lines::wrap);

    void setText(const QString& text);
    QString text() const { return text_; }
    // The symbol's name ("info.circle"), empty without one.
    QString symbol() const { return symbol_.value_or(QString()); }
    bool hasSymbol() const { return symbol_.has_value(); }

    // Colour of the text and the symbol, re-resolved on appearance changes.
    void setForeground(const ColorToken& token);
    // Colour of the symbol alone, when it differs from the text's.
    void setSymbolColor(const ColorToken& token);
    void setTextFont(const QFont& font);

    QLabel* textLabel() const { return textLabel_; }
    QLabel* iconLabel() const { return iconLabel_; }

    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;

protected:
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void renderIcon();
    void renderText();

    QString text_;
    std::optional<QString> symbol_;
    Lines lines_;
    ColorToken foreground_ = tokens::colorTextPrimary;
    std::optional<ColorToken> symbolColor_;
    QLabel* iconLabel_ = nullptr; // none without a symbol: no space is kept
    QLabel* textLabel_ = nullptr;
};

} // namespace corvane
