#pragma once

#include <QLineEdit>

namespace corvane {

// A one-line number entry that hands its text over only when the user
// edited it and then pressed Return or left the field, never on each
// keystroke and never on a Return or focus change without an edit.
// Refreshing it from the model emits nothing and leaves the text of a field
// being edited alone. Its numbers follow the widget's locale, also when it
// changes. Subclasses keep the stored value, format it and parse edits.
class CommitField : public QLineEdit {
    Q_OBJECT

public:
    // `label` is the field's accessible and object name.
    explicit CommitField(const QString& label, QWidget* parent = nullptr);

protected:
    // Writes the stored value into the field.
    virtual void showValue() = 0;
    // Takes an edited text; the subclass shows the stored value again
    // (the owner may store the new one and refresh the field).
    virtual void commitText(const QString& text) = 0;

    // Shows the stored value unless the user is typing a new one (then the
    // commit shows it).
    void refreshShownValue();

    void changeEvent(QEvent* event) override;

private:
    void commitIfEdited();

    bool edited_ = false;
};

} // namespace corvane
