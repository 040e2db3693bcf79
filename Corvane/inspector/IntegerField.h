#pragma once

#include "Corvane/inspector/CommitField.h"

#include <cstdint>
#include <optional>

namespace corvane {

// An integer entry in the current locale's format (grouping separators
// accepted and written). An edit that parses emits committed(), one that
// does not emits refused() and shows the stored value again.
class IntegerField : public CommitField {
    Q_OBJECT

public:
    // `label` is the field's accessible name.
    explicit IntegerField(const QString& label, QWidget* parent = nullptr);

    // Shows `value` (empty for none) as the stored value.
    void setValue(std::optional<std::int64_t> value);
    std::optional<std::int64_t> value() const { return value_; }

    // The text an unparsable entry is refused with.
    static QString notANumberText();

Q_SIGNALS:
    void committed(std::int64_t value);
    void refused(const QString& reason);

protected:
    void showValue() override;
    void commitText(const QString& text) override;

private:
    std::optional<std::int64_t> value_;
};

} // namespace corvane
