/*
 * Builds the Destination section: a name row with its planner problem, plus two folder rows of
 * which one shows. Five model signals call refresh. refresh copies the bound name into the field,
 * enables it only when no conversion or video export runs, and asks the planner whether the name
 * would be refused. It then picks the folder row: same-folder without a bookmark, custom with one.
 * The custom row's path is resolved again only for a new bookmark or a fresh show.
 */
#include "Corvane/inspector/DestinationSection.h"

#include "Corvane/inspector/FormControls.h"
#include "Corvane/inspector/InspectorNote.h"
#include "Corvane/ui/SymbolLabel.h"
#include "Corvane/model/AppModel.h"
#include "Corvane/ui/TextFormatting.h"
#include "CorvaneKit/image/OutputPlanner.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>

namespace corvane {
namespace {

SymbolLabel* folderLabel(const QString& title, const QString& symbol) {
    auto* label = new SymbolLabel(title, symbol);
    label->setTextFont(fontBody());
    return label;
}

// The planner's message for a name the next batch would refuse.
QString nameProblemOf(const std::string& name) {
    // validateExportName reports refusal by throwing. An empty result means the name passes, and
    // refresh then hides the problem label.
    try {
        OutputPlanner::validateExportName(name);
        return {};
    } catch (const ExportFilenameError& error) {
        return QString::fromStdString(error.message());
    }
}

} // namespace

DestinationSection::DestinationSection(AppModel& model, NameBinding name,
                                       const QString& sameFolderNote,
                                       DestinationEnvironment environment, QWidget* parent)
    : FormSection(tr("Destination"), parent), model_(model), name_(std::move(name)),
      environment_(std::move(environment)) {
    nameField_ = new QLineEdit;
    nameField_->setObjectName(QStringLiteral("exportName"));
    nameField_->setPlaceholderText(tr("File name (optional)"));
    nameField_->setAccessibleName(tr("File name (optional)"));
    nameField_->setClearButtonEnabled(true);
    // textEdited fires only for user edits, so the setText in refresh does not echo back into the
    // model.
    connect(nameField_, &QLineEdit::textEdited, this, [this](const QString& text) {
        name_.set(text.toStdString()); // every edit goes to the model as typed
    });
    nameProblem_ = new SymbolLabel(QString(), QStringLiteral("exclamationmark.circle"));
    nameProblem_->setObjectName(QStringLiteral("exportNameProblem"));
    nameProblem_->setTextFont(fontSubheadline());
    nameProblem_->setForeground(tokens::colorError);
    addRow(
        stackedRow({nameField_, nameProblem_,
                    new InspectorNote(tr("Leave blank to keep original names. Enter a name "
                                         "without the extension; batches add -1, -2, and so on."),
                                      std::nullopt)}));

    chooseButton_ = makeSmallButton(tr("Choose another folder…"), QStringLiteral("chooseFolder"));
    sameFolderNote_ = new InspectorNote(sameFolderNote, std::nullopt);
    // Only the two folder rows are kept as members; showFolderRow toggles them against each other.
    sameFolderRow_ =
        addRow(stackedRow({folderLabel(tr("Same folder as original"), QStringLiteral("folder")),
                           sameFolderNote_, chooseButton_}));

    pathLine_ = new SymbolLabel(QString(), QStringLiteral("folder"), nullptr,
                                SymbolLabel::Lines::singleElided);
    pathLine_->setObjectName(QStringLiteral("destinationPath"));
    pathLine_->setTextFont(fontCallout());
    pathLine_->setForeground(tokens::colorTextSecondary);
    changeButton_ = makeSmallButton(tr("Change…"), QStringLiteral("changeFolder"));
    resetButton_ = makeSmallButton(tr("Use Original Folder"), QStringLiteral("useOriginalFolder"));
    auto* buttons = new QWidget;
    auto* buttonLayout = new QHBoxLayout(buttons);
    buttonLayout->setContentsMargins(0, 0, 0, 0);
    buttonLayout->addWidget(changeButton_);
    buttonLayout->addWidget(resetButton_);
    buttonLayout->addStretch(1);
    customFolderRow_ =
        addRow(stackedRow({folderLabel(tr("Custom destination"), QStringLiteral("folder.fill")),
                           pathLine_, buttons}));

    // The folder buttons stay usable during a batch: the rule only applies
    // to the next one.
    connect(chooseButton_, &QPushButton::clicked, &model_, &AppModel::chooseDestination);
    connect(changeButton_, &QPushButton::clicked, &model_, &AppModel::chooseDestination);
    connect(resetButton_, &QPushButton::clicked, &model_, &AppModel::resetDestination);

    // The name field depends on the name and busy signals, and the folder rows on settings. One
    // refresh handles them all.
    for (auto signal : {&AppModel::settingsChanged, &AppModel::isConvertingChanged,
                        &AppModel::isExportingVideosChanged, &AppModel::imageExportNameChanged,
                        &AppModel::videoExportNameChanged}) {
        connect(&model_, signal, this, &DestinationSection::refresh);
    }
    refresh();
}

void DestinationSection::setSameFolderNote(const QString& note) {
    sameFolderNote_->setText(note);
}

QString DestinationSection::sameFolderNote() const {
    return sameFolderNote_->text();
}

void DestinationSection::refresh() {
    const QString name = QString::fromStdString(name_.get());
    // Comparing first avoids a setText when the model already holds the typed text, since setText
    // would move the cursor to the end mid-typing.
    if (nameField_->text() != name) {
        nameField_->setText(name);
    }
    nameField_->setEnabled(!model_.isConverting() && !model_.isExportingVideos());
    const QString problem = nameProblemOf(name_.get());
    nameProblem_->setText(problem);
    // An empty problem hides the label, and nameProblem() then reports an empty string.
    nameProblem_->setVisible(!problem.isEmpty());
    showFolderRow();
}

void DestinationSection::showFolderRow() {
    const platform::Data* bookmark = model_.settings().outputRule.bookmarkData();
    sameFolderRow_->setVisible(bookmark == nullptr);
    customFolderRow_->setVisible(bookmark != nullptr);
    // Clearing both caches here means a later bookmark is always resolved, even if its bytes match
    // an earlier one.
    if (!bookmark) {
        resolvedBookmark_.reset();
        path_.reset();
        return;
    }
    // An unchanged bookmark reuses path_, so repeated settings or name signals do not resolve the
    // folder each time.
    if (resolvedBookmark_ != *bookmark) {
        // Resolved again when the chosen folder changes or the section shows.
        resolvedBookmark_ = *bookmark;
        const auto shown = bookmarkDisplayPath(*bookmark, environment_);
        // An unresolvable bookmark leaves path_ empty. That hides only the path line; the custom
        // row and its buttons stay.
        path_ = shown ? std::optional(displayPath(*shown)) : std::nullopt;
    }
    pathLine_->setVisible(path_.has_value());
    if (path_) {
        pathLine_->setText(*path_);
        pathLine_->setAccessibleName(tr("Custom destination, ") + *path_);
    }
}

void DestinationSection::showEvent(QShowEvent* event) {
    // The chosen folder may have moved or gone while the section was out of
    // sight: resolve its bookmark again rather than show a stale path.
    resolvedBookmark_.reset();
    showFolderRow();
    FormSection::showEvent(event);
}

QString DestinationSection::nameProblem() const {
    // isHidden rather than isVisible, so the answer holds while the section itself is off screen.
    return nameProblem_->isHidden() ? QString() : nameProblem_->text();
}

bool DestinationSection::showsCustomFolder() const {
    return !customFolderRow_->isHidden();
}

std::optional<QString> DestinationSection::shownPath() const {
    // Both tests use isHidden, so a path set while the section is not on screen is still reported.
    if (customFolderRow_->isHidden() || pathLine_->isHidden()) {
        return std::nullopt;
    }
    return pathLine_->text();
}

} // namespace corvane
