#pragma once

#include "Corvane/model/LibraryItemState.h"
#include "Corvane/model/WorkerHost.h"
#include "CorvaneKit/platform/foundation/Uuid.h"

#include <QObject>
#include <QPointer>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

namespace corvane {

// One library of the window: its items in import order, the selection, each
// item's state, each item's edit (an image's crop, a video's trim), and the
// import that adds to it. The model keeps one for images and one for videos.
//
// GUI thread only. Every store is announced through the owner's callbacks
// after it is made: the items and the edits when they differ, the states on
// every store, the selection after every store with whether it changed (so
// the owner can run an effect first), and the import flag when it changes.
template <class Item, class Edit> class MediaLibrary {
public:
    using Uuid = platform::Uuid;
    using Path = std::filesystem::path;
    using IDSet = std::set<Uuid>;
    using ItemStates = std::map<Uuid, LibraryItemState>;
    using Edits = std::map<Uuid, Edit>;
    // Inspects the given files and folders into items; runs on a worker,
    // throws CancellationError when stopped.
    using Inspect = std::function<std::vector<Item>(const std::vector<Path>&, std::stop_token)>;

    struct Announce {
        std::function<void()> items;
        std::function<void(bool changed)> selection;
        std::function<void()> states;
        std::function<void()> edits;
        std::function<void()> importing;
        // An import failed with this text.
        std::function<void(std::string)> importFailure;
    };

    MediaLibrary(QObject* owner, std::shared_ptr<WorkerHost> workers, Inspect inspect,
                 Announce announce);

    const std::vector<Item>& items() const { return items_; }
    void setItems(std::vector<Item> items);
    std::optional<Item> find(const std::optional<Uuid>& id) const;
    // The first selected item in the set's order, else the first item.
    std::optional<Item> firstSelectedOrFirst() const;

    const IDSet& selection() const { return selection_; }
    void setSelection(IDSet ids);
    // A plain click selects only `id`; an extending click toggles it.
    void toggle(const Uuid& id, bool extend);
    void selectAll();

    const ItemStates& states() const { return states_; }
    void setStates(ItemStates states);
    void setState(const Uuid& id, LibraryItemState state);
    // The entry, or ready without one; valid until the next change of states.
    const LibraryItemState& state(const Uuid& id) const;

    const Edits& edits() const { return edits_; }
    void setEdits(Edits edits);
    std::optional<Edit> edit(const Uuid& id) const;
    // Stores the edit, or removes it for none; always announced.
    void putEdit(const Uuid& id, std::optional<Edit> edit);

    bool isImporting() const { return isImporting_; }
    void setImporting(bool value);
    // Starts a background import, superseding a running one. Items already
    // in the library (by standardized path) are skipped.
    void import(const std::vector<Path>& urls);
    void stopImport();

    // Drops the selected items with their states and edits; the selection
    // itself is left for the owner to empty. Returns what was removed.
    IDSet removeSelectedItems();
    // Back to empty: stops the import, drops items, selection, states and
    // edits.
    void clear();

private:
    QCoro::Task<> runImport(Uuid generation, std::vector<Path> urls, TaskStop stop);
    void merge(std::vector<Item> found);

    QPointer<QObject> owner_;
    std::shared_ptr<WorkerHost> workers_;
    Inspect inspect_;
    Announce announce_;

    std::vector<Item> items_;
    IDSet selection_;
    ItemStates states_;
    Edits edits_;
    bool isImporting_ = false;
    TaskStop importTask_;
    // A newer import or a clear makes older imports' results stale.
    Uuid importGeneration_ = Uuid::random();
};

} // namespace corvane
