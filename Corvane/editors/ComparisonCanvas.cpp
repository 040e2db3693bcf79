#include "Corvane/editors/ComparisonCanvas.h"

#include "Corvane/editors/Checkerboard.h"
#include "Corvane/editors/DisplayImage.h"
#include "Corvane/ui/DesignTokens.h"
#include "Corvane/ui/Symbols.h"
#include "Corvane/ui/TokenWidgets.h"
#include "CorvaneKit/qtcore/WorkerCall.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <algorithm>
#include <cmath>
#include <qcoro/qcorofuture.h>
#include <utility>

namespace corvane {
namespace {

constexpr double handleSize = 34;

struct LoadedPair {
    QImage source;
    QImage output;
};

LoadedPair loadPair(const ComparisonImagePair& pair) {
    return {loadDisplayImage(pair.sourceURL, ComparisonCanvas::displayPixelSize, pair.cropRegion),
            loadDisplayImage(pair.outputURL, ComparisonCanvas::displayPixelSize)};
}

// The picture fitted into `area`, centred, its aspect kept.
QRectF fitted(const QSize& picture, const QRectF& area) {
    if (picture.isEmpty()) {
        return {};
    }
    const double scale = std::min(area.width() / picture.width(), area.height() / picture.height());
    const QSizeF size(picture.width() * scale, picture.height() * scale);
    return {area.center().x() - size.width() / 2, area.center().y() - size.height() / 2,
            size.width(), size.height()};
}

// A small caption on a capsule, over media.
void drawMediaLabel(QPainter& painter, const QString& text, QPointF topLeft, bool alignRight,
                    double areaWidth) {
    const QFont font = systemFont(11, QFont::DemiBold);
    const QFontMetricsF metrics(font);
    const QSizeF size(metrics.horizontalAdvance(text) + 18, metrics.height() + 6);
    const double x = alignRight ? areaWidth - topLeft.x() - size.width() : topLeft.x();
    const QRectF capsule(x, topLeft.y(), size.width(), size.height());
    painter.setPen(Qt::NoPen);
    painter.setBrush(tokens::colorMediaLabelBackground.resolved());
    painter.drawRoundedRect(capsule, size.height() / 2, size.height() / 2);
    painter.setFont(font);
    painter.setPen(tokens::colorMediaText.resolved());
    painter.drawText(capsule, Qt::AlignCenter, text);
}

void drawPlaceholder(QPainter& painter, const QRectF& area, const QString& symbol,
                     const QString& text) {
    const QColor color = tokens::colorTextSecondary.resolved();
    const QRectF icon(area.center().x() - 20, area.center().y() - 36, 40, 40);
    if (!symbol.isEmpty()) {
        symbols::paint(painter, icon, symbol, color);
    }
    painter.setPen(color);
    painter.setFont(fontTitle3Semibold());
    painter.drawText(QRectF(area.left(), icon.bottom() + 8, area.width(), 28), Qt::AlignCenter,
                     text);
}

} // namespace

ComparisonCanvas::ComparisonCanvas(double divider, QWidget* parent)
    : QWidget(parent), divider_(std::clamp(divider, 0.0, 1.0)), spinner_(new Spinner(24, this)) {
    setObjectName(QStringLiteral("comparisonCanvas"));
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(tr("Before and after comparison"));
    setAccessibleDescription(accessibilityValue(divider_));
    setMinimumSize(200, 150);
}

void ComparisonCanvas::show(const ComparisonImagePair& pair) {
    if (pair_ == pair) {
        return;
    }
    pair_ = pair;
    load(pair);
}

void ComparisonCanvas::clear() {
    pair_.reset();
    ++generation_;
    source_ = {};
    output_ = {};
    setState(State::loading);
}

void ComparisonCanvas::setState(State state) {
    state_ = state;
    spinner_->setVisible(state_ == State::loading);
    update();
    Q_EMIT stateChanged();
}

void ComparisonCanvas::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    spinner_->move(width() / 2 - spinner_->width() / 2, height() / 2 - 30);
}

