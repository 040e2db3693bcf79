#include "Corvane/shell/LibraryListModel.h"

#include <QHash>
#include <QTextDocument>
#include <algorithm>
#include <functional>

namespace corvane {

LibraryListModel::LibraryListModel(QObject* parent) : QAbstractListModel(parent) {}

int LibraryListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(ids_.size());
}

QVariant LibraryListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) {
        return {};
    }
    switch (role) {
    case Qt::DisplayRole:
        return content(index.row()).name;
    case Qt::ToolTipRole:
        return Qt::convertFromPlainText(content(index.row()).fullPath, Qt::WhiteSpaceNormal);
    case Qt::AccessibleTextRole:
        return content(index.row()).accessibleText;
    default:
        return {};
    }
}

int LibraryListModel::rowOf(const platform::Uuid& id) const {
    const auto found = std::find(ids_.begin(), ids_.end(), id);
    return found == ids_.end() ? -1 : static_cast<int>(found - ids_.begin());
}

void LibraryListModel::syncRows() {
    std::vector<platform::Uuid> next = currentIDs();
    if (next == ids_) {
        return;
    }
    const bool appended =
        next.size() > ids_.size() && std::equal(ids_.begin(), ids_.end(), next.begin());
    if (appended) {
        beginInsertRows({}, static_cast<int>(ids_.size()), static_cast<int>(next.size()) - 1);
        ids_ = std::move(next);
        endInsertRows();
        signatures_ = sizeSignatures();
        return;
    }
    // Only removals: take out each run of removed rows, from the end so the
    // rows before it keep their numbers.
    std::vector<bool> kept(ids_.size(), false);
    std::size_t cursor = 0;
    bool onlyRemovals = next.size() < ids_.size();
    for (const platform::Uuid& id : next) {
        while (cursor < ids_.size() && ids_[cursor] != id) {
            ++cursor;
        }
        if (cursor == ids_.size()) {
            onlyRemovals = false;
            break;
        }
        kept[cursor++] = true;
    }
    if (onlyRemovals) {
        for (int row = static_cast<int>(ids_.size()) - 1; row >= 0;) {
            if (kept[static_cast<std::size_t>(row)]) {
                --row;
                continue;
            }
            const int last = row;
            while (row >= 0 && !kept[static_cast<std::size_t>(row)]) {
                --row;
            }
            beginRemoveRows({}, row + 1, last);
            ids_.erase(ids_.begin() + row + 1, ids_.begin() + last + 1);
            endRemoveRows();
        }
        signatures_ = sizeSignatures();
        return;
    }
    beginResetModel();
    ids_ = std::move(next);
    endResetModel();
    signatures_ = sizeSignatures();
}

void LibraryListModel::contentChanged() {
    if (contentChangePending_) {
        return;
    }
    contentChangePending_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            contentChangePending_ = false;
            applyContentChange();
        },
        Qt::QueuedConnection);
}

void LibraryListModel::applyContentChange() {
    if (ids_.empty()) {
        return;
    }
    std::vector<std::size_t> next = sizeSignatures();
    const bool sizesChanged = next != signatures_;
    signatures_ = std::move(next);
    Q_EMIT dataChanged(index(0), index(rowCount() - 1));
    if (sizesChanged) {
        Q_EMIT tileSizesMayHaveChanged();
    }
}

std::size_t LibraryListModel::sizeSignature(int row) const {
    const TileContent tile = content(row);
    std::size_t signature = qHash(tile.failure) ^ (qHash(tile.warning) << 1);
    for (const AttributeBadge& badge : tile.badges) {
        signature = signature * 31 + qHash(badge.title);
    }
    return signature;
}

std::vector<std::size_t> LibraryListModel::sizeSignatures() const {
    std::vector<std::size_t> signatures;
    signatures.reserve(ids_.size());
    for (int row = 0; row < rowCount(); ++row) {
        signatures.push_back(sizeSignature(row));
    }
    return signatures;
}

} // namespace corvane
