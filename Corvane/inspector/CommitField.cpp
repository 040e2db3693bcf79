/*
 * A single edited_ flag drives the field. User keystrokes set it, because textEdited ignores
 * setText. A commit or a refresh clears it. Refreshes and locale changes check it so they leave
 * typed text alone.
 */
#include "Corvane/inspector/CommitField.h"

#include "Corvane/inspector/MonoValue.h"

#include <QEvent>

namespace corvane {

CommitField::CommitField(const QString& label, QWidget* parent) : QLineEdit(parent) {
    setAccessibleName(label);
    setObjectName(label);
    setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    setFont(monoValueFont());
    connect(this, &QLineEdit::textEdited, this, [this] { edited_ = true; });
    connect(this, &QLineEdit::editingFinished, this, &CommitField::commitIfEdited);
}

void CommitField::refreshShownValue() {
    // Returning here leaves the flag set, so the typed edit still commits when focus leaves.
    if (edited_ && hasFocus()) {
        return;
    }
    edited_ = false;
    showValue();
}

void CommitField::changeEvent(QEvent* event) {
    QLineEdit::changeEvent(event);
    if (event->type() == QEvent::LocaleChange && !edited_) {
        showValue();
    }
}

void CommitField::commitIfEdited() {
    if (!edited_) {
        return;
    }
    edited_ = false;
    commitText(text().trimmed());
}

} // namespace corvane
