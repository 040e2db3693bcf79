/*
 * Draws a ring of eight spokes whose brightest spoke moves one place every 90 ms. The timer runs
 * only between showEvent and hideEvent, so a hidden spinner schedules no repaints. Each tick
 * advances step_ and calls update(), and the paint then sets every spoke's alpha by how far it
 * trails the lead spoke.
 */
#include "Corvane/inspector/BusySpinner.h"

#include "Corvane/shell/DesignTokens.h"

#include <QPainter>
#include <cmath>

namespace corvane {
namespace {
constexpr int spokes = 8;
}

BusySpinner::BusySpinner(QWidget* parent) : QWidget(parent) {
    setFixedSize(sizeHint());
    timer_.setInterval(90);
    connect(&timer_, &QTimer::timeout, this, [this] {
        step_ = (step_ + 1) % spokes;
        update();
    });
}

void BusySpinner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.translate(width() / 2.0, height() / 2.0);
    const QColor base = tokens::colorTextSecondary.resolved();
    for (int i = 0; i < spokes; ++i) {
        QColor color = base;
        // The age is how many ticks ago spoke i led. With step_ at 2, spoke 2 has age 0 and alpha
        // 1, while spoke 3 has age 7 and alpha 0.3. Adding spokes keeps the modulo from going
        // negative.
        const int age = (step_ - i + spokes) % spokes;
        color.setAlphaF(static_cast<float>(1.0 - 0.8 * age / spokes));
        painter.setPen(QPen(color, 1.8, Qt::SolidLine, Qt::RoundCap));
        const double angle = 2 * M_PI * i / spokes;
        painter.drawLine(QPointF(3.2 * std::cos(angle), 3.2 * std::sin(angle)),
                         QPointF(6.6 * std::cos(angle), 6.6 * std::sin(angle)));
    }
}

void BusySpinner::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    timer_.start();
}

void BusySpinner::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    timer_.stop();
}

} // namespace corvane
