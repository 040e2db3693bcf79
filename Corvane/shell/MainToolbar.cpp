#include "Corvane/shell/MainToolbar.h"

#include "Corvane/model/AppModel.h"
#include "Corvane/ui/DesignTokens.h"
#include "Corvane/shell/SectionTexts.h"
#include "Corvane/ui/Symbols.h"
#include "Corvane/ui/TokenWidgets.h"
#include "Corvane/shell/WindowCommands.h"

#include <QAction>
#include <QButtonGroup>
#include <QEvent>
#include <QHBoxLayout>
#include <QMenu>
#include <QToolButton>

namespace corvane {

namespace {

// The segmented section picker and the Add button, drawn with the tokens so
// the picker's selection carries the same accent as the primary action.
QString toolbarStyleSheet() {
    const auto hex = [](const ColorToken& token) { return token.resolved().name(QColor::HexArgb); };
    return QStringLiteral(
               "QToolButton#segmentLeading, QToolButton#segmentTrailing {"
               " padding: 4px 14px; color: %1; background: %2; border: 1px solid %3; }"
               "QToolButton#segmentLeading { border-top-left-radius: 6px;"
               " border-bottom-left-radius: 6px; border-right: none; }"
               "QToolButton#segmentTrailing { border-top-right-radius: 6px;"
               " border-bottom-right-radius: 6px; }"
               "QToolButton#segmentLeading:checked, QToolButton#segmentTrailing:checked {"
               " background: %4; color: #ffffff; border-color: %4; }"
               "QToolButton#addButton { padding: 3px 16px 3px 6px; border: 1px solid transparent;"
               " border-radius: 6px; }"
               "QToolButton#addButton:hover, QToolButton#addButton:pressed {"
               " background: %2; border-color: %3; }"
               "QToolButton#addButton::menu-indicator { subcontrol-origin: padding;"
               " subcontrol-position: right center; right: 4px; }")
        .arg(hex(tokens::colorTextPrimary), hex(tokens::colorNeutralFill),
             hex(tokens::colorSeparator), hex(tokens::colorAccent));
}

QWidget* expandingSpacer(QWidget* parent) {
    auto* spacer = new QWidget(parent);
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    return spacer;
}

} // namespace

MainToolbar::MainToolbar(AppModel& model, const WindowCommands& commands, QWidget* parent)
    : QToolBar(QStringLiteral("Toolbar"), parent), model_(model),
      primaryCommand_(commands.primary()) {
    setObjectName(QStringLiteral("mainToolbar"));
    setMovable(false);
    setFloatable(false);
    toggleViewAction()->setVisible(false);
    setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    setIconSize(QSize(18, 18));
    setContextMenuPolicy(Qt::PreventContextMenu);

    buildAddMenu(commands);
    addWidget(expandingSpacer(this));
    buildSectionPicker();
    addWidget(expandingSpacer(this));
    buildItemActions(commands);
    setStyleSheet(toolbarStyleSheet());

    for (auto signal :
         {&AppModel::mediaSectionChanged, &AppModel::assetsChanged, &AppModel::videoAssetsChanged}) {
        connect(&model_, signal, this, &MainToolbar::refresh);
    }
    refresh();
}

void MainToolbar::buildAddMenu(const WindowCommands& commands) {
    add_ = new QToolButton(this);
    add_->setObjectName(QStringLiteral("addButton"));
    add_->setIcon(symbols::icon(QStringLiteral("plus")));
    add_->setToolButtonStyle(Qt::ToolButtonIconOnly);
    add_->setPopupMode(QToolButton::InstantPopup);
    auto* menu = new QMenu(add_);
    menu->addAction(commands.importFiles());
    menu->addAction(commands.importFolder());
    add_->setMenu(menu);
    addWidget(add_);
}

void MainToolbar::buildSectionPicker() {
    auto* picker = new QWidget(this);
    picker->setAccessibleName(QStringLiteral("Media section"));
    picker->setToolTip(QStringLiteral("Switch between image and video tools"));
    auto* row = new QHBoxLayout(picker);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    sections_ = new QButtonGroup(picker);
    sections_->setExclusive(true);
    const QString titles[] = {QStringLiteral("Image"), QStringLiteral("Video")};
    for (int index = 0; index < 2; ++index) {
        auto* segment = new QToolButton(picker);
        segment->setText(titles[index]);
        segment->setCheckable(true);
        segment->setToolButtonStyle(Qt::ToolButtonTextOnly);
        segment->setObjectName(index == 0 ? QStringLiteral("segmentLeading")
                                          : QStringLiteral("segmentTrailing"));
        segment->setMinimumWidth(72);
        sections_->addButton(segment, index);
        row->addWidget(segment);
    }
    connect(sections_, &QButtonGroup::idClicked, this, [this](int id) {
        model_.setMediaSection(allMediaSections[static_cast<std::size_t>(id)]);
    });
    addWidget(picker);
}

void MainToolbar::buildItemActions(const WindowCommands& commands) {
    auto* group = new QWidget(this);
    auto* row = new QHBoxLayout(group);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    edit_ = new QToolButton(group);
    edit_->setDefaultAction(commands.edit());
    edit_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    preview_ = new QToolButton(group);
    preview_->setDefaultAction(commands.preview());
    preview_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    // A push button in the accent colour has no default action of its own:
    // it shows the command's state and triggers it.
    primary_ = new AccentButton(QString(), group);
    connect(primary_, &QPushButton::clicked, primaryCommand_, &QAction::trigger);
    connect(primaryCommand_, &QAction::changed, this, &MainToolbar::showPrimaryCommand);
    showPrimaryCommand();
    row->addWidget(edit_);
    row->addWidget(preview_);
    row->addSpacing(6);
    row->addWidget(primary_);
    itemActions_ = addWidget(group);
}

void MainToolbar::showPrimaryCommand() {
    primary_->setText(primaryCommand_->iconText());
    primary_->setSymbol(WindowCommands::symbol(*primaryCommand_));
    primary_->setEnabled(primaryCommand_->isEnabled());
    primary_->setToolTip(WindowCommands::helpText(*primaryCommand_));
}

void MainToolbar::refresh() {
    const MediaSection section = model_.mediaSection();
    sections_->button(section == MediaSection::videos ? 1 : 0)->setChecked(true);
    add_->setAccessibleName(QStringLiteral("Add ") + capitalisedSectionName(section));
    add_->setToolTip(QStringLiteral("Add ") + sectionName(section) +
                     QStringLiteral(" or recursively import a folder"));
    itemActions_->setVisible(!model_.isCurrentSectionEmpty());
}

void MainToolbar::changeEvent(QEvent* event) {
    if (event->type() == QEvent::ApplicationPaletteChange) {
        setStyleSheet(toolbarStyleSheet());
    }
    QToolBar::changeEvent(event);
}

QAbstractButton* MainToolbar::sectionButton(int index) const {
    return sections_->button(index);
}

QAbstractButton* MainToolbar::editButton() const {
    return edit_;
}

QAbstractButton* MainToolbar::previewButton() const {
    return preview_;
}

QPushButton* MainToolbar::primaryButton() const {
    return primary_;
}

bool MainToolbar::showsItemActions() const {
    return itemActions_->isVisible();
}

} // namespace corvane
