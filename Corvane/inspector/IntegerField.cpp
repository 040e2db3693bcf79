#include "Corvane/inspector/IntegerField.h"

#include "Corvane/inspector/MonoValue.h"

#include <QEvent>
#include <QLocale>

namespace corvane {

IntegerField::IntegerField(const QString& label, QWidget* parent) : QLineEdit(parent) {
    setAccessibleName(label);
    setObjectName(label);
    setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    setFont(monoValueFont());
    setFixedWidth(66);
    connect(this, &QLineEdit::textEdited, this, [this] { edited_ = true; });
    connect(this, &QLineEdit::editingFinished, this, &IntegerField::commitIfEdited);
}

QString IntegerField::notANumberText() {
    return QStringLiteral("Enter a whole number.");
}

void IntegerField::setValue(std::optional<std::int64_t> value) {
    value_ = value;
    if (edited_ && hasFocus()) {
        return; // the user is typing; the commit will show the stored value
    }
    edited_ = false;
    showValue();
}

void IntegerField::changeEvent(QEvent* event) {
    QLineEdit::changeEvent(event);
    if (event->type() == QEvent::LocaleChange && !edited_) {
        showValue();
    }
}

void IntegerField::commitIfEdited() {
    if (!edited_) {
        return;
    }
    edited_ = false;
    bool ok = false;
    const qlonglong parsed = locale().toLongLong(text().trimmed(), &ok);
    if (!ok) {
        showValue();
        Q_EMIT refused(notANumberText());
        return;
    }
    // The owner stores the value and refreshes the field; until then (and
    // when it refuses or changes nothing) the field shows the stored value.
    showValue();
    Q_EMIT committed(static_cast<std::int64_t>(parsed));
}

void IntegerField::showValue() {
    setText(value_ ? locale().toString(static_cast<qlonglong>(*value_)) : QString());
}

} // namespace corvane
