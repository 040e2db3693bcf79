#pragma once

#include "Corvane/ui/DesignTokens.h"

#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

class QScrollBar;

// Small widgets drawn with the design tokens. Each resolves its colours at
// paint time or on a palette change, so light and dark switch without
// rebuilding anything. Every text is plain text. GUI thread only.
namespace corvane {

// A label in a font token and a colour token. Always plain text, since
// labels show file names and messages.
class TokenLabel : public QLabel {
    Q_OBJECT
public:
    TokenLabel(const QString& text, QFont font, ColorToken color, QWidget* parent = nullptr);

    void setColorToken(ColorToken color);
    const ColorToken& colorToken() const { return color_; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void applyColor();

    ColorToken color_;
};

// One line of text elided in the middle when space is short; it gives up
// its width before anything else in a row.
class ElidedLabel final : public QWidget {
    Q_OBJECT
public:
    ElidedLabel(QFont font, ColorToken color, QWidget* parent = nullptr);

    void setText(const QString& text);
    const QString& text() const { return text_; }
    // The text as last painted, for tests.
    QString elidedText() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
    ColorToken color_;
};

// A symbol of corvane::symbols in a colour token.
class SymbolView final : public QWidget {
    Q_OBJECT
public:
    SymbolView(const QString& name, ColorToken color, int side, QWidget* parent = nullptr);

    void setSymbol(const QString& name);
    const QString& symbol() const { return name_; }
    void setColorToken(ColorToken color);

    QSize sizeHint() const override { return {side_, side_}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString name_;
    ColorToken color_;
    int side_;
};

// An indeterminate spinner. It animates only while visible.
class Spinner final : public QWidget {
    Q_OBJECT
public:
    explicit Spinner(int side, QWidget* parent = nullptr);

    bool isAnimating() const { return timer_.isActive(); }
    QSize sizeHint() const override { return {side_, side_}; }
    // The spokes' colour; secondary text unless set (white over media).
    void setColor(const ColorToken& color);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QTimer timer_;
    int side_;
    int step_ = 0;
    ColorToken color_ = tokens::colorTextSecondary;
};

// The prominent button: accent fill, white text, optional symbol.
class AccentButton final : public QPushButton {
    Q_OBJECT
public:
    AccentButton(const QString& text, QWidget* parent = nullptr);

    void setSymbol(const QString& name);
    const QString& symbol() const { return symbol_; }
    // Larger padding, for the placeholder's buttons.
    void setLarge(bool large);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString symbol_;
    bool large_ = false;
};

// Styles a vertical scroll bar as a slim handle over a clear track, in the
// tokens' colours, with no arrows; the handle shows only while the bar is
// enabled. Call again after an appearance change.
void applySlimScrollBar(QScrollBar& bar);

} // namespace corvane
