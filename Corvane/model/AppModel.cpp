/*
 * Owns the image and video libraries and the helpers for folder access, live preview, image
 * conversion and video export, all sharing one WorkerHost, and forwards the interface's calls to
 * them. Construction builds the parts in dependency order, loads saved settings and replaces an
 * output format the catalog does not know. Destruction stops every kind of work, waits within a
 * quit bound, removes leftovers and syncs the defaults. Most methods choose the image or video
 * side by mediaSection_ and delegate. The library announcement callbacks turn library changes into
 * this object's change signals. Methods that change state assert the main thread.
 */
#include "Corvane/model/AppModel.h"

#include "Corvane/model/FolderAccess.h"
#include "Corvane/model/ImageConversionBatch.h"
#include "Corvane/model/LivePreview.h"
#include "Corvane/model/VideoExportBatch.h"
#include "Corvane/model/VideoExportControls.h"
#include "Corvane/model/WorkerHost.h"
#include "Corvane/platform/MainThread.h"
#include "CorvaneKit/platform/foundation/FilePath.h"
#include "CorvaneKit/platform/foundation/Text.h"

#include <QPointer>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

namespace corvane {

namespace {

// The share of the quit wait kept for removing what stopped work left.
constexpr int cleanupShare = 5;

} // namespace

// ---- Construction ----------------------------------------------------------

AppModel::AppModel(std::shared_ptr<platform::UserDefaults> defaults, QObject* parent)
    : AppModel(ModelServices::production(std::move(defaults)), parent) {}

// workers_ exists before construct() runs, because the preview, libraries and batches all receive
// it.
AppModel::AppModel(ModelServices services, QObject* parent)
    : QObject(parent), services_(std::move(services)),
      workers_(std::make_shared<WorkerHost>(this)) {
    construct();
}

void AppModel::construct() {
    // The order matters: folders_ must exist before conversion_ and videoExport_, which take it by
    // reference, and videoExport_ before videoControls_.
    permissions_ = std::make_unique<DirectoryPermissionManager>(
        services_.permissionDefaults, services_.createBookmark, services_.resolveBookmark);
    images_ = makeImageLibrary();
    videos_ = makeVideoLibrary();
    folders_ = std::make_unique<FolderAccess>(*this, services_);
    preview_ = std::make_unique<LivePreview>(*this, services_, workers_);
    conversion_ = std::make_unique<ImageConversionBatch>(*this, services_, workers_, *folders_);
    videoExport_ = std::make_unique<VideoExportBatch>(*this, services_, workers_, *folders_);
    videoControls_ = std::make_unique<VideoExportControls>(*this, *videoExport_);
    settingsStore_ = std::make_unique<SettingsStore>(services_.defaults);
    settings_ = settingsStore_->loadImageSettings();
    videoExportSettings_ = settingsStore_->loadVideoSettings();
    // The preview folder is removed at start as well as at quit.
    removePreviewFolder();
    // When the catalog does not know the saved format, the setting falls back to "public.png".
    if (!services_.catalog->format(settings_.outputFormatID)) {
        mutateSettings(
            [](ConversionSettings& settings) { settings.outputFormatID = "public.png"; });
    }
}

std::unique_ptr<AppModel::ImageLibrary> AppModel::makeImageLibrary() {
    // The inspect function captures copies of the service functions, not this, so it needs nothing
    // from the model while it runs.
    auto inspect = [discover = services_.discover, makeAssets = services_.makeAssets](
                       const std::vector<Path>& urls, std::stop_token stop) {
        return makeAssets(discover(urls, stop), stop);
    };
    ImageLibrary::Announce announce;
    announce.items = [this] { Q_EMIT assetsChanged(); };
    // Every store of the image selection refreshes the preview first.
    announce.selection = [this](bool changed) {
        refreshPreview();
        // The preview is refreshed on every store, but selectedIDsChanged is emitted only when the
        // selection actually differs.
        if (changed) {
            Q_EMIT selectedIDsChanged();
        }
    };
    announce.states = [this] { Q_EMIT itemStatesChanged(); };
    announce.edits = [this] { Q_EMIT cropRegionsChanged(); };
    announce.importing = [this] { Q_EMIT isImportingChanged(); };
    announce.importFailure = [this](std::string text) { setErrorMessage(std::move(text)); };
    return std::make_unique<ImageLibrary>(this, workers_, std::move(inspect), std::move(announce));
}

std::unique_ptr<AppModel::VideoLibrary> AppModel::makeVideoLibrary() {
    auto inspect = [discover = services_.discover, importVideos = services_.importVideos](
                       const std::vector<Path>& urls, std::stop_token stop) {
        const auto inputs = discover(urls, stop);
        // Without an importVideos service, discovery still runs and the import yields no videos.
        if (!importVideos) {
            return std::vector<ImportedVideoAsset>{};
        }
        return importVideos(inputs, stop);
    };
    VideoLibrary::Announce announce;
    announce.items = [this] { Q_EMIT videoAssetsChanged(); };
    announce.selection = [this](bool changed) {
        if (changed) {
            Q_EMIT selectedVideoIDsChanged();
        }
    };
    announce.states = [this] { Q_EMIT videoItemStatesChanged(); };
    announce.edits = [this] { Q_EMIT videoTrimRangesChanged(); };
    announce.importing = [this] { Q_EMIT isImportingVideosChanged(); };
    announce.importFailure = [this](std::string text) { setErrorMessage(std::move(text)); };
    return std::make_unique<VideoLibrary>(this, workers_, std::move(inspect), std::move(announce));
}

AppModel::~AppModel() {
    using std::chrono::milliseconds;
    // The quit wait is split so a fifth is kept for cleanup. With a 5000 ms quitWait the first
    // wait is at most 4000 ms, and the second gets what is left until the deadline but never less
    // than 1000 ms.
    const milliseconds cleanupWait = services_.quitWait / cleanupShare;
    const auto deadline = std::chrono::steady_clock::now() + services_.quitWait;
    // Every kind of work is told to stop before the first wait, so the wait covers work that is
    // winding down rather than work that keeps going.
    workers_->close();
    images_->stopImport();
    videos_->stopImport();
    preview_->stop();
    conversion_->cancel();
    videoExport_->cancel();
    workers_->waitForIdle(services_.quitWait - cleanupWait);
    // An export still running past the wait can no longer commit (its stop
    // was requested); its worker removes the file when it ends, but the
    // process may end first. Both removals run on workers; quitting waits
    // for them within what is left of its bound.
    videoExport_->removeLeftoverTemporary();
    removePreviewFolder();
    workers_->waitForIdle(std::max(
        std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now()),
        cleanupWait));
    // The permission defaults are synced separately only when they are a different object from the
    // main defaults, so one store is not synced twice.
    services_.defaults->sync();
    if (services_.permissionDefaults != services_.defaults) {
        services_.permissionDefaults->sync();
    }
}

