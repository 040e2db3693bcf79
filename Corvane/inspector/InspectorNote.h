#pragma once

#include "Corvane/ui/SymbolLabel.h"

namespace corvane {

// The panel's secondary note: a small, secondary-coloured text, with a
// symbol before it when one is given (no space is kept without). It wraps
// onto as many lines as it needs and is never cut off. The text is shown
// verbatim.
class InspectorNote : public SymbolLabel {
    Q_OBJECT

public:
    InspectorNote(const QString& text, std::optional<QString> systemImage,
                  QWidget* parent = nullptr);
};

} // namespace corvane
