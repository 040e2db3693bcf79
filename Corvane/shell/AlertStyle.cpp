#include "Corvane/shell/AlertStyle.h"

#include "Corvane/ui/DesignTokens.h"

#include <QApplication>
#include <QLabel>

namespace corvane {

QMessageBox* makeAlert(QWidget* parent, const QString& title, QMessageBox::Icon fallbackIcon) {
    auto* alert = new QMessageBox(parent);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setWindowModality(Qt::WindowModal);
    alert->setWindowTitle(QStringLiteral("PlumoxEdit"));
    alert->setTextFormat(Qt::PlainText);
    alert->setText(title);
    const QIcon programIcon = QApplication::windowIcon();
    if (programIcon.isNull()) {
        alert->setIcon(fallbackIcon);
    } else {
        alert->setIconPixmap(programIcon.pixmap(QSize(56, 56), alert->devicePixelRatioF()));
    }
    if (auto* label = alert->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
        label->setFont(fontHeadline());
    }
    return alert;
}

void setAlertMessage(QMessageBox& alert, const QString& message) {
    alert.setInformativeText(message);
    if (auto* label = alert.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) {
        label->setTextFormat(Qt::PlainText);
        label->setMinimumWidth(360);
    }
}

} // namespace corvane
