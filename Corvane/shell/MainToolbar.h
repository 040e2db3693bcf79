#pragma once

#include <QToolBar>

class QAbstractButton;
class QAction;
class QButtonGroup;
class QPushButton;
class QToolButton;

namespace corvane {

class AccentButton;
class AppModel;
class WindowCommands;

// The window's toolbar: the Add menu, the section picker centred between
// two spacers, and, only while the section on screen holds items, Edit,
// Preview and the primary action. Its buttons show the window's commands,
// so they are enabled, titled and explained exactly as the menus are. It
// cannot be moved or hidden. GUI thread only.
class MainToolbar final : public QToolBar {
    Q_OBJECT
public:
    MainToolbar(AppModel& model, const WindowCommands& commands, QWidget* parent = nullptr);

    QToolButton* addButton() const { return add_; }
    QAbstractButton* sectionButton(int index) const;
    QAbstractButton* editButton() const;
    QAbstractButton* previewButton() const;
    QPushButton* primaryButton() const;
    // Edit, Preview and the primary action: present only with a non-empty section.
    bool showsItemActions() const;

protected:
    void changeEvent(QEvent* event) override;

private:
    void buildAddMenu(const WindowCommands& commands);
    void buildSectionPicker();
    void buildItemActions(const WindowCommands& commands);
    void showPrimaryCommand();
    void refresh();

    AppModel& model_;
    QAction* primaryCommand_ = nullptr;
    QToolButton* add_ = nullptr;
    QButtonGroup* sections_ = nullptr;
    QToolButton* edit_ = nullptr;
    QToolButton* preview_ = nullptr;
    AccentButton* primary_ = nullptr;
    QAction* itemActions_ = nullptr;
};

} // namespace corvane
