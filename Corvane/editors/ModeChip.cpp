#include "Corvane/editors/ModeChip.h"

#include "Corvane/ui/DesignTokens.h"
#include "Corvane/ui/Symbols.h"

#include <QFontMetrics>
#include <QPainter>

namespace corvane {
namespace {

constexpr int leadingInset = 8;
constexpr int trailingInset = 10;
constexpr int verticalInset = 4;
constexpr int symbolGap = 4;

QFont chipFont() { return systemFont(12, QFont::DemiBold); }

bool isLossless(VideoExportMode mode) { return mode == VideoExportMode::passthrough; }

} // namespace

ModeChip::ModeChip(VideoExportMode mode, QWidget* parent) : QWidget(parent), mode_(mode) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(title());
}

void ModeChip::setMode(VideoExportMode mode) {
    if (mode == mode_) {
        return;
    }
    mode_ = mode;
    setAccessibleName(title());
    updateGeometry();
    update();
}

QString ModeChip::title() const {
    switch (mode_) {
    case VideoExportMode::passthrough:
        return tr("Lossless export");
    case VideoExportMode::h264:
        return tr("%1 export").arg(QStringLiteral("H.264"));
    case VideoExportMode::hevc:
        return tr("%1 export").arg(QStringLiteral("HEVC (H.265)"));
    }
    return {};
}

QString ModeChip::symbol() const {
    return isLossless(mode_) ? QStringLiteral("scissors") : QStringLiteral("film.stack");
}

QSize ModeChip::sizeHint() const {
    const QFontMetrics metrics(chipFont());
    const int side = metrics.height();
    return {leadingInset + side + symbolGap + metrics.horizontalAdvance(title()) + trailingInset,
            verticalInset * 2 + side};
}

void ModeChip::paintEvent(QPaintEvent*) {
    const ColorToken foreground =
        isLossless(mode_) ? tokens::colorSuccess : tokens::colorAccentStrong;
    const ColorToken background =
        isLossless(mode_) ? tokens::colorSuccessBackground : tokens::colorAccentTint;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF capsule = QRectF(rect());
    painter.setPen(Qt::NoPen);
    painter.setBrush(background.resolved());
    painter.drawRoundedRect(capsule, capsule.height() / 2, capsule.height() / 2);

    const QFontMetrics metrics(chipFont());
    const int side = metrics.height();
    const QRectF symbolRect(leadingInset, verticalInset, side, side);
    symbols::paint(painter, symbolRect.adjusted(1, 1, -1, -1), symbol(), foreground.resolved());
    painter.setFont(chipFont());
    painter.setPen(foreground.resolved());
    painter.drawText(QRectF(leadingInset + side + symbolGap, 0,
                            width() - leadingInset - side - symbolGap, height()),
                     Qt::AlignVCenter | Qt::AlignLeft, title());
}

} // namespace corvane
