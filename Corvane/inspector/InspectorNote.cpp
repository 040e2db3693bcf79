/*
 * Styles a symbol label as the inspector's note, with the subheadline font and the secondary text
 * colour token.
 */
#include "Corvane/inspector/InspectorNote.h"

namespace corvane {

InspectorNote::InspectorNote(const QString& text, std::optional<QString> systemImage,
                             QWidget* parent)
    : SymbolLabel(text, std::move(systemImage), parent) {
    setTextFont(fontSubheadline());
    setForeground(tokens::colorTextSecondary);
}

} // namespace corvane