// ---- Derived questions -----------------------------------------------------

std::optional<ImportedAsset> AppModel::selectedAsset() const {
    return images_->firstSelectedOrFirst();
}

std::optional<ImportedAsset> AppModel::editingAsset() const {
    return images_->find(editingAssetID_);
}

std::optional<ImportedVideoAsset> AppModel::editingVideo() const {
    return videos_->find(editingVideoID_);
}

std::optional<ImportedVideoAsset> AppModel::previewingVideo() const {
    return videos_->find(previewingVideoID_);
}

// An editing video counts only while the video section is shown.
bool AppModel::isEditingVideo() const {
    return mediaSection_ == MediaSection::videos && editingVideoID_.has_value();
}

bool AppModel::isCurrentSectionEmpty() const {
    return mediaSection_ == MediaSection::videos ? videoAssets().empty() : assets().empty();
}

std::int64_t AppModel::currentSelectionCount() const {
    const IDSet& selection =
        mediaSection_ == MediaSection::videos ? selectedVideoIDs() : selectedIDs();
    return static_cast<std::int64_t>(selection.size());
}

bool AppModel::isImportingCurrentSection() const {
    return mediaSection_ == MediaSection::videos ? isImportingVideos() : isImporting();
}

bool AppModel::isBusy() const {
    return mediaSection_ == MediaSection::videos ? isExportingVideos_ : isConverting_;
}

const BatchProgress& AppModel::currentProgress() const {
    return mediaSection_ == MediaSection::videos ? videoProgress_ : progress_;
}

double AppModel::currentJobProgress() const {
    // Image conversion has no per-job progress, so the image side always reports 0.
    return mediaSection_ == MediaSection::videos ? videoJobProgress_ : 0;
}

const BatchTiming& AppModel::currentBatchTiming() const {
    return mediaSection_ == MediaSection::videos ? videoBatchTiming_ : imageBatchTiming_;
}

platform::ContinuousClock::time_point AppModel::now() const {
    // services_.now replaces the clock when set; otherwise the platform's continuous clock is
    // used.
    return services_.now ? services_.now() : platform::ContinuousClock::now();
}

