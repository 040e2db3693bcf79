/*
 * Builds the titled panel as a vertical layout holding the title label and a scroll area, whose
 * content widget carries the sections layout. Sections are appended through addSection and always
 * land above a trailing stretch, so they pack at the top in the order they are added.
 */
#include "Corvane/inspector/InspectorPanel.h"

#include "Corvane/inspector/FormSection.h"
#include "Corvane/ui/TokenTint.h"

#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

namespace corvane {

InspectorPanel::InspectorPanel(const QString& title, QWidget* parent)
    : QWidget(parent), title_(new QLabel(title, this)), scroll_(new QScrollArea(this)) {
    setAutoFillBackground(true);
    tint(this, QPalette::Window, tokens::colorInspectorBackground);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    title_->setObjectName(QStringLiteral("panelTitle"));
    title_->setTextFormat(Qt::PlainText);
    title_->setFont(fontTitle3Semibold());
    title_->setContentsMargins(20, 16, 20, 2);
    tintText(title_, tokens::colorTextPrimary);
    layout->addWidget(title_);

    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("formContent"));
    sections_ = new QVBoxLayout(content);
    sections_->setContentsMargins(16, 12, 16, 20);
    sections_->setSpacing(18);
    sections_->addStretch(1);

    scroll_->setFrameShape(QFrame::NoFrame);
    // Being resizable and having no horizontal bar, the form follows the panel's width and scrolls
    // only vertically.
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setWidget(content);
    // The form's own background stays clear so the panel colour shows.
    scroll_->viewport()->setAutoFillBackground(false);
    content->setAutoFillBackground(false);
    layout->addWidget(scroll_, 1);
}

QString InspectorPanel::title() const {
    return title_->text();
}

FormSection* InspectorPanel::addSection(FormSection* section) {
    // count() - 1 is the index of the stretch. With two sections present count() is 3, so the new
    // section goes to index 2, just ahead of the stretch.
    sections_->insertWidget(sections_->count() - 1, section);
    return section;
}

} // namespace corvane
