/*
 * Creates the window's shared QActions, each connected to a private run method, and keeps their
 * titles, icon texts, symbols, help texts and enabled states in step with the AppModel. refresh
 * recomputes all of them from the model and runs on any of twelve model signals and once in the
 * constructor. Symbol and help text are stored as dynamic properties on each action, so the static
 * accessors can read them back. The run methods decide what to do from the model at the moment
 * they fire. Import Files runs a coroutine that awaits a panel and then hands the chosen paths to
 * the model.
 */
#include "Corvane/shell/WindowCommands.h"

#include "Corvane/model/AppModel.h"
#include "Corvane/platform/ImportPanel.h"
#include "Corvane/platform/MainThread.h"
#include "Corvane/shell/ImportPanels.h"
#include "Corvane/shell/SectionTexts.h"
#include "Corvane/ui/Symbols.h"

#include <QAction>
#include <QPointer>
#include <QKeySequence>

namespace corvane {

namespace {

// Names of the dynamic properties that store each action's symbol and help text.
const char* const symbolProperty = "commandSymbol";
const char* const helpProperty = "commandHelp";

void setSymbol(QAction& action, const QString& name) {
    // refresh runs on every model signal; skipping an unchanged name avoids rebuilding the icon
    // each time.
    if (action.property(symbolProperty).toString() == name) {
        return;
    }
    action.setProperty(symbolProperty, name);
    action.setIcon(symbols::icon(name));
}

void setHelp(QAction& action, const QString& help) {
    // helpText reads this property rather than toolTip(), so a command with empty help reads back
    // as empty.
    action.setProperty(helpProperty, help);
    action.setToolTip(help);
}

} // namespace

WindowCommands::WindowCommands(AppModel& model, std::shared_ptr<platform::ImportPanel> importPanel,
                               QObject* parent)
    : QObject(parent), model_(model), importPanel_(std::move(importPanel)) {
    importFiles_ = addCommand(QStringLiteral("Import Files…"), &WindowCommands::runImportFiles);
    importFiles_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_O));
    importFolder_ = addCommand(QStringLiteral("Import Folder…"), &WindowCommands::runImportFolder);
    importFolder_->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O));
    setSymbol(*importFolder_, QStringLiteral("folder"));
    selectAll_ = addCommand(QStringLiteral("Select All"), &WindowCommands::runSelectAll);
    removeSelected_ =
        addCommand(QStringLiteral("Remove Selected"), &WindowCommands::runRemoveSelected);
    // Titles left empty here are set by refresh, which the constructor calls before returning.
    clearLibrary_ = addCommand(QString(), &WindowCommands::runClearLibrary);
    clearLibrary_->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Backspace));
    edit_ = addCommand(QStringLiteral("Edit"), &WindowCommands::runEdit);
    preview_ = addCommand(QString(), &WindowCommands::runPreview);
    // The toolbar label stays "Preview" while refresh switches the menu title between sections.
    preview_->setIconText(QStringLiteral("Preview"));
    preview_->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_P));
    primary_ = addCommand(QString(), &WindowCommands::runPrimary);
    // Both the main Return key and the keypad Enter key trigger the primary command.
    primary_->setShortcuts(
        {QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter)});
    // The toolbar shows these symbols; the menus stay text only.
    for (QAction* action : {edit_, preview_, primary_}) {
        action->setIconVisibleInMenu(false);
    }

    for (auto signal :
         {&AppModel::mediaSectionChanged, &AppModel::assetsChanged, &AppModel::videoAssetsChanged,
          &AppModel::selectedIDsChanged, &AppModel::selectedVideoIDsChanged,
          &AppModel::isConvertingChanged, &AppModel::isExportingVideosChanged,
          &AppModel::isImportingChanged, &AppModel::isImportingVideosChanged,
          &AppModel::previewStateChanged, &AppModel::videoExportSettingsChanged,
          &AppModel::editingVideoIDChanged}) {
        connect(&model_, signal, this, &WindowCommands::refresh);
    }
    // Sets the missing titles, symbols and enabled states before any model signal has fired.
    refresh();
}

QString WindowCommands::symbol(const QAction& action) {
    return action.property(symbolProperty).toString();
}

QString WindowCommands::helpText(const QAction& action) {
    return action.property(helpProperty).toString();
}

// The action is a child of this object and is freed with it; triggered(bool) may connect to the
// argument-less run method because Qt drops the extra argument.
QAction* WindowCommands::addCommand(const QString& title, void (WindowCommands::*run)()) {
    auto* action = new QAction(title, this);
    connect(action, &QAction::triggered, this, run);
    return action;
}

