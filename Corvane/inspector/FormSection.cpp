/*
 * Builds the panel's grouped form sections and their rows. FormSection stacks an optional header
 * over a RowGroup, whose vertical layout holds the rows. addRow makes each row a child of that
 * group, so the group's paint pass can find the rows and draw hairlines between the visible ones.
 * LabeledRow pairs a title with a value widget that it adopts, and stackedRow stacks several
 * widgets as one row.
 */
#include "Corvane/inspector/FormSection.h"

#include "Corvane/ui/TokenTint.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace corvane {
namespace {

constexpr int groupRadius = 8;
constexpr int rowInset = 12;
constexpr int rowSpacing = 14;

// The rounded group behind the rows, with a hairline between visible rows.
class RowGroup final : public QWidget {
public:
    explicit RowGroup(QWidget* parent) : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The half-pixel inset keeps the one-pixel antialiased border stroke inside the widget and
        // sharp.
        const QRectF bounds = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        painter.setPen(QPen(tokens::colorSeparator.resolved(), 1));
        painter.setBrush(tokens::colorSurface.resolved());
        painter.drawRoundedRect(bounds, groupRadius, groupRadius);

        // Hairlines are drawn without antialiasing so that each stays exactly one pixel wide.
        painter.setRenderHint(QPainter::Antialiasing, false);
        painter.setPen(QPen(tokens::colorSeparator.resolved(), 1));
        bool first = true;
        // children() also holds the rows layout, which the cast filters out. Hidden rows are
        // skipped, so the first visible row never gets a line above it.
        for (QObject* child : children()) {
            auto* row = qobject_cast<QWidget*>(child);
            if (!row || row->isHidden()) {
                continue;
            }
            if (!first) {
                // The line sits halfway into the gap above the row: with rowSpacing 14, a row
                // whose top is at 50 gets its line at 43. It runs from the 12-pixel inset to the
                // right edge.
                const int y = row->geometry().top() - rowSpacing / 2;
                painter.drawLine(rowInset, y, width() - 1, y);
            }
            first = false;
        }
    }
};

} // namespace

FormSection::FormSection(const QString& header, QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    if (!header.isEmpty()) {
        header_ = new QLabel(header, this);
        header_->setObjectName(QStringLiteral("sectionHeader"));
        header_->setTextFormat(Qt::PlainText);
        header_->setFont(fontSubheadlineSemibold());
        // The header is indented 10 pixels, two less than the rows.
        header_->setContentsMargins(rowInset - 2, 0, 0, 0);
        tintText(header_, tokens::colorTextSecondary);
        layout->addWidget(header_);
    }
    group_ = new RowGroup(this);
    rows_ = new QVBoxLayout(group_);
    rows_->setContentsMargins(rowInset, 9, rowInset, 9);
    rows_->setSpacing(rowSpacing);
    layout->addWidget(group_);
}

QString FormSection::header() const {
    return header_ ? header_->text() : QString();
}

QWidget* FormSection::addRow(QWidget* row) {
    // Reparenting makes the row a child of the group, and the separator painting walks those
    // children.
    row->setParent(group_);
    rows_->addWidget(row);
    return row;
}

LabeledRow::LabeledRow(const QString& title, QWidget* value, QWidget* parent)
    : QWidget(parent), titleText_(title), title_(new QLabel(this)), value_(value) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    title_->setTextFormat(Qt::PlainText);
    // With a buddy, "&" would start a mnemonic ("Metadata & tracks").
    title_->setText(QString(title).replace(QLatin1Char('&'), QStringLiteral("&&")));
    title_->setFont(fontBody());
    tintText(title_, tokens::colorTextPrimary);
    layout->addWidget(title_, 0, Qt::AlignVCenter);
    layout->addStretch(1);
    // The row adopts the value widget, and the stretch added before it pushes the value to the
    // right edge.
    value_->setParent(this);
    layout->addWidget(value_, 0, Qt::AlignVCenter);
    title_->setBuddy(value_);
    // The accessible name uses the unescaped title, the same text that title() returns.
    setAccessibleName(title);
}

QString LabeledRow::title() const {
    return titleText_;
}

QWidget* stackedRow(std::initializer_list<QWidget*> widgets, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QVBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    for (QWidget* widget : widgets) {
        layout->addWidget(widget);
    }
    return row;
}

} // namespace corvane
