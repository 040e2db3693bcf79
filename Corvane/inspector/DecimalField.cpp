/*
 * Formats and parses through the widget's locale. A commit always restores the stored text first,
 * so an accepted edit shows its new value only after the owner calls setValue.
 */
#include "Corvane/inspector/DecimalField.h"

#include <QLocale>

namespace corvane {

QString decimalText(double value, const QLocale& locale, int maximumFractionDigits) {
    QString text = locale.toString(value, 'f', maximumFractionDigits);
    const QString separator = locale.decimalPoint();
    // Without this check, integer text such as "300" from zero fraction digits would lose its
    // zeros. With digits requested, 30 reads "30.00", then "30.", then "30".
    if (maximumFractionDigits <= 0 || !text.contains(separator)) {
        return text;
    }
    while (text.endsWith(locale.zeroDigit())) {
        text.chop(locale.zeroDigit().size());
    }
    if (text.endsWith(separator)) {
        text.chop(separator.size());
    }
    return text;
}

DecimalField::DecimalField(const QString& label, QWidget* parent) : CommitField(label, parent) {}

void DecimalField::setValue(double value) {
    value_ = value;
    refreshShownValue();
}

void DecimalField::commitText(const QString& text) {
    bool ok = false;
    const double parsed = locale().toDouble(text, &ok);
    showValue();
    if (ok) {
        Q_EMIT committed(parsed);
    }
}

void DecimalField::showValue() {
    setText(decimalText(value_, locale()));
}

} // namespace corvane
