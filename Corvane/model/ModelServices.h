#pragma once

#include "Corvane/model/DirectoryPermissionManager.h"
#include "Corvane/platform/ContinuousClock.h"
#include "Corvane/platform/FolderPanel.h"
#include "Corvane/platform/UserDefaults.h"
#include "CorvaneKit/core/ImportedAsset.h"
#include "CorvaneKit/image/BatchConverter.h"
#include "CorvaneKit/image/FormatCatalog.h"
#include "CorvaneKit/image/ImportDiscovery.h"
#include "CorvaneKit/video/ImportedVideoAsset.h"
#include "CorvaneKit/video/VideoExportJob.h"
#include "CorvaneKit/video/VideoExportResult.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <stop_token>
#include <vector>

namespace corvane {

// Everything the model uses beyond its own state: the engines, the format
// catalog, the folder panel, bookmarks, the stores and the clock. The
// production set wires the real ones; tests put fakes in their place.
//
// The engine functions run on worker threads, possibly several at once and
// possibly after the model is gone (a worker that outlives the bounded wait
// at shutdown): they must be thread-safe and own what they use. They may
// throw; platform::CancellationError means the token was stopped.
struct ModelServices {
    using Path = std::filesystem::path;
    using Discover =
        std::function<std::vector<DiscoveredInput>(const std::vector<Path>&, std::stop_token)>;
    using MakeAssets = std::function<std::vector<ImportedAsset>(const std::vector<DiscoveredInput>&,
                                                                std::stop_token)>;
    using ImportVideos = std::function<std::vector<ImportedVideoAsset>(
        const std::vector<DiscoveredInput>&, std::stop_token)>;
    // Receives the share of one export written so far (0 to 1), from the
    // export's own threads, as often as the exporter likes: it must be cheap.
    using ExportProgress = std::function<void(double fraction)>;
    // Writes one job into the given file, which it must not replace; the
    // caller commits or removes the file afterwards.
    using ExportVideo = std::function<VideoExportResult(const VideoExportJob&, const Path&,
                                                        const ExportProgress&, std::stop_token)>;

    // Output formats and readable types, built once.
    std::shared_ptr<const FormatCatalog> catalog;
    // Runs image batches.
    std::shared_ptr<const BatchConverter> converter;
    // The backend for live previews (kept apart from the batch's); throws
    // CorvaneError::unsupportedOutput. The backend must outlive every call.
    BatchConverter::BackendLookup previewBackend;

    Discover discover;
    MakeAssets makeAssets;
    // By name only: "mkv" in any case, or a type that is a movie or video.
    std::function<bool(const Path&)> isSupportedVideo;
    // Inspects video files; empty when no video engine is wired (video
    // imports then add nothing).
    ImportVideos importVideos;
    // Writes one video export into the given file.
    ExportVideo exportVideo;
    // How many nice values below the rest of the program the real exporter
    // runs, with every encoder and decoder thread it starts: an export keeps
    // every core busy for minutes, and this way thumbnails, the live preview
    // and playback get the processors first whenever they need them. Image
    // work keeps the program's priority: libvips serves every caller from one
    // set of threads, which keep the priority of the thread that started
    // them, so a lowered batch would lower the live preview after it too.
    static constexpr int exportNicenessStep = 10;

    // The modal folder panel.
    std::shared_ptr<platform::FolderPanel> folderPanel;
    DirectoryPermissionManager::CreateBookmark createBookmark;
    DirectoryPermissionManager::ResolveBookmark resolveBookmark;
    // Whether this process may create files in a folder. A folder it may
    // write counts as granted, so a grant panel appears only where writing
    // is really impossible. GUI thread (a stat-like check).
    std::function<bool(const Path&)> canWriteFolder;

    // Where both settings are kept.
    std::shared_ptr<platform::UserDefaults> defaults;
    // Where folder grants are kept: always the standard store in the
    // application.
    std::shared_ptr<platform::UserDefaults> permissionDefaults;

    // Removes a file, or a folder with everything in it, ignoring failures.
    // Runs on workers; empty means the file system's own removal.
    std::function<void(const Path&)> removeItem;

    // How long quitting waits, at most, for background work to notice its
    // stop and for the removal of what it leaves.
    std::chrono::milliseconds quitWait{10000};

    // The continuous clock's current instant (batch timings).
    std::function<platform::ContinuousClock::time_point()> now;
    // The folder the live preview renders into; wiped at start-up and at
    // the end. Must lie in a folder only this user can enter.
    Path previewFolder;

    // removeItem, or the file system's own removal when it is empty.
    std::function<void(const Path&)> remover() const;

    // The real engines, catalog (WebP included), folder dialog, bookmarks,
    // clock and private preview folder, with the settings in `defaults` and
    // the grants in the standard store.
    static ModelServices production(std::shared_ptr<platform::UserDefaults> defaults);
};

} // namespace corvane