const FormatCatalog& AppModel::catalog() const {
    return *services_.catalog;
}

DirectoryPermissionManager& AppModel::permissions() {
    return *permissions_;
}

const SettingsStore& AppModel::settingsStore() const {
    return *settingsStore_;
}

// ---- Live preview ----------------------------------------------------------

void AppModel::refreshPreview() {
    preview_->refresh();
}

void AppModel::discardPreviousPreview() {
    preview_->discardPrevious();
}

void AppModel::removePreviewFolder() {
    preview_->removeFolder();
}

// ---- Selection and editing -------------------------------------------------

void AppModel::toggleSelection(const Uuid& id, bool extend) {
    images_->toggle(id, extend);
}

void AppModel::toggleVideoSelection(const Uuid& id, bool extend) {
    videos_->toggle(id, extend);
}

void AppModel::selectAll() {
    platform::assertMainThread();
    if (mediaSection_ == MediaSection::videos) {
        videos_->selectAll();
    } else {
        images_->selectAll();
    }
}

void AppModel::selectAllImages() {
    platform::assertMainThread();
    images_->selectAll();
}

void AppModel::releaseImportScopesWhenEmpty() {
    // Import scopes are released only when both libraries are empty, since the scopes are retained
    // for imports of either kind.
    if (assets().empty() && videoAssets().empty()) {
        permissions_->releaseImportScopes();
    }
}

void AppModel::removeSelected() {
    platform::assertMainThread();
    if (mediaSection_ != MediaSection::videos) {
        removeSelectedImages();
        return;
    }
    // Nothing is removed while a video export runs.
    if (videoExport_->isRunning()) {
        return;
    }
    // The removed IDs decide whether the open editor or preview must close, because their video is
    // gone.
    const IDSet removed = videos_->removeSelectedItems();
    if (editingVideoID_ && removed.count(*editingVideoID_) != 0) {
        setEditingVideoID(std::nullopt);
    }
    if (previewingVideoID_ && removed.count(*previewingVideoID_) != 0) {
        setPreviewingVideoID(std::nullopt);
    }
    videos_->setSelection({});
    releaseImportScopesWhenEmpty();
}

void AppModel::removeSelectedImages() {
    platform::assertMainThread();
    // Nothing is removed while a conversion runs.
    if (conversion_->isRunning()) {
        return;
    }
    const IDSet removed = images_->removeSelectedItems();
    if (editingAssetID_ && removed.count(*editingAssetID_) != 0) {
        setEditingAssetID(std::nullopt);
    }
    images_->setSelection({});
    releaseImportScopesWhenEmpty();
}

void AppModel::clearLibrary() {
    platform::assertMainThread();
    if (mediaSection_ != MediaSection::videos) {
        clearImages();
        return;
    }
    if (videoExport_->isRunning()) {
        return;
    }
    // Timing, items and progress are reset together, and the editor and preview are closed, since
    // their videos no longer exist.
    setVideoBatchTiming({});
    videos_->clear();
    setVideoProgress({});
    setEditingVideoID(std::nullopt);
    setPreviewingVideoID(std::nullopt);
    releaseImportScopesWhenEmpty();
}

void AppModel::clearImages() {
    platform::assertMainThread();
    if (conversion_->isRunning()) {
        return;
    }
    setImageBatchTiming({});
    // The live preview is stopped and its previous result discarded before the items go, then
    // every image-side result, state and request is reset.
    preview_->stop();
    preview_->discardPrevious();
    images_->clear();
    setResults({});
    setProgress({});
    setPreviewState(PreviewState::unavailable());
    setIsComparisonPresented(false);
    setEditingAssetID(std::nullopt);
    setShouldConfirmFirstFrameExport(false);
    setRequestedParentAccessURL(std::nullopt);
    releaseImportScopesWhenEmpty();
}

const LibraryItemState& AppModel::itemState(const Uuid& id) const {
    return images_->state(id);
}

const LibraryItemState& AppModel::videoItemState(const Uuid& id) const {
    return videos_->state(id);
}

VideoTrimRange AppModel::trimRange(const ImportedVideoAsset& video) const {
    if (auto trim = videos_->edit(video.id)) {
        return *trim;
    }
    const double duration = video.descriptor.durationSeconds();
    // Without a stored edit the range is the whole source. A negative or NaN duration gives {0,
    // 0}.
    return {0, duration >= 0 ? duration : 0}; // NaN fails the test too
}

