/*
 * Shows a failure as a rounded, error-tinted box: an error symbol beside up to three wrapped,
 * selectable text lines. setFailure passes the raw message through friendlyErrorMessage. It always
 * shows the message and shows the suggestion and detail only when present. It then builds one
 * accessible name from the shown lines, because the box is presented as a single element.
 */
#include "Corvane/inspector/FailureCallout.h"

#include "Corvane/ui/AccessibleElements.h"
#include "Corvane/ui/TokenTint.h"
#include "Corvane/ui/TokenWidgets.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace corvane {
namespace {

constexpr int padding = 10;
constexpr double cornerRadius = 8;

QLabel* calloutText(QWidget* parent, const QFont& font, const ColorToken& colour) {
    auto* label = new QLabel(parent);
    // Plain text keeps markup-like characters in an error message from being rendered as rich
    // text.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    label->setFont(font);
    label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    tintText(label, colour);
    return label;
}

QString fromStd(const std::string& text) {
    return QString::fromStdString(text);
}

} // namespace

FailureCallout::FailureCallout(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("failureCallout"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(padding, padding, padding, padding);
    layout->setSpacing(8);

    // The symbol's side equals the callout font's line height. Top alignment keeps it beside the
    // first line when the text wraps.
    const int side = QFontMetrics(fontCallout()).height();
    symbol_ = new SymbolView(QStringLiteral("exclamationmark.circle.fill"), tokens::colorError,
                             side, this);
    symbol_->setFixedSize(side, side);
    layout->addWidget(symbol_, 0, Qt::AlignTop);

    auto* texts = new QVBoxLayout;
    texts->setContentsMargins(0, 0, 0, 0);
    texts->setSpacing(3);
    QFont semibold = fontCallout();
    semibold.setWeight(QFont::DemiBold);
    message_ = calloutText(this, semibold, tokens::colorTextPrimary);
    message_->setObjectName(QStringLiteral("failureMessage"));
    suggestion_ = calloutText(this, fontCallout(), tokens::colorTextPrimary);
    suggestion_->setObjectName(QStringLiteral("failureSuggestion"));
    // The detail is smaller, in the secondary colour, and 2 px lower than the suggestion.
    detail_ = calloutText(this, systemFont(11, QFont::Normal, true), tokens::colorTextSecondary);
    detail_->setObjectName(QStringLiteral("failureDetail"));
    detail_->setContentsMargins(0, 2, 0, 0);
    texts->addWidget(message_);
    texts->addWidget(suggestion_);
    texts->addWidget(detail_);
    layout->addLayout(texts, 1);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    presentAsOneAccessibleElement(*this);
}

void FailureCallout::setFailure(const std::string& message, const std::string& fileName,
                                const std::string& containerName) {
    shown_ = friendlyErrorMessage(message, fileName, containerName);
    message_->setText(fromStd(shown_.message));
    suggestion_->setText(fromStd(shown_.suggestion.value_or(std::string())));
    suggestion_->setVisible(shown_.suggestion.has_value());
    detail_->setText(fromStd(shown_.detail.value_or(std::string())));
    detail_->setVisible(shown_.detail.has_value());

    // isHidden reflects the setVisible calls above even before the callout is shown. A message and
    // a detail with no suggestion read "message. detail".
    QStringList parts{message_->text()};
    for (const QLabel* label : {suggestion_, detail_}) {
        if (!label->isHidden()) {
            parts << label->text();
        }
    }
    setAccessibleName(parts.join(QStringLiteral(". ")));
}

void FailureCallout::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(tokens::colorErrorBackground.resolved());
    // With no pen, the whole widget is one filled rounded rectangle, and the child labels paint
    // over it.
    painter.drawRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
}

} // namespace corvane
