#pragma once

#include <QLineEdit>
#include <cstdint>
#include <optional>

namespace corvane {

// An integer entry in the current locale's format (grouping separators
// accepted and written). It commits only when the user edited it and then
// pressed Return or left the field: an edit that parses emits committed(),
// one that does not emits refused() and shows the stored value again.
// Refreshing from the model never emits anything, and leaves the text of a
// field being edited alone.
class IntegerField : public QLineEdit {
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
    void changeEvent(QEvent* event) override;

private:
    void commitIfEdited();
    void showValue();

    std::optional<std::int64_t> value_;
    bool edited_ = false;
};

} // namespace corvane
