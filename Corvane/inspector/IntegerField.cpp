#include "Corvane/inspector/IntegerField.h"

#include <QLocale>

namespace corvane {

IntegerField::IntegerField(const QString& label, QWidget* parent) : CommitField(label, parent) {
    setFixedWidth(66);
}

QString IntegerField::notANumberText() {
    return QStringLiteral("Enter a whole number.");
}

void IntegerField::setValue(std::optional<std::int64_t> value) {
    value_ = value;
    refreshShownValue();
}

void IntegerField::commitText(const QString& text) {
    bool ok = false;
    const qlonglong parsed = locale().toLongLong(text, &ok);
    // The owner stores the value and refreshes the field; until then (and
    // when it refuses or changes nothing) the field shows the stored value.
    showValue();
    if (!ok) {
        Q_EMIT refused(notANumberText());
        return;
    }
    Q_EMIT committed(static_cast<std::int64_t>(parsed));
}

void IntegerField::showValue() {
    setText(value_ ? locale().toString(static_cast<qlonglong>(*value_)) : QString());
}

} // namespace corvane
