#pragma once

#include "Corvane/model/PreviewState.h"

#include <QWidget>

class QLabel;

namespace corvane {

class Spinner;
class LabeledRow;
class MonoValue;
class SymbolLabel;

// The last row of the image form: what the live preview is doing. One line
// per state: the encoded file's exact size, the failure in the error colour,
// a prompt to select an image, or a spinner while it encodes.
class PreviewSummary : public QWidget {
    Q_OBJECT

public:
    explicit PreviewSummary(QWidget* parent = nullptr);

    void setState(const PreviewState& state);

    // The line on show, for tests and accessibility.
    QWidget* readyRow() const;
    QWidget* failedRow() const;
    QWidget* unavailableRow() const;
    QWidget* loadingRow() const;
    QString shownText() const;

private:
    LabeledRow* ready_;
    MonoValue* size_;
    SymbolLabel* failed_;
    QLabel* unavailable_;
    QWidget* loading_;
    Spinner* spinner_;
};

} // namespace corvane