void AppModel::setTrimRange(const Uuid& id, double startSeconds, double endSeconds) {
    platform::assertMainThread();
    const auto video = videos_->find(id);
    if (!video) {
        return;
    }
    const double duration = video->descriptor.durationSeconds();
    // A range that starts within tolerance of 0 and ends within tolerance of the duration is
    // stored as no edit. For a 12 s video, 0 to 12 is kept as the whole source rather than as a
    // trim.
    const bool whole = startSeconds <= VideoTrimRange::wholeSourceTolerance &&
                       std::abs(endSeconds - duration) <= VideoTrimRange::wholeSourceTolerance;
    videos_->putEdit(id, whole ? std::nullopt
                               : std::optional(VideoTrimRange{startSeconds, endSeconds}));
    // Any change of trim resets the item's state to ready.
    setVideoItemState(id, LibraryItemState::ready());
}

CropRegion AppModel::cropRegion(const Uuid& id) const {
    return images_->edit(id).value_or(CropRegion::full());
}

void AppModel::setCropRegion(const Uuid& id, const CropRegion& region) {
    platform::assertMainThread();
    constexpr double tolerance = 1e-4;
    // A crop within 1e-4 of the full frame on every side is stored as no edit: x 0.00005, y 0,
    // width 0.99995, height 1 counts as whole.
    const bool whole = std::abs(region.x()) < tolerance && std::abs(region.y()) < tolerance &&
                       std::abs(region.width() - 1) < tolerance &&
                       std::abs(region.height() - 1) < tolerance;
    images_->putEdit(id, whole ? std::nullopt : std::optional(region));
    refreshPreview();
}

void AppModel::showComparison() {
    platform::assertMainThread();
    // The comparison opens only when a preview is ready.
    if (previewState_.is<PreviewState::Ready>()) {
        setIsComparisonPresented(true);
    }
}

void AppModel::editSelectedImage() {
    platform::assertMainThread();
    // Editing needs exactly one selected image; with several selected nothing opens.
    if (selectedIDs().size() != 1) {
        return;
    }
    if (const auto asset = selectedAsset()) {
        setEditingAssetID(asset->id);
    }
}

std::optional<ImportedVideoAsset> AppModel::selectedVideo() const {
    return videos_->firstSelectedOrFirst();
}

// The member-function pointer lets editing and previewing share the single-selection check.
void AppModel::openSelectedVideo(void (AppModel::*setter)(std::optional<Uuid>)) {
    if (selectedVideoIDs().size() != 1) {
        return;
    }
    if (const auto video = selectedVideo()) {
        (this->*setter)(video->id);
    }
}

void AppModel::editSelectedVideo() {
    platform::assertMainThread();
    openSelectedVideo(&AppModel::setEditingVideoID);
}

void AppModel::previewSelectedVideo() {
    platform::assertMainThread();
    openSelectedVideo(&AppModel::setPreviewingVideoID);
}

// ---- Import ----------------------------------------------------------------

namespace {

// A dropped link counts as a file, as the folder walk never follows links
// below a chosen folder either; an item that cannot be examined is a file.
bool isFolder(const std::filesystem::path& url) {
    std::error_code error;
    // The error_code overload does not throw; a failed status is not a directory, so the item
    // counts as a file.
    return std::filesystem::is_directory(std::filesystem::symlink_status(url, error));
}

} // namespace

void AppModel::addURLs(const std::vector<Path>& urls) {
    platform::assertMainThread();
    std::vector<Path> folders;
    std::vector<Path> videoFiles;
    std::vector<Path> imageFiles;
    for (const Path& url : urls) {
        if (isFolder(url)) {
            folders.push_back(url);
        } else if (services_.isSupportedVideo && services_.isSupportedVideo(url)) {
            videoFiles.push_back(url);
        } else {
            imageFiles.push_back(url);
        }
    }
    // The section switches only when no folders are dropped and the files are all of one kind.
    // Dropping only a.mp4 in the image section switches to videos; dropping a.mp4 with b.png
    // switches nothing.
    if (folders.empty() && (videoFiles.empty() != imageFiles.empty())) {
        setMediaSection(videoFiles.empty() ? MediaSection::images : MediaSection::videos);
    }
    std::vector<Path> videoList;
    std::vector<Path> imageList;
    // Folders go to the list of the section that is current after any switch, ahead of that kind's
    // files. Videos are imported before images.
    auto& folderTarget = mediaSection_ == MediaSection::videos ? videoList : imageList;
    folderTarget = folders;
    videoList.insert(videoList.end(), videoFiles.begin(), videoFiles.end());
    imageList.insert(imageList.end(), imageFiles.begin(), imageFiles.end());
    importVideos(videoList);
    importImages(imageList);
}

