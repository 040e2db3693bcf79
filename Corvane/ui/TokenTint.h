#pragma once

#include "Corvane/ui/DesignTokens.h"

#include <QPalette>

class QWidget;

namespace corvane {

// Paints `role` of `widget`'s palette with a colour token and keeps it so:
// the token is resolved again whenever the application palette (and so the
// appearance) changes. GUI thread only.
void tint(QWidget* widget, QPalette::ColorRole role, const ColorToken& token);

// tint() for the text of labels and fields (WindowText and Text).
void tintText(QWidget* widget, const ColorToken& token);

} // namespace corvane
