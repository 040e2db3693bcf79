/*
 * Keeps each registered sheet in step with its model field. addSheet stores an entry, connects the
 * field's change signal to follow, and runs follow once for the field's current value. follow
 * closes any open dialog, then opens a new one while the field asks for it. It writes the field
 * back when there is nothing to show or when the dialog finishes on its own.
 */
#include "Corvane/shell/SurfacePresenter.h"

#include "Corvane/model/AppModel.h"

#include <QDialog>

namespace corvane {

SurfacePresenter::SurfacePresenter(AppModel& model, QWidget& window)
    : QObject(&window), model_(model), window_(window) {}

void SurfacePresenter::addSheet(FieldSignal changed, Sheet sheet) {
    // The entry is added to a std::list, so the reference captured below stays valid as more
    // sheets are added.
    Entry& entry = entries_.emplace_back(Entry{std::move(sheet), {}});
    connect(&model_, changed, this, [this, &entry] { follow(entry); });
    follow(entry);
}

QDialog* SurfacePresenter::sheet(const QString& name) const {
    for (const Entry& entry : entries_) {
        if (entry.sheet.name == name) {
            return entry.open;
        }
    }
    return nullptr;
}

void SurfacePresenter::follow(Entry& entry) {
    if (QDialog* previous = entry.open) {
        // Forgotten first, so its closing does not write the field back.
        entry.open = nullptr;
        previous->close();
    }
    if (!entry.sheet.isWanted()) {
        return;
    }
    QDialog* dialog = entry.sheet.open(window_);
    // Nothing can be shown, so the field is written back at once rather than left asking.
    if (dialog == nullptr) {
        entry.sheet.writeBack();
        return;
    }
    entry.open = dialog;
    // The identity check drops a finish signal from a dialog that follow has already replaced.
    connect(dialog, &QDialog::finished, this, [&entry, dialog] {
        if (entry.open != dialog) {
            return; // closed because the field moved on
        }
        entry.open = nullptr;
        entry.sheet.writeBack();
    });
}

} // namespace corvane
