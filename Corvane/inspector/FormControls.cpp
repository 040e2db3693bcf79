/*
 * Helpers that build and fill the panel's drop-down pickers and small buttons. Items keep their
 * value under pickerValueRole, which setPickerItems, selectPickerValue and pickerValue all use.
 * The helpers that fill and select block the picker's signals, so a change made by code never
 * looks like a user pick.
 */
#include "Corvane/inspector/FormControls.h"

#include "Corvane/ui/DesignTokens.h"

#include <QComboBox>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStandardItemModel>

namespace corvane {

QComboBox* makePicker(const QString& accessibleName, const QString& objectName) {
    auto* combo = new QComboBox;
    combo->setObjectName(objectName);
    combo->setAccessibleName(accessibleName);
    combo->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    return combo;
}

void addPickerGroupHeader(QComboBox* picker, const QString& title) {
    // The header goes in as a model row so it can carry its own flags and font. With no flags it
    // can be neither selected nor enabled, and it holds no value under pickerValueRole.
    auto* items = qobject_cast<QStandardItemModel*>(picker->model());
    auto* header = new QStandardItem(title);
    header->setFlags(Qt::NoItemFlags);
    QFont font = picker->font();
    font.setBold(true);
    header->setFont(font);
    items->appendRow(header);
}

void setPickerItems(QComboBox* picker, const std::vector<PickerItem>& items) {
    // Compares the count, then each item's text and value. Only a real difference clears the list,
    // so a refresh that repeats the same items keeps an open list and its selection.
    bool same = picker->count() == static_cast<int>(items.size());
    for (int index = 0; same && index < picker->count(); ++index) {
        const PickerItem& item = items[static_cast<std::size_t>(index)];
        same = picker->itemText(index) == item.first && pickerValue(picker, index) == item.second;
    }
    if (same) {
        return;
    }
    const QSignalBlocker blocker(picker);
    picker->clear();
    for (const auto& [text, value] : items) {
        picker->addItem(text, value);
    }
}

void selectPickerValue(QComboBox* picker, const QVariant& value) {
    const QSignalBlocker blocker(picker);
    // findData returns -1 when no item holds the value, and that index leaves the picker showing
    // nothing.
    picker->setCurrentIndex(picker->findData(value, pickerValueRole));
}

QVariant pickerValue(const QComboBox* picker, int index) {
    return picker->itemData(index, pickerValueRole);
}

QPushButton* makeSmallButton(const QString& title, const QString& objectName) {
    auto* button = new QPushButton(title);
    button->setObjectName(objectName);
    button->setFont(fontCallout());
    button->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    return button;
}

} // namespace corvane
