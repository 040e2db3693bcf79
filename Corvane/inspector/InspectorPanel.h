#pragma once

#include <QString>
#include <QWidget>

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace corvane {

class FormSection;

// The titled panel both inspector forms share: the title over a scrolling
// grouped form, all on the inspector background. The panel sets no size of
// its own and adapts to any width.
class InspectorPanel : public QWidget {
    Q_OBJECT

public:
    // The title is shown verbatim.
    explicit InspectorPanel(const QString& title, QWidget* parent = nullptr);

    QString title() const;
    // Appends a section to the form; the panel takes ownership.
    FormSection* addSection(FormSection* section);

private:
    QLabel* title_;
    QScrollArea* scroll_;
    QVBoxLayout* sections_;
};

} // namespace corvane