void AppModel::importImages(const std::vector<Path>& urls) {
    platform::assertMainThread();
    // An empty list returns before any import scope is retained.
    if (urls.empty()) {
        return;
    }
    permissions_->retainImportScopes(urls);
    images_->import(urls);
}

void AppModel::importVideos(const std::vector<Path>& urls) {
    platform::assertMainThread();
    if (urls.empty()) {
        return;
    }
    permissions_->retainImportScopes(urls);
    videos_->import(urls);
}

void AppModel::chooseImportFolder() {
    platform::assertMainThread();
    importChosenFolder();
}

QCoro::Task<> AppModel::importChosenFolder() {
    // The model may be destroyed while the folder panel is open, so self is checked after the
    // await before the folder is added.
    const QPointer<AppModel> self(this);
    auto asking = services_.folderPanel->choose("Import a folder", "Choose", std::nullopt);
    const auto folder = co_await asking;
    if (self && folder) {
        addURLs({*folder});
    }
}

// ---- Image conversion ------------------------------------------------------

void AppModel::startConversion(bool confirmed) {
    conversion_->start(confirmed);
}

void AppModel::cancelBatch() {
    platform::assertMainThread();
    if (mediaSection_ == MediaSection::videos) {
        videoExport_->cancel();
    } else {
        conversion_->cancel();
    }
}

std::optional<std::string> AppModel::exportFileName(const std::string& name, std::int64_t index,
                                                    std::int64_t count) {
    // Surrounding whitespace is trimmed; an empty name gives no file name.
    std::string trimmed = platform::trimmingWhitespaceAndNewlines(name);
    if (trimmed.empty()) {
        return std::nullopt;
    }
    if (count < 2) {
        return trimmed;
    }
    // With two or more files the 1-based index is appended: "clip" at index 0 of 3 becomes
    // "clip-1".
    return trimmed + "-" + std::to_string(index + 1);
}

std::int64_t AppModel::multiFrameAssetCount() const {
    return conversion_->multiFrameAssetCount();
}

std::vector<std::string> AppModel::conversionWarnings() const {
    return conversion_->warnings();
}

// ---- Video export and its settings -----------------------------------------

void AppModel::exportVideos() {
    videoExport_->start();
}

void AppModel::setVideoExportMode(VideoExportMode mode) {
    videoControls_->setMode(mode);
}

void AppModel::setVideoResolution(VideoExportResolution resolution) {
    videoControls_->setResolution(resolution);
}

void AppModel::setVideoBitrate(std::optional<std::int64_t> bitsPerSecond) {
    videoControls_->setBitrate(bitsPerSecond);
}

void AppModel::setVideoOutputContainer(VideoOutputContainer container) {
    videoControls_->setOutputContainer(container);
}

void AppModel::setMetadataKeyIncluded(const std::string& key, bool included) {
    videoControls_->setMetadataKeyIncluded(key, included);
}

void AppModel::setTrackIncluded(const std::string& key, bool included) {
    videoControls_->setTrackIncluded(key, included);
}

void AppModel::setPreserveSubtitles(bool preserve) {
    videoControls_->setPreserveSubtitles(preserve);
}

// ---- Folder access ---------------------------------------------------------

bool AppModel::openSavedDestination(std::optional<Path>& folder) {
    return folders_->openSavedDestination(folder);
}

QCoro::Task<bool> AppModel::ensureParentAccess(std::vector<ImportedAsset> items) {
    return folders_->ensureParentAccess(std::move(items));
}

QCoro::Task<bool> AppModel::ensureVideoParentAccess() {
    return folders_->ensureVideoParentAccess();
}

void AppModel::chooseDestination() {
    folders_->chooseDestination();
}

void AppModel::resetDestination() {
    folders_->resetDestination();
}

void AppModel::grantRequestedParentAccess() {
    platform::assertMainThread();
    grantAndRetry();
}

QCoro::Task<> AppModel::grantAndRetry() {
    // self guards against the model being destroyed during the grant. The section is read after
    // the await, so the retry follows the section shown when access is granted.
    const QPointer<AppModel> self(this);
    auto granting = folders_->grantRequested();
    const bool granted = co_await granting;
    if (!self || !granted) {
        co_return;
    }
    if (mediaSection_ == MediaSection::videos) {
        exportVideos();
    } else {
        // The conversion restarts with confirmed set whenever any multi-frame asset is present.
        startConversion(multiFrameAssetCount() != 0);
    }
}

} // namespace corvane
