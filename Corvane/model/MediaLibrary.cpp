/*
 * Keeps one library of imported items, instantiated for images with crop regions and for videos
 * with trim ranges: the items, the selection, per-item states and edits, each changed on the GUI
 * thread and announced through the Announce callbacks. import inspects files on a worker and merge
 * appends only files not yet present; a generation id lets clear or a newer import discard an
 * older import's result. Items, edits and the importing flag are announced only on change, while
 * states are announced on every store and selection on every set or toggle.
 */
#include "Corvane/model/MediaLibrary.h"

#include "Corvane/platform/MainThread.h"
#include "CorvaneKit/core/ImportedAsset.h"
#include "CorvaneKit/image/CropRegion.h"
#include "CorvaneKit/platform/foundation/FilePath.h"
#include "CorvaneKit/video/ImportedVideoAsset.h"
#include "CorvaneKit/video/VideoTrimRange.h"

#include <algorithm>
#include <iterator>
#include <memory>
#include <qcoro/qcorofuture.h>
#include <unordered_set>
#include <utility>

namespace corvane {

namespace {

// The items of `found` whose file is not in `library` yet, nor earlier in
// `found`, compared by standardized path.
template <class Item>
std::vector<Item> newItems(const std::vector<Item>& library, std::vector<Item> found) {
    // Library [a.png] and found [a.png, b.png, b.png] give [b.png]: insert reports false for a.png
    // and for the second b.png, and those are erased.
    std::unordered_set<std::string> seen;
    seen.reserve(library.size() + found.size());
    for (const Item& item : library) {
        seen.insert(platform::standardizedPath(item.sourceURL).string());
    }
    std::erase_if(found, [&](const Item& item) {
        return !seen.insert(platform::standardizedPath(item.sourceURL).string()).second;
    });
    return found;
}

} // namespace

template <class Item, class Edit>
MediaLibrary<Item, Edit>::MediaLibrary(QObject* owner, std::shared_ptr<WorkerHost> workers,
                                       Inspect inspect, Announce announce)
    : owner_(owner), workers_(std::move(workers)), inspect_(std::move(inspect)),
      announce_(std::move(announce)) {}

template <class Item, class Edit> void MediaLibrary<Item, Edit>::setItems(std::vector<Item> items) {
    platform::assertMainThread();
    // Equal lists are not stored or announced.
    if (items_ == items) {
        return;
    }
    items_ = std::move(items);
    announce_.items();
}

template <class Item, class Edit>
std::optional<Item> MediaLibrary<Item, Edit>::find(const std::optional<Uuid>& id) const {
    if (!id) {
        return std::nullopt;
    }
    const auto found =
        std::find_if(items_.begin(), items_.end(), [&](const Item& item) { return item.id == *id; });
    if (found == items_.end()) {
        return std::nullopt;
    }
    return *found;
}

template <class Item, class Edit>
std::optional<Item> MediaLibrary<Item, Edit>::firstSelectedOrFirst() const {
    if (!selection_.empty()) {
        // The first id the set yields; when it no longer names an item, the first item is used
        // instead.
        if (auto selected = find(*selection_.begin())) {
            return selected;
        }
    }
    if (items_.empty()) {
        return std::nullopt;
    }
    return items_.front();
}

template <class Item, class Edit> void MediaLibrary<Item, Edit>::setSelection(IDSet ids) {
    platform::assertMainThread();
    const bool changed = selection_ != ids;
    if (changed) {
        selection_ = std::move(ids);
    }
    // Announced even when unchanged; the flag tells listeners whether the set differs.
    announce_.selection(changed);
}

template <class Item, class Edit>
void MediaLibrary<Item, Edit>::toggle(const Uuid& id, bool extend) {
    platform::assertMainThread();
    if (!extend) {
        setSelection({id});
        return;
    }
    // erase returns 0 when the id was absent, so extend toggles membership; toggling the last
    // selected id off leaves the selection empty.
    if (selection_.erase(id) == 0) {
        selection_.insert(id);
    }
    announce_.selection(true);
}

template <class Item, class Edit> void MediaLibrary<Item, Edit>::selectAll() {
    IDSet all;
    for (const Item& item : items_) {
        all.insert(item.id);
    }
    setSelection(std::move(all));
}

template <class Item, class Edit> void MediaLibrary<Item, Edit>::setStates(ItemStates states) {
    platform::assertMainThread();
    states_ = std::move(states);
    announce_.states();
}

template <class Item, class Edit>
void MediaLibrary<Item, Edit>::setState(const Uuid& id, LibraryItemState state) {
    platform::assertMainThread();
    // No equality check: LibraryItemState has no ==, so every store is announced.
    states_[id] = std::move(state);
    announce_.states();
}

template <class Item, class Edit>
const LibraryItemState& MediaLibrary<Item, Edit>::state(const Uuid& id) const {
    // One shared Ready state is returned by reference for any id without an entry.
    static const LibraryItemState ready = LibraryItemState::ready();
    const auto entry = states_.find(id);
    return entry == states_.end() ? ready : entry->second;
}

template <class Item, class Edit> void MediaLibrary<Item, Edit>::setEdits(Edits edits) {
    platform::assertMainThread();
    if (edits_ == edits) {
        return;
    }
    edits_ = std::move(edits);
    announce_.edits();
}

template <class Item, class Edit>
std::optional<Edit> MediaLibrary<Item, Edit>::edit(const Uuid& id) const {
    const auto entry = edits_.find(id);
    if (entry == edits_.end()) {
        return std::nullopt;
    }
    return entry->second;
}

template <class Item, class Edit>
void MediaLibrary<Item, Edit>::putEdit(const Uuid& id, std::optional<Edit> edit) {
    platform::assertMainThread();
    // A nullopt edit removes the entry; a value replaces any existing one.
    if (edit) {
        edits_.insert_or_assign(id, std::move(*edit));
    } else {
        edits_.erase(id);
    }
    announce_.edits();
}

template <class Item, class Edit> void MediaLibrary<Item, Edit>::setImporting(bool value) {
    platform::assertMainThread();
    if (isImporting_ == value) {
        return;
    }
    isImporting_ = value;
    announce_.importing();
}

template <class Item, class Edit>
void MediaLibrary<Item, Edit>::import(const std::vector<Path>& urls) {
    platform::assertMainThread();
    // The previous import is asked to stop, and the new generation below makes its result ignored
    // even if it finishes anyway.
    stopImport();
    importGeneration_ = Uuid::random();
    setImporting(true);
    importTask_ = std::make_shared<std::stop_source>();
    runImport(importGeneration_, urls, importTask_);
}

template <class Item, class Edit> void MediaLibrary<Item, Edit>::stopImport() {
    if (importTask_) {
        importTask_->request_stop();
    }
}

template <class Item, class Edit>
QCoro::Task<> MediaLibrary<Item, Edit>::runImport(Uuid generation, std::vector<Path> urls,
                                                  TaskStop stop) {
    const QPointer<QObject> owner = owner_; // the library dies with its owner
    // The items come back behind one pointer: copying each (with its
    // thumbnail) out of the future would hold the GUI thread.
    using Found = std::shared_ptr<std::vector<Item>>;
    auto work = [urls = std::move(urls), inspect = inspect_, token = stop->get_token()] {
        return std::make_shared<std::vector<Item>>(inspect(urls, token));
    };
    const auto importing = workers_->run(WorkerLane::longJobs, std::move(work));
    Outcome<Found> outcome = co_await importing;
    if (!owner) {
        co_return;
    }
    // A result is used only when no newer import or clear has changed the generation and no stop
    // was requested.
    const bool current = generation == importGeneration_ && !stop->stop_requested();
    if (auto* found = std::get_if<Found>(&outcome); found != nullptr && current) {
        merge(std::move(**found));
    } else if (auto* error = std::get_if<std::exception_ptr>(&outcome);
               error != nullptr && current && !isCancellation(*error)) {
        announce_.importFailure(failureText(*error, "An import"));
    }
    // Only the newest import clears the flag; an older one finishing late leaves the running
    // import's flag set.
    if (generation == importGeneration_) {
        setImporting(false);
    }
}

template <class Item, class Edit> void MediaLibrary<Item, Edit>::merge(std::vector<Item> found) {
    std::vector<Item> added = newItems(items_, std::move(found));
    const std::size_t first = items_.size();
    items_.insert(items_.end(), std::make_move_iterator(added.begin()),
                  std::make_move_iterator(added.end()));
    announce_.items(); // announced even when nothing is new
    // Each new item is set Ready one at a time, so states are announced once per added item.
    for (std::size_t index = first; index < items_.size(); ++index) {
        setState(items_[index].id, LibraryItemState::ready());
    }
    // The first item is selected only when nothing is selected yet.
    if (selection_.empty() && !items_.empty()) {
        setSelection({items_.front().id});
    }
}

template <class Item, class Edit>
typename MediaLibrary<Item, Edit>::IDSet MediaLibrary<Item, Edit>::removeSelectedItems() {
    platform::assertMainThread();
    const IDSet removed = selection_;
    auto remaining = items_;
    std::erase_if(remaining, [&](const Item& item) { return removed.count(item.id) != 0; });
    setItems(std::move(remaining));
    // States and edits are announced once for each removed id that had an entry.
    for (const Uuid& id : removed) {
        if (states_.erase(id) != 0) {
            announce_.states();
        }
        if (edits_.erase(id) != 0) {
            announce_.edits();
        }
    }
    return removed;
}

template <class Item, class Edit> void MediaLibrary<Item, Edit>::clear() {
    platform::assertMainThread();
    stopImport();
    // A new generation makes any late result of the stopped import ignored.
    importGeneration_ = Uuid::random();
    setItems({});
    setSelection({});
    setStates({});
    setEdits({});
    setImporting(false);
}

template class MediaLibrary<ImportedAsset, CropRegion>;
template class MediaLibrary<ImportedVideoAsset, VideoTrimRange>;

} // namespace corvane
