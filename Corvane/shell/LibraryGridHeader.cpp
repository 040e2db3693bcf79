/*
 * Lays out a fixed-height row with the count label on the left and a Clear All tool button pushed
 * right by a stretch, and formats counts with countText. The button's icon and text colour come
 * from the secondary text token for the application palette's appearance, applied at construction
 * and again on each application palette change.
 */
#include "Corvane/shell/LibraryGridHeader.h"

#include "Corvane/ui/Symbols.h"
#include "Corvane/ui/TokenWidgets.h"

#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QToolButton>

namespace corvane {

QString countText(qint64 count, const QString& noun) {
    // (1, "Image") gives "1 Image" and (12, "Video") gives "12 Videos"; only exactly 1 drops the
    // "s", so 0 gives "0 Images".
    return QStringLiteral("%1 %2%3").arg(QString::number(count), noun,
                                         count == 1 ? QString() : QStringLiteral("s"));
}

LibraryGridHeader::LibraryGridHeader(QWidget* parent)
    : QWidget(parent), count_(new TokenLabel({}, fontHeadline(), tokens::colorTextPrimary)),
      clearAll_(new QToolButton) {
    setFixedHeight(44);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(20, 0, 20, 0);
    row->addWidget(count_);
    row->addStretch(1);
    clearAll_->setText(QStringLiteral("Clear All"));
    clearAll_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    clearAll_->setAutoRaise(true);
    clearAll_->setCursor(Qt::PointingHandCursor);
    row->addWidget(clearAll_);
    applyColors();
}

void LibraryGridHeader::changeEvent(QEvent* event) {
    // The icon is built in a fixed colour and the palette is set by hand, so neither follows a
    // theme switch unless applyColors runs again.
    if (event->type() == QEvent::ApplicationPaletteChange) {
        applyColors();
    }
    QWidget::changeEvent(event);
}

void LibraryGridHeader::applyColors() {
    // The appearance is read from the application palette, not the button's own, because
    // applyColors overwrites the button's palette.
    const QColor secondary =
        tokens::colorTextSecondary.resolved(appearanceOf(QGuiApplication::palette()));
    clearAll_->setIcon(symbols::tintedIcon(QStringLiteral("trash"), secondary));
    QPalette own = clearAll_->palette();
    own.setColor(QPalette::ButtonText, secondary);
    own.setColor(QPalette::WindowText, secondary);
    clearAll_->setPalette(own);
}

} // namespace corvane
