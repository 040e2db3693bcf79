#pragma once

#include <QStyledItemDelegate>

class QTreeView;

namespace corvane {

// Draws the rows of the metadata editor's list and answers their heights. Each row says
// what it is through `rowKindRole`; texts come from the display role and the roles below,
// always drawn as plain text. Notes and tag values wrap onto as many lines as they need
// (long words break anywhere); the tree gives the width. A tag row has its checkbox (or,
// for a tag exports write themselves, a gear) at its top left, its key in medium weight
// over its value, and "Automatic" at the right for the latter. Track rows and the subtitle
// switch are drawn as ordinary checkable rows. GUI thread only.
class VideoMetadataRowDelegate final : public QStyledItemDelegate {
    Q_OBJECT

public:
    enum class RowKind { section, track, subtitleSwitch, note, emptyState, group, tag };

    static constexpr int rowKindRole = Qt::UserRole + 1;
    static constexpr int valueRole = Qt::UserRole + 2;    // a tag's shown value
    static constexpr int detailRole = Qt::UserRole + 3;   // a group's "n tags"
    static constexpr int trailingRole = Qt::UserRole + 4; // a group's language
    static constexpr int technicalRole = Qt::UserRole + 5;

    explicit VideoMetadataRowDelegate(QTreeView& tree);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // Where a tag row's checkbox sits within the row's rectangle.
    QRect checkRect(const QRect& row) const;

protected:
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;

private:
    int textWidth(const QModelIndex& index) const;
    void paintTag(QPainter& painter, const QStyleOptionViewItem& option,
                  const QModelIndex& index) const;
    void paintGroup(QPainter& painter, const QStyleOptionViewItem& option,
                    const QModelIndex& index) const;
    void paintText(QPainter& painter, const QStyleOptionViewItem& option, const QModelIndex& index,
                   RowKind kind) const;

    QTreeView& tree_;
};

} // namespace corvane
