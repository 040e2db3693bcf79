#pragma once

#include <QLabel>

namespace corvane {

// A value on the right of a labelled row: plain text in the 12-pixel medium
// monospaced font, secondary colour, selectable.
class MonoValue : public QLabel {
    Q_OBJECT

public:
    explicit MonoValue(const QString& text = {}, QWidget* parent = nullptr);
};

// The 12-pixel medium monospaced font of values, fields and percentages.
QFont monoValueFont();

} // namespace corvane
