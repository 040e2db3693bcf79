#pragma once

#include <QString>
#include <QVariant>
#include <utility>
#include <vector>

class QComboBox;
class QPushButton;

namespace corvane {

// The item data role under which pickers keep each item's value.
inline constexpr int pickerValueRole = Qt::UserRole;

// A picker (a drop-down list) of the panel, sized to its items.
QComboBox* makePicker(const QString& accessibleName, const QString& objectName);

// A group title inside a picker's list: shown, never chosen.
void addPickerGroupHeader(QComboBox* picker, const QString& title);

// One item of a picker: its text and its value.
using PickerItem = std::pair<QString, QVariant>;

// Makes the picker's items these, silently; items that are already these
// are left alone (an open list stays open).
void setPickerItems(QComboBox* picker, const std::vector<PickerItem>& items);

// Shows the item holding `value` (none when no item does) without emitting
// anything: a refresh from the model never writes back.
void selectPickerValue(QComboBox* picker, const QVariant& value);

// The value of the item at `index`.
QVariant pickerValue(const QComboBox* picker, int index);

// A button in the small control size.
QPushButton* makeSmallButton(const QString& title, const QString& objectName);

} // namespace corvane