void WindowCommands::refresh() {
    const MediaSection section = model_.mediaSection();
    const bool videos = section == MediaSection::videos;
    const bool busy = model_.isBusy();
    const bool empty = model_.isCurrentSectionEmpty();
    const std::int64_t selected = model_.currentSelectionCount();

    setSymbol(*importFiles_, videos ? QStringLiteral("video") : QStringLiteral("photo"));

    // Remove needs at least one selected item and no running batch.
    removeSelected_->setEnabled(selected != 0 && !busy);
    clearLibrary_->setText(QStringLiteral("Clear All ") + capitalisedSectionName(section));
    // Clearing is also blocked while the current section is importing, not only while a batch
    // runs.
    clearLibrary_->setEnabled(!empty && !busy && !model_.isImportingCurrentSection());

    setSymbol(*edit_, videos ? QStringLiteral("timeline.selection") : QStringLiteral("crop"));
    setHelp(*edit_, videos ? QStringLiteral("Set the video start and end")
                           : QStringLiteral("Crop the selected image"));
    // Edit needs exactly one selected item: with two selected it is disabled.
    edit_->setEnabled(selected == 1 && !busy);

    preview_->setText(videos ? QStringLiteral("Preview Video")
                             : QStringLiteral("Preview Comparison"));
    setSymbol(*preview_, videos ? QStringLiteral("play.rectangle")
                                : QStringLiteral("rectangle.split.2x1"));
    setHelp(*preview_, videos ? QStringLiteral("Preview the selected video")
                              : QStringLiteral("Compare source with the exact encoded preview"));
    // What the command would show must be there; a batch does not hold it back.
    preview_->setEnabled(videos ? selected == 1 : model_.previewState().is<PreviewState::Ready>());

    const bool editing = model_.isEditingVideo();
    // The busy case is checked first, so Cancel replaces Convert or Export in either section.
    if (busy) {
        primary_->setText(QStringLiteral("Cancel"));
        primary_->setIconText(QStringLiteral("Cancel"));
        setSymbol(*primary_, QStringLiteral("xmark.circle"));
    } else if (videos) {
        const bool passthrough = model_.videoExportSettings().mode == VideoExportMode::passthrough;
        primary_->setText(QStringLiteral("Export Videos"));
        // The toolbar label and symbol follow the export mode; the menu title is the same for both
        // modes.
        primary_->setIconText(passthrough ? QStringLiteral("Export") : QStringLiteral("Encode"));
        setSymbol(*primary_,
                  passthrough ? QStringLiteral("scissors") : QStringLiteral("film.stack"));
    } else {
        primary_->setText(QStringLiteral("Convert Images"));
        primary_->setIconText(QStringLiteral("Convert"));
        setSymbol(*primary_, QStringLiteral("arrow.triangle.2.circlepath"));
    }
    // A batch of the section on screen can always be cancelled, also while
    // the Trim window is open; an export waits for that window to close.
    primary_->setEnabled(!empty && (busy || !editing));
    // && binds tighter than ?:, so the hint appears only when idle with the Trim window open;
    // otherwise the help text is cleared.
    setHelp(*primary_, !busy && editing ? QStringLiteral("Close the Trim window to export.")
                                        : QString());
}

void WindowCommands::runImportFiles() {
    platform::assertMainThread();
    // A null panel, as the header allows, makes this command do nothing.
    if (!importPanel_) {
        return;
    }
    // The section is read now, when the command fires, and passed by value, so a later section
    // switch cannot change which panel is used.
    importChosenFiles(model_.mediaSection() == MediaSection::videos);
}

QCoro::Task<> WindowCommands::importChosenFiles(bool videos) {
    // The panel is awaited, so this object or the window may be gone by the
    // answer; the panel itself is kept alive by this copy.
    const QPointer<WindowCommands> self(this);
    const std::shared_ptr<platform::ImportPanel> panel = importPanel_;
    // The panel is chosen from the flag captured at the call, not from the model's section at this
    // point.
    auto asking = videos ? runImportVideosPanel(*panel) : runImportImagesPanel(*panel);
    const std::vector<std::filesystem::path> chosen = co_await asking;
    if (!self) {
        co_return;
    }
    // Files chosen in the videos panel are videos, whichever section shows now.
    if (videos) {
        model_.importVideos(chosen);
    } else {
        model_.importImages(chosen);
    }
}

void WindowCommands::runImportFolder() {
    platform::assertMainThread();
    // Folder choosing is left entirely to the model; unlike Import Files, it does not depend on
    // importPanel_.
    model_.chooseImportFolder();
}

void WindowCommands::runSelectAll() {
    model_.selectAll();
}

void WindowCommands::runRemoveSelected() {
    model_.removeSelected();
}

void WindowCommands::runClearLibrary() {
    model_.clearLibrary();
}

void WindowCommands::runEdit() {
    // The section is checked when the command fires, so the action follows the screen the user
    // sees now.
    if (model_.mediaSection() == MediaSection::videos) {
        model_.editSelectedVideo();
    } else {
        model_.editSelectedImage();
    }
}

void WindowCommands::runPreview() {
    if (model_.mediaSection() == MediaSection::videos) {
        model_.previewSelectedVideo();
    } else {
        model_.showComparison();
    }
}

void WindowCommands::runPrimary() {
    platform::assertMainThread();
    // While busy the same command cancels; otherwise it starts the batch of the current section.
    if (model_.isBusy()) {
        model_.cancelBatch();
        return;
    }
    if (model_.mediaSection() == MediaSection::videos) {
        model_.exportVideos();
    } else {
        model_.startConversion(false);
    }
}

} // namespace corvane
