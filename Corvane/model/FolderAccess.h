#pragma once

#include "Corvane/model/ModelServices.h"
#include "CorvaneKit/core/ImportedAsset.h"
#include "CorvaneKit/platform/foundation/Data.h"

#include <filesystem>
#include <optional>
#include <qcoro/qcorotask.h>
#include <string>
#include <vector>

namespace corvane {

class AppModel;

// Folder access for batches: the saved destination opened through its
// bookmark, a grant for every loosely imported item's folder the process
// may not write, the destination chooser, and the grant the model asks
// for after a batch could not create its output folder.
class FolderAccess {
public:
    using Path = std::filesystem::path;

    FolderAccess(AppModel& model, const ModelServices& services);

    // Opens the saved destination into `folder` (left empty when none is
    // saved); false, with the model's error set, when it no longer opens.
    bool openSavedDestination(std::optional<Path>& folder);
    // False (with the error set) when the user declined or chose the wrong
    // folder. The panels are awaited: the caller re-checks its state after.
    QCoro::Task<bool> ensureParentAccess(std::vector<ImportedAsset> items);
    QCoro::Task<bool> ensureVideoParentAccess();
    QCoro::Task<> chooseDestination();
    void resetDestination();
    // Asks for the requested folder; true when it was granted.
    QCoro::Task<bool> grantRequested();

private:
    QCoro::Task<bool> ensureFolderGrants(std::vector<Path> looseSources, bool forExport);
    bool grantFolder(const Path& expected, const Path& chosen, const std::string& failurePrefix);
    void storeRenewedDestinationBookmark(const platform::Data& bookmark);

    AppModel& model_;
    const ModelServices& services_;
};

} // namespace corvane
