#pragma once

#include <QString>
#include <QWidget>

class QLabel;
class QVBoxLayout;

namespace corvane {

// One section of the panel's grouped form: an optional header above a
// rounded group of rows separated by hairlines. Rows hidden with
// setVisible() take no space and draw no separator; a section whose rows
// are all hidden still shows its header, so hide the section itself.
class FormSection : public QWidget {
    Q_OBJECT

public:
    // An empty header shows none.
    explicit FormSection(const QString& header, QWidget* parent = nullptr);

    QString header() const;
    // Appends a row; the section takes ownership.
    QWidget* addRow(QWidget* row);

private:
    QLabel* header_ = nullptr;
    QWidget* group_ = nullptr;
    QVBoxLayout* rows_ = nullptr;
};

// A row with a title on the left and a value (or control) on the right.
class LabeledRow : public QWidget {
    Q_OBJECT

public:
    LabeledRow(const QString& title, QWidget* value, QWidget* parent = nullptr);

    QString title() const;
    QWidget* value() const { return value_; }

private:
    QString titleText_;
    QLabel* title_;
    QWidget* value_;
};

// A vertical stack of widgets as one row (spacing 6, leading aligned).
QWidget* stackedRow(std::initializer_list<QWidget*> widgets, QWidget* parent = nullptr);

} // namespace corvane
