#include "Corvane/editors/TrimWindow.h"

#include <QCloseEvent>
#include <QVBoxLayout>
#include <utility>

namespace corvane {

TrimWindow::TrimWindow(QWidget* content) : QWidget(nullptr, Qt::Window), content_(content) {
    setObjectName(QStringLiteral("TrimWindow"));
    setMinimumSize(minimumContentSize);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (content_) {
        layout->addWidget(content_);
    }
}

void TrimWindow::releaseContent() {
    if (!content_) {
        return;
    }
    std::exchange(content_, nullptr)->close();
}

void TrimWindow::closeEvent(QCloseEvent* event) {
    Q_EMIT closing();
    QWidget::closeEvent(event);
}

void TrimWindow::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    if (isVisible()) {
        Q_EMIT frameChanged();
    }
}

void TrimWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (isVisible()) {
        Q_EMIT frameChanged();
    }
}

} // namespace corvane
