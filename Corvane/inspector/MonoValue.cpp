/*
 * Shapes a plain label into a row's right-aligned, mouse-selectable value, using the shared
 * monospaced font helper defined here.
 */
#include "Corvane/inspector/MonoValue.h"

#include "Corvane/ui/TokenTint.h"

namespace corvane {

QFont monoValueFont() {
    return systemFont(12, QFont::Medium, true);
}

MonoValue::MonoValue(const QString& text, QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setText(text);
    setFont(monoValueFont());
    setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    setTextInteractionFlags(Qt::TextSelectableByMouse);
    tintText(this, tokens::colorTextSecondary);
}

} // namespace corvane
