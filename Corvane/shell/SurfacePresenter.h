#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <list>

class QDialog;
class QWidget;

namespace corvane {

class AppModel;

// Presents the window's sheets as the model's fields ask: each sheet follows
// one field. On every change of that field the open sheet (if any) closes,
// and a new one opens while the field asks for one, so a field that moves
// from one item to another shows the new item. A sheet the user closes
// writes its field back; a sheet closed here because the field changed does
// not, so it never undoes the change that closed it. GUI thread only.
class SurfacePresenter final : public QObject {
    Q_OBJECT
public:
    using FieldSignal = void (AppModel::*)();

    struct Sheet {
        // The sheet's name, for tests and for `sheet`.
        QString name;
        // Whether the model's field asks for the sheet now.
        std::function<bool()> isWanted;
        // Builds and opens the sheet over `parent` (window-modal, deleted
        // when closed); nullptr when its subject is gone.
        std::function<QDialog*(QWidget& parent)> open;
        // Writes the field back (false or none) once the sheet has closed,
        // or at once when there is nothing to show.
        std::function<void()> writeBack;
    };

    SurfacePresenter(AppModel& model, QWidget& window);

    // Follows the field that `changed` announces, starting with its value now.
    void addSheet(FieldSignal changed, Sheet sheet);

    // The open sheet called `name`, or nullptr.
    QDialog* sheet(const QString& name) const;

private:
    struct Entry {
        Sheet sheet;
        QPointer<QDialog> open;
    };

    void follow(Entry& entry);

    AppModel& model_;
    QWidget& window_;
    std::list<Entry> entries_; // stable addresses: the connections refer to them
};

} // namespace corvane
