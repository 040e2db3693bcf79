#pragma once

#include "Corvane/inspector/CommitField.h"

namespace corvane {

// A decimal entry shown with up to two fraction digits in the current
// locale's format. An edit that parses as a number (which may be infinite:
// the owner decides) emits committed(); any other edit shows the stored
// value again.
class DecimalField : public CommitField {
    Q_OBJECT

public:
    explicit DecimalField(const QString& label, QWidget* parent = nullptr);

    void setValue(double value);
    double value() const { return value_; }

Q_SIGNALS:
    void committed(double value);

protected:
    void showValue() override;
    void commitText(const QString& text) override;

private:
    double value_ = 0;
};

// `value` with at most `maximumFractionDigits` fraction digits (rounded,
// trailing zeros and a bare decimal separator dropped) in `locale`'s format:
// 23.976 reads "23.98", 30 reads "30", 0.1 reads "0.1".
QString decimalText(double value, const QLocale& locale, int maximumFractionDigits = 2);

} // namespace corvane
