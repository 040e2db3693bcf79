#include "Corvane/editors/UnavailableView.h"

#include "Corvane/ui/TokenTint.h"
#include "Corvane/ui/Symbols.h"
#include "Corvane/ui/TokenWidgets.h"

#include <QLabel>
#include <QVBoxLayout>

namespace corvane {

UnavailableView::UnavailableView(const QString& title, const QString& symbol, QWidget* parent)
    : QWidget(parent), symbol_(symbol), title_(new QLabel(title)), description_(new QLabel) {
    auto* layout = new QVBoxLayout(this);
    layout->addStretch(1);
    if (symbol.isEmpty()) {
        layout->addWidget(new Spinner(24), 0, Qt::AlignHCenter);
    } else {
        auto* icon = new QLabel;
        icon->setObjectName(QStringLiteral("symbol"));
        icon->setPixmap(symbols::pixmap(symbol, QSize(44, 44), tokens::colorTextTertiary.resolved(),
                                        devicePixelRatioF()));
        layout->addWidget(icon, 0, Qt::AlignHCenter);
    }
    title_->setTextFormat(Qt::PlainText);
    title_->setFont(symbol.isEmpty() ? fontBody() : fontTitle3Semibold());
    title_->setAlignment(Qt::AlignHCenter);
    tintText(title_, symbol.isEmpty() ? tokens::colorTextSecondary : tokens::colorTextPrimary);
    layout->addSpacing(6);
    layout->addWidget(title_);
    description_->setTextFormat(Qt::PlainText);
    description_->setWordWrap(true);
    description_->setAlignment(Qt::AlignHCenter);
    description_->setMaximumWidth(520);
    description_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    tintText(description_, tokens::colorTextSecondary);
    description_->hide();
    layout->addWidget(description_, 0, Qt::AlignHCenter);
    layout->addStretch(1);
}

QString UnavailableView::title() const {
    return title_->text();
}

QString UnavailableView::description() const {
    return description_->text();
}

void UnavailableView::setDescription(const QString& description) {
    description_->setText(description);
    description_->setVisible(!description.isEmpty());
}

} // namespace corvane
