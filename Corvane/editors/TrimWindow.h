#pragma once

#include <QWidget>

namespace corvane {

// The trim window's frame: a resizable top-level window (not a dialog) that
// holds one content widget and tells its controller when it closes or its
// frame changes. It never deletes itself; its controller does.
class TrimWindow final : public QWidget {
    Q_OBJECT
public:
    static constexpr QSize minimumContentSize{760, 560};

    explicit TrimWindow(QWidget* content);

    QWidget* content() const { return content_; }

    // Closes the content, so a player inside it stops and lets its sound go
    // before anything is torn down; the content is deleted with the window.
    void releaseContent();

Q_SIGNALS:
    // Sent from closeEvent, synchronously, before the window hides.
    void closing();
    // Sent when the window's frame moves or changes size while shown.
    void frameChanged();

protected:
    void closeEvent(QCloseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* content_ = nullptr;
};

} // namespace corvane
