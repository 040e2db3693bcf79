#include "Corvane/model/FolderAccess.h"

#include "Corvane/model/AppModel.h"
#include "Corvane/model/DebugLog.h"
#include "Corvane/platform/MainThread.h"
#include "CorvaneKit/platform/foundation/FilePath.h"

#include <QPointer>
#include <map>

namespace corvane {

FolderAccess::FolderAccess(AppModel& model, const ModelServices& services)
    : model_(model), services_(services) {}

bool FolderAccess::openSavedDestination(std::optional<Path>& folder) {
    const platform::Data* bookmark = model_.settings().outputRule.bookmarkData();
    if (!bookmark) {
        return true;
    }
    try {
        const platform::Data held = *bookmark;
        folder = model_.permissions()
                     .accessBookmarkedFolder(held,
                                             [this](const platform::Data& renewed) {
                                                 storeRenewedDestinationBookmark(renewed);
                                             })
                     ->url();
        return true;
    } catch (...) {
        logFailureCause("Opening the saved destination", std::current_exception());
        model_.setErrorMessage(
            "The saved destination permission is no longer valid. Choose the folder again.");
        return false;
    }
}

namespace {

template <class Item> std::vector<std::filesystem::path> looseSources(const std::vector<Item>& items) {
    std::vector<std::filesystem::path> loose;
    for (const auto& item : items) {
        if (item.importKind == ImportKind::looseFile) {
            loose.push_back(item.sourceURL);
        }
    }
    return loose;
}

} // namespace

QCoro::Task<bool> FolderAccess::ensureParentAccess(std::vector<ImportedAsset> items) {
    platform::assertMainThread();
    return ensureFolderGrants(looseSources(items), false);
}

QCoro::Task<bool> FolderAccess::ensureVideoParentAccess() {
    platform::assertMainThread();
    return ensureFolderGrants(looseSources(model_.videoAssets()), true);
}

bool FolderAccess::grantFolder(const Path& expected, const Path& chosen,
                               const std::string& failurePrefix) {
    DirectoryPermissionManager& permissions = model_.permissions();
    platform::Data bookmark;
    try {
        bookmark = permissions.createBookmark(chosen);
    } catch (const std::exception& error) {
        model_.setErrorMessage(failurePrefix + error.what());
        return false;
    }
    // Kept under the folder that was asked for, which is where the next
    // batch looks, even when the user reached it through a link.
    permissions.storeFolderBookmark(bookmark, expected);
    permissions.keepOpen(expected, std::make_shared<SecurityScopedAccess>(chosen));
    return true;
}

QCoro::Task<bool> FolderAccess::ensureFolderGrants(std::vector<Path> looseSources, bool forExport) {
    const QPointer<AppModel> model(&model_);
    // One request per parent folder, in path order; the first source of each
    // folder stands for it.
    std::map<std::string, Path> folders;
    for (const Path& source : looseSources) {
        folders.try_emplace(platform::standardizedPath(source).parent_path().string(), source);
    }
    for (const auto& [folderText, firstSource] : folders) {
        const Path folder(folderText);
        if (model_.permissions().accessParentFolder(firstSource) ||
            (services_.canWriteFolder && services_.canWriteFolder(folder))) {
            continue;
        }
        const std::string name = platform::lastPathComponent(folder);
        auto asking = services_.folderPanel->choose(
            QString::fromStdString("Grant PlumoxEdit access to " + name), "Grant Access", folder);
        const auto chosen = co_await asking;
        if (!model) {
            co_return false;
        }
        if (!chosen) {
            model_.setErrorMessage(std::string(forExport ? "Export" : "Conversion") +
                                   " was cancelled because PlumoxEdit needs access to " +
                                   folderText + ".");
            co_return false;
        }
        if (!matchesExpectedFolder(*chosen, folder)) {
            model_.setErrorMessage("Choose the exact parent folder named " + name + ".");
            co_return false;
        }
        if (!grantFolder(folder, *chosen, "Could not retain access to " + folderText + ": ")) {
            co_return false;
        }
    }
    co_return true;
}

void FolderAccess::storeRenewedDestinationBookmark(const platform::Data& bookmark) {
    model_.mutateSettings([&](ConversionSettings& settings) {
        settings.outputRule = OutputRule::customDirectory(bookmark);
    });
}

QCoro::Task<> FolderAccess::chooseDestination() {
    platform::assertMainThread();
    const QPointer<AppModel> model(&model_);
    auto asking =
        services_.folderPanel->choose("Choose conversion destination", "Choose", std::nullopt);
    const auto chosen = co_await asking;
    if (!model || !chosen) {
        co_return;
    }
    platform::Data bookmark;
    try {
        bookmark = model_.permissions().createBookmark(platform::standardizedPath(*chosen));
    } catch (const std::exception& error) {
        logFailureCause("Saving access to a destination", std::current_exception());
        model_.setErrorMessage(std::string("Could not save access to that folder: ") +
                               error.what());
        co_return;
    }
    model_.mutateSettings([&](ConversionSettings& settings) {
        settings.outputRule = OutputRule::customDirectory(std::move(bookmark));
    });
}

void FolderAccess::resetDestination() {
    platform::assertMainThread();
    model_.mutateSettings(
        [](ConversionSettings& settings) { settings.outputRule = OutputRule::sourceDirectory(); });
}

QCoro::Task<bool> FolderAccess::grantRequested() {
    platform::assertMainThread();
    if (!model_.requestedParentAccessURL()) {
        co_return false;
    }
    const QPointer<AppModel> model(&model_);
    const Path requested = *model_.requestedParentAccessURL();
    const std::string name = platform::lastPathComponent(requested);
    auto asking = services_.folderPanel->choose(
        QString::fromStdString("Grant PlumoxEdit access to " + name), "Grant Access", requested);
    const auto chosen = co_await asking;
    if (!model || !chosen) {
        co_return false;
    }
    if (!matchesExpectedFolder(*chosen, requested)) {
        model_.setErrorMessage("Choose the exact parent folder named " + name + ".");
        co_return false;
    }
    if (!grantFolder(requested, *chosen, "Could not retain folder access: ")) {
        co_return false;
    }
    model_.setRequestedParentAccessURL(std::nullopt);
    model_.setErrorMessage(std::nullopt);
    co_return true;
}

} // namespace corvane
