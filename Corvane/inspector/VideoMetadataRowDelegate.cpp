/*
 * Measures and paints each row of the metadata editor's tree by the row kind in its model data,
 * and turns clicks on a tag row's checkbox into check-state changes. sizeHint and the paint
 * methods use the same helpers: textWidth for the wrap width, checkRect for the checkbox square
 * and WrappedText for multi-line values and notes. Because of that, a row's measured height
 * matches what is drawn. Tag, group and text rows are drawn by hand over the style's item
 * background. Track and subtitle-switch rows go through the base delegate. Widths and metrics are
 * read from the tree at call time, so a resize or style change shows up on the next layout.
 */
#include "Corvane/inspector/VideoMetadataRowDelegate.h"

#include "Corvane/ui/DesignTokens.h"
#include "Corvane/ui/Symbols.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QTextLayout>
#include <QTreeView>
#include <algorithm>
#include <cmath>

namespace corvane {
namespace {

using RowKind = VideoMetadataRowDelegate::RowKind;

// These spacings are read both by sizeHint and by the paint methods; changing one moves the drawn
// layout and the measured height together.
constexpr int rowPadding = 5;  // above and below a tag row
constexpr int gap = 8;         // between a row's parts
constexpr int lineSpacing = 4; // between a tag's key and value
constexpr int sectionTop = 10; // space above a section title

QFont captionFont() {
    // The caption is 10/13 of the body size: a 13 px body gives a 10 px caption.
    return systemFont(bodyPixelSize() * 10.0 / 13.0, QFont::Normal);
}

QFont keyFont() {
    return systemFont(bodyPixelSize(), QFont::Medium);
}

RowKind kindOf(const QModelIndex& index) {
    // A row without a kind role gives toInt() 0, which is RowKind::section, the enum's first
    // value.
    return static_cast<RowKind>(index.data(VideoMetadataRowDelegate::rowKindRole).toInt());
}

// A paragraph broken into lines of at most `width` pixels: at word boundaries where it can,
// anywhere where a word is longer than a line. Line feeds in the text start new lines.
class WrappedText {
public:
    WrappedText(const QString& text, const QFont& font, int width)
        : layout_(QString(text).replace(QLatin1Char('\n'), QChar::LineSeparator), font) {
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout_.setTextOption(option);
        layout_.beginLayout();
        double y = 0;
        // Lines are created until the text runs out. Each line is clamped to at least 1 px wide so
        // a zero or negative width still terminates, and y accumulates each line's height to place
        // the next.
        for (QTextLine line = layout_.createLine(); line.isValid(); line = layout_.createLine()) {
            line.setLineWidth(std::max(width, 1));
            line.setPosition(QPointF(0, y));
            y += line.height();
        }
        layout_.endLayout();
        // Rounded up so fractional line heights never clip the last line: three lines of 15.4 px
        // sum to 46.2 and give 47.
        height_ = static_cast<int>(std::ceil(y));
    }

    int height() const { return height_; }
    void draw(QPainter& painter, QPoint topLeft) const { layout_.draw(&painter, topLeft); }

private:
    QTextLayout layout_;
    int height_ = 0;
};

// Section titles are the base font in demibold and notes use the caption font; empty states, tags
// and the rest keep the base font.
QFont fontFor(RowKind kind, const QFont& base) {
    switch (kind) {
    case RowKind::section: {
        QFont bold = base;
        bold.setWeight(QFont::DemiBold);
        return bold;
    }
    case RowKind::note:
        return captionFont();
    default:
        return base;
    }
}

// Resolved on each call, so a change of appearance is picked up the next time a row is drawn.
QColor secondaryColor() {
    return tokens::colorTextSecondary.resolved();
}

} // namespace

VideoMetadataRowDelegate::VideoMetadataRowDelegate(QTreeView& tree)
    : QStyledItemDelegate(&tree), tree_(tree) {}

// The wrap width is the viewport width minus the tree's indentation for the row's depth (one more
// level when the root is decorated) and a gap on each side, never below 40. Example: viewport 300,
// indentation 20, depth 1 with decorated root gives indent 40 and width 300 - 40 - 16 = 244.
int VideoMetadataRowDelegate::textWidth(const QModelIndex& index) const {
    int depth = 0;
    for (QModelIndex parent = index.parent(); parent.isValid(); parent = parent.parent()) {
        ++depth;
    }
    const int indent = tree_.indentation() * (depth + (tree_.rootIsDecorated() ? 1 : 0));
    return std::max(tree_.viewport()->width() - indent - 2 * gap, 40);
}

// Placed half a gap in from the row's left and rowPadding down, sized by the style's indicator
// metrics. With QRect() the result gives offsets relative to a row: QRect().right() is -1, so with
// a 16 px indicator the box's right is 19.
QRect VideoMetadataRowDelegate::checkRect(const QRect& row) const {
    const QStyle* style = tree_.style();
    const int width = style->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, &tree_);
    const int height = style->pixelMetric(QStyle::PM_IndicatorHeight, nullptr, &tree_);
    return {row.left() + gap / 2, row.top() + rowPadding, width, height};
}

