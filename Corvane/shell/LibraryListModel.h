#pragma once

#include "Corvane/shell/TileContent.h"
#include "CorvaneKit/platform/foundation/Uuid.h"

#include <QAbstractListModel>
#include <vector>

namespace corvane {

// One library of the application model as a list for the grid: one row per
// item in library order. Appends and removals become row insertions and
// removals (the scroll position holds); other changes repaint, and relayout
// only when a tile's height may change. GUI thread only.
class LibraryListModel : public QAbstractListModel {
    Q_OBJECT
public:
    explicit LibraryListModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    // Display: the name; tooltip: the full path as escaped rich text (so a
    // name holding markup shows as written); accessible text: the tile's
    // spoken label.
    QVariant data(const QModelIndex& index, int role) const override;

    // What the tile of `row` shows; `row` must be valid.
    virtual TileContent content(int row) const = 0;
    // Whether the item of `row` is selected in the application model.
    virtual bool isSelectedRow(int row) const = 0;
    const platform::Uuid& idAt(int row) const { return ids_.at(static_cast<std::size_t>(row)); }
    // The row of `id`, or -1.
    int rowOf(const platform::Uuid& id) const;

Q_SIGNALS:
    // Some tile may have changed its height: the view relays out.
    void tileSizesMayHaveChanged();
    // The selection changed: the view mirrors it for accessibility.
    void selectionChanged();

protected:
    // The library's identifiers, in order.
    virtual std::vector<platform::Uuid> currentIDs() const = 0;

    // Brings the rows in line with the library.
    void syncRows();
    // Repaints every tile; relayout when a tile's height may have changed.
    // Coalesced: the work runs once, when control returns to the event loop,
    // however many changes arrived before (an import of thousands announces
    // each new item's state on its own).
    void contentChanged();

    // What the height of the tile of `row` depends on besides its width (its
    // badges and message), as a hash. Cheap overrides keep large libraries
    // quick; the default works it out from content().
    virtual std::size_t sizeSignature(int row) const;

private:
    std::vector<std::size_t> sizeSignatures() const;
    void applyContentChange();

    std::vector<platform::Uuid> ids_;
    std::vector<std::size_t> signatures_;
    bool contentChangePending_ = false;
};

} // namespace corvane
