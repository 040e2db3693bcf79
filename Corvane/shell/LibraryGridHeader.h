#pragma once

#include <QWidget>

class QToolButton;

namespace corvane {

class TokenLabel;

// The row above a library grid: the item count and a borderless
// "Clear All" button. 44 points high. GUI thread only.
class LibraryGridHeader final : public QWidget {
    Q_OBJECT
public:
    explicit LibraryGridHeader(QWidget* parent = nullptr);

    TokenLabel* countLabel() const { return count_; }
    QToolButton* clearAllButton() const { return clearAll_; }

protected:
    void changeEvent(QEvent* event) override;

private:
    void applyColors();

    TokenLabel* count_;
    QToolButton* clearAll_;
};

// "1 Image", "0 Images", "12 Videos": the count, then the noun, plural
// unless the count is exactly 1.
QString countText(qint64 count, const QString& noun);

} // namespace corvane