QSize VideoMetadataRowDelegate::sizeHint(const QStyleOptionViewItem& option,
                                         const QModelIndex& index) const {
    const RowKind kind = kindOf(index);
    const int width = textWidth(index);
    const QString text = index.data(Qt::DisplayRole).toString();
    switch (kind) {
    case RowKind::tag: {
        // The text column starts one gap right of the checkbox, computed from an empty rect so it
        // does not depend on the row's position. With a 16 px indicator it starts at 19 + 8 = 27.
        const int textLeft = checkRect(QRect()).right() + gap;
        const int available = width - textLeft;
        const int key = QFontMetrics(keyFont()).height();
        const QString value = index.data(valueRole).toString();
        const int valueHeight = WrappedText(value, option.font, available).height();
        const int box = checkRect(QRect()).height();
        // Height is padding above and below around the taller of the checkbox and the key line
        // plus the wrapped value. Example: key 16, two value lines of 15, box 16 gives 10 +
        // max(16, 16 + 4 + 30) = 60.
        return {width, 2 * rowPadding + std::max(box, key + lineSpacing + valueHeight)};
    }
    case RowKind::note:
    case RowKind::emptyState:
        // Wrapped at the full text width, with 3 px above and below to match the 3 px offset
        // paintText draws at.
        return {width, WrappedText(text, fontFor(kind, option.font), width).height() + 2 * 3};
    case RowKind::section:
        // Room for the sectionTop space, one line of the demibold title and 4 px below it.
        return {width, sectionTop + QFontMetrics(fontFor(kind, option.font)).height() + 4};
    case RowKind::group:
        return {width, QFontMetrics(option.font).height() + 2 * rowPadding};
    case RowKind::track:
    case RowKind::subtitleSwitch:
        break;
    }
    // Track and subtitle-switch rows take the base delegate's size plus 2 px above and below.
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    size.setHeight(size.height() + 2 * 2);
    return size;
}

void VideoMetadataRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                     const QModelIndex& index) const {
    const RowKind kind = kindOf(index);
    // Saved and restored around every kind so fonts and pens set by the helpers do not carry over
    // to the next row painted with the same painter.
    painter->save();
    switch (kind) {
    case RowKind::tag:
        paintTag(*painter, option, index);
        break;
    case RowKind::group:
        paintGroup(*painter, option, index);
        break;
    case RowKind::track:
    case RowKind::subtitleSwitch:
        QStyledItemDelegate::paint(painter, option, index);
        break;
    case RowKind::section:
    case RowKind::note:
    case RowKind::emptyState:
        paintText(*painter, option, index, kind);
        break;
    }
    painter->restore();
}

void VideoMetadataRowDelegate::paintTag(QPainter& painter, const QStyleOptionViewItem& option,
                                        const QModelIndex& index) const {
    QStyleOptionViewItem background = option;
    initStyleOption(&background, index);
    // Only the selection and hover background is drawn here. The text, check indicator and
    // decoration are removed so the style does not draw them at its own positions; this method
    // places them below.
    background.text.clear();
    background.features &= ~QStyleOptionViewItem::HasCheckIndicator;
    background.features &= ~QStyleOptionViewItem::HasDecoration;
    const QWidget* widget = option.widget;
    // option.widget may be null; then the application's style is used.
    QStyle* style = widget != nullptr ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &background, &painter, widget);

    const QRect box = checkRect(option.rect);
    const bool technical = index.data(technicalRole).toBool();
    // A technical tag shows a gear in the secondary colour in place of a checkbox.
    if (technical) {
        symbols::paint(painter, box, QStringLiteral("gearshape"), secondaryColor());
    } else {
        QStyleOptionViewItem check = option;
        check.rect = box;
        // The focus state is cleared and On or Off is set from the check role, so the indicator
        // reflects only the check state.
        check.state &= ~QStyle::State_HasFocus;
        check.state |= index.data(Qt::CheckStateRole).toInt() == Qt::Checked ? QStyle::State_On
                                                                             : QStyle::State_Off;
        style->drawPrimitive(QStyle::PE_IndicatorItemViewItemCheck, &check, &painter, widget);
    }

    const int left = box.right() + gap;
    int right = option.rect.right() - gap;
    // For technical tags the right end of the key line is taken by the "Automatic" caption. It is
    // right-aligned and centred on the box, and the key's room shrinks by its width plus a gap.
    if (technical) {
        painter.setFont(captionFont());
        painter.setPen(secondaryColor());
        const QString automatic = tr("Automatic");
        const int width = painter.fontMetrics().horizontalAdvance(automatic);
        painter.drawText(QRect(right - width, box.top(), width, box.height()),
                         Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, automatic);
        right -= width + gap;
    }
    const QColor primary = option.palette.color(QPalette::Text);
    painter.setFont(keyFont());
    painter.setPen(primary);
    const int keyHeight = QFontMetrics(keyFont()).height();
    const QRect keyRect(left, option.rect.top() + rowPadding, right - left, keyHeight);
    // The key stays on one line and is elided at the right when it does not fit.
    painter.drawText(keyRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     painter.fontMetrics().elidedText(index.data(Qt::DisplayRole).toString(),
                                                      Qt::ElideRight, keyRect.width()));
    painter.setFont(option.font);
    painter.setPen(secondaryColor());
    // The wrap width is recomputed exactly as sizeHint does, from textWidth rather than from
    // option.rect, so the value wraps into the same number of lines the height was measured for.
    const int available = textWidth(index) - (checkRect(QRect()).right() + gap);
    // keyRect.bottom() is the key line's last pixel, so adding 1 and lineSpacing starts the value
    // lineSpacing below the key.
    WrappedText(index.data(valueRole).toString(), option.font, available)
        .draw(painter, QPoint(left, keyRect.bottom() + 1 + lineSpacing));
}