QCoro::Task<> ComparisonCanvas::load(ComparisonImagePair pair) {
    const std::uint64_t generation = ++generation_;
    source_ = {};
    output_ = {};
    setState(State::loading);

    QPointer<ComparisonCanvas> self(this);
    // The future is made apart from the co_await: GCC 12 destroys a lambda
    // temporary inside a co_await expression twice.
    auto loading = runOnWorker([pair] { return loadPair(pair); });
    LoadedPair loaded = takeValue(co_await loading);
    if (!self || generation != generation_) {
        co_return; // a newer pair, or the canvas is gone
    }
    source_ = std::move(loaded.source);
    output_ = std::move(loaded.output);
    setState(source_.isNull() || output_.isNull() ? State::failed : State::loaded);
}

double ComparisonCanvas::dividerForPress(double x, double width) noexcept {
    const double d = x / std::max(width, 1.0);
    return std::max(std::min(d, 1.0), 0.0);
}

double ComparisonCanvas::steppedDivider(double divider, int direction) noexcept {
    return std::max(std::min(divider + 0.05 * direction, 1.0), 0.0);
}

QString ComparisonCanvas::accessibilityValue(double divider) {
    const auto percent = static_cast<long long>(std::trunc(divider * 100));
    return tr("Divider at %1 percent").arg(percent);
}

void ComparisonCanvas::setDivider(double divider) {
    divider = std::clamp(divider, 0.0, 1.0);
    if (divider == divider_) {
        return;
    }
    divider_ = divider;
    setAccessibleDescription(accessibilityValue(divider_));
    update();
    Q_EMIT dividerChanged(divider_);
}

void ComparisonCanvas::moveDividerTo(double x) {
    setDivider(dividerForPress(x, width()));
}

void ComparisonCanvas::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        moveDividerTo(event->position().x());
    }
}

void ComparisonCanvas::mouseMoveEvent(QMouseEvent* event) {
    if (event->buttons() & Qt::LeftButton) {
        moveDividerTo(event->position().x());
    }
}

void ComparisonCanvas::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Right || event->key() == Qt::Key_Left) {
        setDivider(steppedDivider(divider_, event->key() == Qt::Key_Right ? 1 : -1));
        return;
    }
    QWidget::keyPressEvent(event);
}

void ComparisonCanvas::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRectF area = rect();
    drawTransparencyBackdrop(painter, area);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setRenderHint(QPainter::Antialiasing);

    if (state_ == State::loaded) {
        painter.drawImage(fitted(output_.size(), area), output_);
        const double split = area.width() * divider_;
        painter.save();
        painter.setClipRect(QRectF(0, 0, split, area.height()));
        painter.drawImage(fitted(source_.size(), area), source_);
        painter.restore();

        // The divider line with a soft shadow, then the handle.
        painter.fillRect(QRectF(split - 1.5, 0, 3, area.height()), QColor(0, 0, 0, 45));
        painter.fillRect(QRectF(split - 1, 0, 2, area.height()), Qt::white);
        const QPointF centre(split, area.height() / 2);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0, 0, 0, 100));
        painter.drawEllipse(centre + QPointF(0, 2), handleSize / 2 + 1, handleSize / 2 + 1);
        painter.setBrush(tokens::colorAccent.resolved());
        painter.drawEllipse(centre, handleSize / 2, handleSize / 2);
        painter.setPen(QPen(Qt::white, 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(centre, handleSize / 2 - 1, handleSize / 2 - 1);
        symbols::paint(painter, QRectF(centre.x() - 8, centre.y() - 8, 16, 16),
                       QStringLiteral("arrow.left.and.right"), Qt::white);
    } else if (state_ == State::failed) {
        drawPlaceholder(painter, area, QStringLiteral("photo"), tr("Could not load preview"));
    } else {
        drawPlaceholder(painter, area, QString(), tr("Loading comparison…"));
    }

    drawMediaLabel(painter, QStringLiteral("ORIGINAL"), {14, 14}, false, area.width());
    drawMediaLabel(painter, QStringLiteral("CONVERTED"), {14, 14}, true, area.width());
}

} // namespace corvane
