#pragma once

#include <QMessageBox>
#include <QString>

namespace corvane {

// An alert in the application's look: window-modal, deleted when closed,
// the program's icon (where it has one, else `fallbackIcon`) beside a bold
// title. Open it with open(). GUI thread only.
QMessageBox* makeAlert(QWidget* parent, const QString& title, QMessageBox::Icon fallbackIcon);

// Sets the alert's message, shown verbatim as plain text, in a column wide
// enough that a sentence or two does not wrap into a narrow tower.
void setAlertMessage(QMessageBox& alert, const QString& message);

} // namespace corvane
