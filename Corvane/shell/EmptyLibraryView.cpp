/*
 * Builds two stacked pages once in the constructor: a spinner with an "Inspecting …" caption, and
 * an invitation page with a symbol, a title, a privacy note and two import buttons. setSection and
 * setImporting store a new value and call refresh only when it differs. refresh rewrites every
 * text and the symbol from section_, then picks the page from importing_. The buttons' clicks are
 * forwarded as the view's two signals.
 */
#include "Corvane/shell/EmptyLibraryView.h"

#include "Corvane/shell/SectionTexts.h"
#include "Corvane/ui/TokenWidgets.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace corvane {

namespace {

// A column of centred items with explicit gaps.
QVBoxLayout* centredColumn(QWidget* page) {
    // This stretch and the one each caller adds after its last item share the spare height
    // equally, which centres the items; with 0 above and 40 below, the block sits 20 points above
    // the widget's true centre.
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(24, 0, 24, 40); // 40 below: the content sits above the centre
    column->setSpacing(0);
    column->addStretch(1);
    return column;
}

} // namespace

EmptyLibraryView::EmptyLibraryView(QWidget* parent)
    : QWidget(parent), pages_(new QStackedWidget(this)), spinner_(new Spinner(32)),
      inspecting_(new TokenLabel({}, fontBody(), tokens::colorTextSecondary)),
      symbol_(new SymbolView({}, tokens::colorTextTertiary, 52)),
      invitation_(new TokenLabel({}, fontTitleBold(), tokens::colorTextPrimary)),
      privacy_(new TokenLabel(
          QStringLiteral("Everything stays on this computer. Originals are never modified."),
          fontBody(), tokens::colorTextSecondary)),
      importFiles_(new AccentButton(QStringLiteral("Import Files…"))),
      importFolder_(new QPushButton(QStringLiteral("Import Folder…"))) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(pages_);

    auto* importingPage = new QWidget;
    QVBoxLayout* importingColumn = centredColumn(importingPage);
    importingColumn->addWidget(spinner_, 0, Qt::AlignHCenter);
    importingColumn->addSpacing(12);
    importingColumn->addWidget(inspecting_, 0, Qt::AlignHCenter);
    importingColumn->addStretch(1);

    auto* invitationPage = new QWidget;
    QVBoxLayout* column = centredColumn(invitationPage);
    column->addWidget(symbol_, 0, Qt::AlignHCenter);
    column->addSpacing(12);
    // Both labels wrap and centre, so a long caption in a narrow window folds into centred lines
    // instead of widening the column.
    for (TokenLabel* label : {invitation_, privacy_}) {
        label->setAlignment(Qt::AlignHCenter);
        label->setWordWrap(true);
    }
    column->addWidget(invitation_);
    column->addSpacing(6);
    column->addWidget(privacy_);
    column->addSpacing(20);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    buttons->addStretch(1);
    importFiles_->setLarge(true);
    buttons->addWidget(importFiles_);
    // Read after setLarge(true) so the secondary button matches the accent button's height as
    // configured; its width is its own hint plus 16 points.
    importFolder_->setMinimumHeight(importFiles_->sizeHint().height());
    importFolder_->setMinimumWidth(importFolder_->sizeHint().width() + 16);
    buttons->addWidget(importFolder_);
    buttons->addStretch(1);
    column->addLayout(buttons);
    column->addStretch(1);

    // Insertion order fixes the indices refresh relies on: 0 is the importing page, 1 the
    // invitation page.
    pages_->addWidget(importingPage);
    pages_->addWidget(invitationPage);

    connect(importFiles_, &QPushButton::clicked, this, &EmptyLibraryView::importFilesRequested);
    connect(importFolder_, &QPushButton::clicked, this, &EmptyLibraryView::importFolderRequested);
    // The setters skip unchanged values, so without this call the default images section would
    // never get its texts or symbol.
    refresh();
}

void EmptyLibraryView::setSection(MediaSection section) {
    if (section != section_) {
        section_ = section;
        refresh();
    }
}

void EmptyLibraryView::setImporting(bool importing) {
    if (importing != importing_) {
        importing_ = importing;
        refresh();
    }
}

QString EmptyLibraryView::symbolName() const {
    // While importing, the invitation page is hidden, so no symbol is reported even though symbol_
    // still holds one.
    return importing_ ? QString() : symbol_->symbol();
}

QStringList EmptyLibraryView::visibleTexts() const {
    if (importing_) {
        return {inspecting_->text()};
    }
    return {invitation_->text(), privacy_->text(), importFiles_->text(), importFolder_->text()};
}

QPushButton* EmptyLibraryView::importFilesButton() const {
    return importFiles_;
}

void EmptyLibraryView::refresh() {
    // Both captions are rebuilt from one section name on every refresh, so the hidden page is
    // already correct when it is switched in.
    const QString raw = sectionName(section_);
    inspecting_->setText(QStringLiteral("Inspecting %1…").arg(raw));
    invitation_->setText(QStringLiteral("Drop %1 to begin").arg(raw));
    symbol_->setSymbol(section_ == MediaSection::videos
                           ? QStringLiteral("video.badge.plus")
                           : QStringLiteral("photo.on.rectangle.angled"));
    pages_->setCurrentIndex(importing_ ? 0 : 1);
    // The accessible name follows the headline of the page being shown.
    setAccessibleName(importing_ ? inspecting_->text() : invitation_->text());
}

} // namespace corvane