void VideoMetadataRowDelegate::paintGroup(QPainter& painter, const QStyleOptionViewItem& option,
                                          const QModelIndex& index) const {
    QStyleOptionViewItem background = option;
    initStyleOption(&background, index);
    background.text.clear();
    const QWidget* widget = option.widget;
    QStyle* style = widget != nullptr ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &background, &painter, widget);

    // The scope title, then its count, are laid out left to right in the inset row. rest's left
    // edge moves past each by its width plus a gap, and the language takes what remains.
    QRect rest = option.rect.adjusted(gap / 2, 0, -gap, 0);
    QFont title = option.font;
    title.setWeight(QFont::DemiBold);
    painter.setFont(title);
    painter.setPen(option.palette.color(QPalette::Text));
    const QString scope = index.data(Qt::DisplayRole).toString();
    const int scopeWidth = painter.fontMetrics().horizontalAdvance(scope);
    painter.drawText(rest, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, scope);
    rest.setLeft(rest.left() + scopeWidth + gap);

    painter.setFont(option.font);
    painter.setPen(secondaryColor());
    const QString count = index.data(detailRole).toString();
    painter.drawText(rest, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, count);
    rest.setLeft(rest.left() + painter.fontMetrics().horizontalAdvance(count) + gap);

    const QString language = index.data(trailingRole).toString();
    if (!language.isEmpty()) {
        // The language is right-aligned and elided at the left, so its end stays visible when
        // space runs short.
        painter.drawText(rest, Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine,
                         painter.fontMetrics().elidedText(language, Qt::ElideLeft, rest.width()));
    }
}

void VideoMetadataRowDelegate::paintText(QPainter& painter, const QStyleOptionViewItem& option,
                                         const QModelIndex& index, RowKind kind) const {
    const QFont font = fontFor(kind, option.font);
    painter.setFont(font);
    painter.setPen(kind == RowKind::section ? option.palette.color(QPalette::Text)
                                            : secondaryColor());
    const QString text = index.data(Qt::DisplayRole).toString();
    if (kind == RowKind::section) {
        // A section title is drawn on one line below the sectionTop space, vertically centred in
        // what remains of the row.
        painter.drawText(option.rect.adjusted(gap / 2, sectionTop, 0, 0),
                         Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
        return;
    }
    // Notes and empty states wrap at the same width sizeHint used, starting 3 px down to match the
    // measured padding.
    WrappedText(text, font, textWidth(index))
        .draw(painter, option.rect.topLeft() + QPoint(gap / 2, 3));
}

bool VideoMetadataRowDelegate::editorEvent(QEvent* event, QAbstractItemModel* model,
                                           const QStyleOptionViewItem& option,
                                           const QModelIndex& index) {
    // Rows other than tags keep the base delegate's handling, which is how track and
    // subtitle-switch checkboxes toggle.
    if (kindOf(index) != RowKind::tag) {
        return QStyledItemDelegate::editorEvent(event, model, option, index);
    }
    if (!(index.flags() & Qt::ItemIsUserCheckable) || !(index.flags() & Qt::ItemIsEnabled)) {
        // A tag that is not both checkable and enabled does not handle the event and passes
        // nothing on to the base delegate.
        return false;
    }
    const QEvent::Type type = event->type();
    if (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick ||
        type == QEvent::MouseButtonRelease) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        // Only left-button events inside the checkbox square count; clicks on the key or value are
        // left to the view.
        if (mouse->button() != Qt::LeftButton ||
            !checkRect(option.rect).contains(mouse->position().toPoint())) {
            return false;
        }
        if (type != QEvent::MouseButtonRelease) {
            // Press and double-click are accepted without a change, so neither they nor the base
            // delegate toggle the tag as well.
            return true; // the click toggles once, on release
        }
        const bool checked = index.data(Qt::CheckStateRole).toInt() == Qt::Checked;
        // The new state is the opposite of the current check role; the result is whatever the
        // model's setData reports.
        return model->setData(index, checked ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
    }
    // Keyboard and other events fall to the base delegate.
    return QStyledItemDelegate::editorEvent(event, model, option, index);
}

} // namespace corvane
