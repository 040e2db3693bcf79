#pragma once

#include <QWidget>

class QLabel;

namespace corvane {

// The centred placeholder a sheet shows instead of its content: a large
// symbol (or a spinner), a title and an optional description, all plain text.
class UnavailableView : public QWidget {
    Q_OBJECT

public:
    // An empty symbol shows a spinner instead (work in progress).
    UnavailableView(const QString& title, const QString& symbol, QWidget* parent = nullptr);

    QString title() const;
    QString symbol() const { return symbol_; }
    QString description() const;
    void setDescription(const QString& description);

private:
    QString symbol_;
    QLabel* title_;
    QLabel* description_;
};

} // namespace corvane
