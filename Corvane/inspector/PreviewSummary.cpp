/*
 * Builds the preview status area as four stacked children, one for each preview state, and lets
 * setState choose which one is visible. The ready row holds the encoded size, the failed row holds
 * the error message, and the other two hold fixed texts. shownText reads back whichever row is not
 * hidden.
 */
#include "Corvane/inspector/PreviewSummary.h"

#include "Corvane/inspector/FormSection.h"
#include "Corvane/inspector/MonoValue.h"
#include "Corvane/ui/SymbolLabel.h"
#include "Corvane/ui/TokenTint.h"
#include "Corvane/ui/TextFormatting.h"
#include "Corvane/ui/TokenWidgets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>
#include <variant>

namespace corvane {

PreviewSummary::PreviewSummary(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    size_ = new MonoValue;
    size_->setObjectName(QStringLiteral("encodedSize"));
    // shownText reads this title back, giving "Encoded preview: " followed by the size.
    ready_ = new LabeledRow(tr("Encoded preview"), size_, this);
    layout->addWidget(ready_);

    failed_ = new SymbolLabel(QString(), QStringLiteral("exclamationmark.circle"), this);
    failed_->setForeground(tokens::colorError);
    failed_->textLabel()->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(failed_);

    unavailable_ = new QLabel(tr("Select an image to create a preview."), this);
    unavailable_->setTextFormat(Qt::PlainText);
    unavailable_->setWordWrap(true);
    tintText(unavailable_, tokens::colorTextSecondary);
    layout->addWidget(unavailable_);

    loading_ = new QWidget(this);
    auto* loadingLayout = new QHBoxLayout(loading_);
    loadingLayout->setContentsMargins(0, 0, 0, 0);
    loadingLayout->setSpacing(8);
    spinner_ = new Spinner(16, loading_);
    auto* encoding = new QLabel(tr("Encoding preview…"), loading_);
    encoding->setTextFormat(Qt::PlainText);
    tintText(encoding, tokens::colorTextPrimary);
    loadingLayout->addWidget(spinner_, 0, Qt::AlignVCenter);
    loadingLayout->addWidget(encoding, 1, Qt::AlignVCenter);
    layout->addWidget(loading_);

    // Starts in the unavailable state, so a single row is shown from the outset.
    setState(PreviewState::unavailable());
}

void PreviewSummary::setState(const PreviewState& state) {
    // Texts are written only for the state that carries them. A hidden row keeps its old text
    // until the next state of its kind arrives.
    if (const auto* ready = state.get<PreviewState::Ready>()) {
        size_->setText(formatByteCount(ready->result.fileSize));
    }
    if (const auto* failed = state.get<PreviewState::Failed>()) {
        failed_->setText(QString::fromStdString(failed->message));
    }
    ready_->setVisible(state.is<PreviewState::Ready>());
    failed_->setVisible(state.is<PreviewState::Failed>());
    unavailable_->setVisible(state.is<PreviewState::Unavailable>());
    loading_->setVisible(state.is<PreviewState::Loading>());
}

QWidget* PreviewSummary::readyRow() const {
    return ready_;
}
QWidget* PreviewSummary::failedRow() const {
    return failed_;
}
QWidget* PreviewSummary::unavailableRow() const {
    return unavailable_;
}
QWidget* PreviewSummary::loadingRow() const {
    return loading_;
}

QString PreviewSummary::shownText() const {
    // isHidden reads the widget's own flag, so this works before the summary is ever shown on
    // screen. isVisible would be false for every row at that point.
    if (!ready_->isHidden()) {
        return ready_->title() + QStringLiteral(": ") + size_->text();
    }
    if (!failed_->isHidden()) {
        return failed_->text();
    }
    if (!loading_->isHidden()) {
        // The loading row's label is not kept as a member, so its text is produced again from the
        // same translation.
        return tr("Encoding preview…");
    }
    return unavailable_->text();
}

} // namespace corvane
