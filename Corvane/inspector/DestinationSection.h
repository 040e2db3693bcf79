#pragma once

#include "Corvane/inspector/DestinationPathText.h"
#include "Corvane/inspector/FormSection.h"
#include "CorvaneKit/platform/foundation/Data.h"

#include <functional>
#include <optional>
#include <string>

class QLineEdit;
class QPushButton;

namespace corvane {

class AppModel;
class InspectorNote;
class SymbolLabel;

// The "Destination" section both forms show: the optional base name of the
// form's next batch, and whether outputs go beside their sources or into a
// folder the user chose (one rule shared by both forms). It reads the model
// on every change and writes through the name binding and the model's
// chooseDestination / resetDestination. GUI thread only.
class DestinationSection : public FormSection {
    Q_OBJECT

public:
    // The form's base name in the model.
    struct NameBinding {
        std::function<const std::string&()> get;
        std::function<void(std::string)> set;
    };

    DestinationSection(AppModel& model, NameBinding name, const QString& sameFolderNote,
                       DestinationEnvironment environment, QWidget* parent = nullptr);

    // The video form's note follows its settings.
    void setSameFolderNote(const QString& note);
    QString sameFolderNote() const;
    // Reads the model again.
    void refresh();

    QLineEdit* nameField() const { return nameField_; }
    // The planner's reason the typed name will be refused, empty when fine.
    QString nameProblem() const;
    bool showsCustomFolder() const;
    // The shown path, none while it is not shown.
    std::optional<QString> shownPath() const;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void showFolderRow();

    AppModel& model_;
    NameBinding name_;
    DestinationEnvironment environment_;
    std::optional<platform::Data> resolvedBookmark_;
    std::optional<QString> path_;

    QLineEdit* nameField_;
    SymbolLabel* nameProblem_;
    QWidget* sameFolderRow_;
    InspectorNote* sameFolderNote_;
    QPushButton* chooseButton_;
    QWidget* customFolderRow_;
    SymbolLabel* pathLine_;
    QPushButton* changeButton_;
    QPushButton* resetButton_;
};

} // namespace corvane
