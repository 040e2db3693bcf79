#include "Corvane/model/AppModel.h"

#include "Corvane/model/WorkerHost.h"
#include "Corvane/platform/MainThread.h"
#include "Corvane/platform/PrivateTemporaryDirectory.h"
#include "CorvaneKit/core/CorvaneError.h"
#include "CorvaneKit/image/OutputPlanner.h"
#include "CorvaneKit/platform/foundation/Cancellation.h"
#include "CorvaneKit/platform/foundation/FilePath.h"
#include "CorvaneKit/platform/foundation/Text.h"
#include "CorvaneKit/video/VideoOutputPlanner.h"

#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <qcoro/qcorofuture.h>
#include <unordered_set>
#include <utility>

namespace corvane {

namespace {

// How long quitting waits for background work to notice its stop.
constexpr std::chrono::seconds shutdownWait{10};

template <class T> bool assignIfDifferent(T& field, T&& value) {
    if (field == value) {
        return false;
    }
    field = std::forward<T>(value);
    return true;
}

} // namespace

// ---- Construction ----------------------------------------------------------

AppModel::AppModel(std::shared_ptr<platform::UserDefaults> defaults, QObject* parent)
    : AppModel(ModelServices::production(std::move(defaults)), parent) {}

AppModel::AppModel(ModelServices services, QObject* parent)
    : QObject(parent), services_(std::move(services)), workers_(std::make_shared<WorkerHost>(this)),
      previewPause_(new QTimer(this)), videoJobPoll_(new QTimer(this)) {
    previewPause_->setTimerType(Qt::PreciseTimer);
    previewPause_->setSingleShot(true);
    previewPause_->setInterval(std::chrono::milliseconds(300));
    connect(previewPause_, &QTimer::timeout, this, &AppModel::startPendingPreview);
    videoJobPoll_->setInterval(std::chrono::milliseconds(100));
    connect(videoJobPoll_, &QTimer::timeout, this, &AppModel::pollVideoJobProgress);
    construct();
}

void AppModel::construct() {
    permissions_ = std::make_unique<DirectoryPermissionManager>(
        services_.permissionDefaults, services_.createBookmark, services_.resolveBookmark);
    imageImportGeneration_ = Uuid::random();
    videoImportGeneration_ = Uuid::random();
    settingsStore_ = std::make_unique<SettingsStore>(services_.defaults);
    settings_ = settingsStore_->loadImageSettings();
    videoExportSettings_ = settingsStore_->loadVideoSettings();
    removePreviewFolder();
    if (!services_.catalog->format(settings_.outputFormatID)) {
        mutateSettings(
            [](ConversionSettings& settings) { settings.outputFormatID = "public.png"; });
    }
}

AppModel::~AppModel() {
    workers_->close();
    for (const TaskStop& task :
         {importTask_, conversionTask_, previewTask_, videoImportTask_, videoExportTask_}) {
        if (task) {
            task->request_stop();
        }
    }
    workers_->waitForIdle(shutdownWait);
    // An export still running past the wait can no longer commit (its stop
    // was requested); its worker removes the file when it ends, but the
    // process may end first.
    if (videoExportTemporary_) {
        removeItemIgnoringErrors(*videoExportTemporary_);
    }
    removePreviewFolder();
    services_.defaults->sync();
    if (services_.permissionDefaults != services_.defaults) {
        services_.permissionDefaults->sync();
    }
}

// ---- Observed fields -------------------------------------------------------

MediaSection AppModel::mediaSection() const {
    return mediaSection_;
}

void AppModel::setMediaSection(MediaSection section) {
    platform::assertMainThread();
    if (assignIfDifferent(mediaSection_, std::move(section))) {
        Q_EMIT mediaSectionChanged();
    }
}

const std::vector<ImportedAsset>& AppModel::assets() const {
    return assets_;
}

void AppModel::setAssets(std::vector<ImportedAsset> assets) {
    platform::assertMainThread();
    if (assignIfDifferent(assets_, std::move(assets))) {
        Q_EMIT assetsChanged();
    }
}

const AppModel::IDSet& AppModel::selectedIDs() const {
    return selectedIDs_;
}

void AppModel::setSelectedIDs(IDSet ids) {
    platform::assertMainThread();
    const bool changed = assignIfDifferent(selectedIDs_, std::move(ids));
    refreshPreview();
    if (changed) {
        Q_EMIT selectedIDsChanged();
    }
}

const ConversionSettings& AppModel::settings() const {
    return settings_;
}

void AppModel::setSettings(ConversionSettings settings) {
    platform::assertMainThread();
    const bool changed = assignIfDifferent(settings_, std::move(settings));
    settingsStore_->saveImageSettings(settings_);
    refreshPreview();
    if (changed) {
        Q_EMIT settingsChanged();
    }
}

void AppModel::mutateSettings(const std::function<void(ConversionSettings&)>& change) {
    platform::assertMainThread();
    change(settings_);
    settingsStore_->saveImageSettings(settings_);
    refreshPreview();
    Q_EMIT settingsChanged();
}

const VideoExportSettings& AppModel::videoExportSettings() const {
    return videoExportSettings_;
}

void AppModel::setVideoExportSettings(VideoExportSettings settings) {
    platform::assertMainThread();
    const bool changed = assignIfDifferent(videoExportSettings_, std::move(settings));
    settingsStore_->saveVideoSettings(videoExportSettings_);
    if (changed) {
        Q_EMIT videoExportSettingsChanged();
    }
}

const AppModel::ItemStates& AppModel::itemStates() const {
    return itemStates_;
}

void AppModel::setItemStates(ItemStates states) {
    platform::assertMainThread();
    itemStates_ = std::move(states);
    Q_EMIT itemStatesChanged();
}

void AppModel::setItemState(const Uuid& id, LibraryItemState state) {
    platform::assertMainThread();
    itemStates_[id] = std::move(state);
    Q_EMIT itemStatesChanged();
}

bool AppModel::isImporting() const {
    return isImporting_;
}

void AppModel::setIsImporting(bool value) {
    platform::assertMainThread();
    if (assignIfDifferent(isImporting_, std::move(value))) {
        Q_EMIT isImportingChanged();
    }
}

bool AppModel::isConverting() const {
    return isConverting_;
}

void AppModel::setIsConverting(bool value) {
    platform::assertMainThread();
    if (assignIfDifferent(isConverting_, std::move(value))) {
        Q_EMIT isConvertingChanged();
    }
}

const BatchTiming& AppModel::imageBatchTiming() const {
    return imageBatchTiming_;
}

void AppModel::setImageBatchTiming(BatchTiming timing) {
    platform::assertMainThread();
    imageBatchTiming_ = timing;
    Q_EMIT imageBatchTimingChanged();
}

const BatchProgress& AppModel::progress() const {
    return progress_;
}

void AppModel::setProgress(BatchProgress progress) {
    platform::assertMainThread();
    progress_ = std::move(progress);
    Q_EMIT progressChanged();
}

const std::vector<ConversionResult>& AppModel::results() const {
    return results_;
}

void AppModel::setResults(std::vector<ConversionResult> results) {
    platform::assertMainThread();
    results_ = std::move(results);
    Q_EMIT resultsChanged();
}

const PreviewState& AppModel::previewState() const {
    return previewState_;
}

void AppModel::setPreviewState(PreviewState state) {
    platform::assertMainThread();
    previewState_ = std::move(state);
    Q_EMIT previewStateChanged();
}

const std::map<AppModel::Uuid, CropRegion>& AppModel::cropRegions() const {
    return cropRegions_;
}

void AppModel::setCropRegions(std::map<Uuid, CropRegion> regions) {
    platform::assertMainThread();
    if (assignIfDifferent(cropRegions_, std::move(regions))) {
        Q_EMIT cropRegionsChanged();
    }
}

const std::vector<ImportedVideoAsset>& AppModel::videoAssets() const {
    return videoAssets_;
}

void AppModel::setVideoAssets(std::vector<ImportedVideoAsset> assets) {
    platform::assertMainThread();
    if (assignIfDifferent(videoAssets_, std::move(assets))) {
        Q_EMIT videoAssetsChanged();
    }
}

const AppModel::IDSet& AppModel::selectedVideoIDs() const {
    return selectedVideoIDs_;
}

void AppModel::setSelectedVideoIDs(IDSet ids) {
    platform::assertMainThread();
    if (assignIfDifferent(selectedVideoIDs_, std::move(ids))) {
        Q_EMIT selectedVideoIDsChanged();
    }
}

const AppModel::ItemStates& AppModel::videoItemStates() const {
    return videoItemStates_;
}

void AppModel::setVideoItemStates(ItemStates states) {
    platform::assertMainThread();
    videoItemStates_ = std::move(states);
    Q_EMIT videoItemStatesChanged();
}

void AppModel::setVideoItemState(const Uuid& id, LibraryItemState state) {
    platform::assertMainThread();
    videoItemStates_[id] = std::move(state);
    Q_EMIT videoItemStatesChanged();
}

const std::map<AppModel::Uuid, VideoTrimRange>& AppModel::videoTrimRanges() const {
    return videoTrimRanges_;
}

void AppModel::setVideoTrimRanges(std::map<Uuid, VideoTrimRange> ranges) {
    platform::assertMainThread();
    if (assignIfDifferent(videoTrimRanges_, std::move(ranges))) {
        Q_EMIT videoTrimRangesChanged();
    }
}

bool AppModel::isImportingVideos() const {
    return isImportingVideos_;
}

void AppModel::setIsImportingVideos(bool value) {
    platform::assertMainThread();
    if (assignIfDifferent(isImportingVideos_, std::move(value))) {
        Q_EMIT isImportingVideosChanged();
    }
}

bool AppModel::isExportingVideos() const {
    return isExportingVideos_;
}

void AppModel::setIsExportingVideos(bool value) {
    platform::assertMainThread();
    if (assignIfDifferent(isExportingVideos_, std::move(value))) {
        Q_EMIT isExportingVideosChanged();
    }
}

const BatchTiming& AppModel::videoBatchTiming() const {
    return videoBatchTiming_;
}

void AppModel::setVideoBatchTiming(BatchTiming timing) {
    platform::assertMainThread();
    videoBatchTiming_ = timing;
    Q_EMIT videoBatchTimingChanged();
}

const BatchProgress& AppModel::videoProgress() const {
    return videoProgress_;
}

void AppModel::setVideoProgress(BatchProgress progress) {
    platform::assertMainThread();
    videoProgress_ = std::move(progress);
    Q_EMIT videoProgressChanged();
}

double AppModel::videoJobProgress() const {
    return videoJobProgress_;
}

void AppModel::setVideoJobProgress(double fraction) {
    platform::assertMainThread();
    if (assignIfDifferent(videoJobProgress_, std::move(fraction))) {
        Q_EMIT videoJobProgressChanged();
    }
}

bool AppModel::isComparisonPresented() const {
    return isComparisonPresented_;
}

void AppModel::setIsComparisonPresented(bool value) {
    platform::assertMainThread();
    if (assignIfDifferent(isComparisonPresented_, std::move(value))) {
        Q_EMIT isComparisonPresentedChanged();
    }
}

const std::optional<AppModel::Uuid>& AppModel::editingAssetID() const {
    return editingAssetID_;
}

void AppModel::setEditingAssetID(std::optional<Uuid> id) {
    platform::assertMainThread();
    if (assignIfDifferent(editingAssetID_, std::move(id))) {
        Q_EMIT editingAssetIDChanged();
    }
}

const std::optional<AppModel::Uuid>& AppModel::editingVideoID() const {
    return editingVideoID_;
}

void AppModel::setEditingVideoID(std::optional<Uuid> id) {
    platform::assertMainThread();
    if (assignIfDifferent(editingVideoID_, std::move(id))) {
        Q_EMIT editingVideoIDChanged();
    }
}

const std::optional<AppModel::Uuid>& AppModel::previewingVideoID() const {
    return previewingVideoID_;
}

void AppModel::setPreviewingVideoID(std::optional<Uuid> id) {
    platform::assertMainThread();
    if (assignIfDifferent(previewingVideoID_, std::move(id))) {
        Q_EMIT previewingVideoIDChanged();
    }
}

bool AppModel::isDropTargeted() const {
    return isDropTargeted_;
}

void AppModel::setIsDropTargeted(bool value) {
    platform::assertMainThread();
    if (assignIfDifferent(isDropTargeted_, std::move(value))) {
        Q_EMIT isDropTargetedChanged();
    }
}

const std::string& AppModel::imageExportName() const {
    return imageExportName_;
}

void AppModel::setImageExportName(std::string name) {
    platform::assertMainThread();
    if (assignIfDifferent(imageExportName_, std::move(name))) {
        Q_EMIT imageExportNameChanged();
    }
}

const std::string& AppModel::videoExportName() const {
    return videoExportName_;
}

void AppModel::setVideoExportName(std::string name) {
    platform::assertMainThread();
    if (assignIfDifferent(videoExportName_, std::move(name))) {
        Q_EMIT videoExportNameChanged();
    }
}

bool AppModel::shouldConfirmFirstFrameExport() const {
    return shouldConfirmFirstFrameExport_;
}

void AppModel::setShouldConfirmFirstFrameExport(bool value) {
    platform::assertMainThread();
    if (assignIfDifferent(shouldConfirmFirstFrameExport_, std::move(value))) {
        Q_EMIT shouldConfirmFirstFrameExportChanged();
    }
}

const std::optional<std::string>& AppModel::errorMessage() const {
    return errorMessage_;
}

void AppModel::setErrorMessage(std::optional<std::string> message) {
    platform::assertMainThread();
    if (assignIfDifferent(errorMessage_, std::move(message))) {
        Q_EMIT errorMessageChanged();
    }
}

const std::optional<AppModel::Path>& AppModel::requestedParentAccessURL() const {
    return requestedParentAccessURL_;
}

void AppModel::setRequestedParentAccessURL(std::optional<Path> url) {
    platform::assertMainThread();
    if (assignIfDifferent(requestedParentAccessURL_, std::move(url))) {
        Q_EMIT requestedParentAccessURLChanged();
    }
}

// ---- Derived questions -----------------------------------------------------

namespace {

template <class Item>
std::optional<Item> findByID(const std::vector<Item>& items,
                             const std::optional<platform::Uuid>& id) {
    if (!id) {
        return std::nullopt;
    }
    const auto found =
        std::find_if(items.begin(), items.end(), [&](const Item& item) { return item.id == *id; });
    if (found == items.end()) {
        return std::nullopt;
    }
    return *found;
}

template <class Item>
std::optional<Item> firstSelectedOrFirst(const std::vector<Item>& items,
                                         const std::set<platform::Uuid>& selection) {
    if (!selection.empty()) {
        if (auto selected = findByID(items, std::optional(*selection.begin()))) {
            return selected;
        }
    }
    if (items.empty()) {
        return std::nullopt;
    }
    return items.front();
}

} // namespace

std::optional<ImportedAsset> AppModel::selectedAsset() const {
    return firstSelectedOrFirst(assets_, selectedIDs_);
}

std::optional<ImportedAsset> AppModel::editingAsset() const {
    return findByID(assets_, editingAssetID_);
}

std::optional<ImportedVideoAsset> AppModel::editingVideo() const {
    return findByID(videoAssets_, editingVideoID_);
}

std::optional<ImportedVideoAsset> AppModel::previewingVideo() const {
    return findByID(videoAssets_, previewingVideoID_);
}

bool AppModel::isEditingVideo() const {
    return mediaSection_ == MediaSection::videos && editingVideoID_.has_value();
}

bool AppModel::isCurrentSectionEmpty() const {
    return mediaSection_ == MediaSection::videos ? videoAssets_.empty() : assets_.empty();
}

std::int64_t AppModel::currentSelectionCount() const {
    const IDSet& selection =
        mediaSection_ == MediaSection::videos ? selectedVideoIDs_ : selectedIDs_;
    return static_cast<std::int64_t>(selection.size());
}

bool AppModel::isImportingCurrentSection() const {
    return mediaSection_ == MediaSection::videos ? isImportingVideos_ : isImporting_;
}

bool AppModel::isBusy() const {
    return mediaSection_ == MediaSection::videos ? isExportingVideos_ : isConverting_;
}

const BatchProgress& AppModel::currentProgress() const {
    return mediaSection_ == MediaSection::videos ? videoProgress_ : progress_;
}

double AppModel::currentJobProgress() const {
    return mediaSection_ == MediaSection::videos ? videoJobProgress_ : 0;
}

const BatchTiming& AppModel::currentBatchTiming() const {
    return mediaSection_ == MediaSection::videos ? videoBatchTiming_ : imageBatchTiming_;
}

platform::ContinuousClock::time_point AppModel::now() const {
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

namespace {

std::string describe(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& exception) {
        return exception.what();
    } catch (...) {
        return "The operation couldn’t be completed.";
    }
}

bool isCancellation(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const platform::CancellationError&) {
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace

void AppModel::refreshPreview() {
    platform::assertMainThread();
    if (previewTask_) {
        previewTask_->request_stop();
    }
    discardPreviousPreview();
    const std::optional<ImportedAsset> image = selectedAsset();
    if (!image) {
        setPreviewState(PreviewState::unavailable());
        return;
    }
    if (!services_.catalog->format(settings_.outputFormatID)) {
        setPreviewState(PreviewState::unavailable());
        return;
    }
    setPreviewState(PreviewState::loading());
    previewTask_ = std::make_shared<std::stop_source>();
    // The pause doubles as the debounce: a newer refresh replaces this run
    // before it converts anything.
    pendingPreview_ = PendingPreview{++previewRun_, settings_, *image, previewTask_};
    previewPause_->start();
}

void AppModel::startPendingPreview() {
    if (!pendingPreview_) {
        return;
    }
    PendingPreview pending = std::move(*pendingPreview_);
    pendingPreview_.reset();
    if (pending.stop->stop_requested()) {
        return;
    }
    runPreview(pending.run, std::move(pending.settings), std::move(pending.image),
               std::move(pending.stop));
}

QCoro::Task<> AppModel::runPreview(std::uint64_t run, ConversionSettings settings,
                                   ImportedAsset image, TaskStop stop) {
    QPointer<AppModel> self(this);
    const std::optional<ImageFormat> format = services_.catalog->format(settings.outputFormatID);
    const std::string extension = format ? format->preferredExtension : std::string("img");
    const Path folder = services_.previewFolder;
    const Path file = folder / (Uuid::random().string() + "." + extension);
    std::optional<CropRegion> crop;
    if (const auto entry = cropRegions_.find(image.id); entry != cropRegions_.end()) {
        crop = entry->second;
    }
    ResolvedConversionJob job(Uuid::random(), image, file, settings, crop);
    // Futures and their work are named locals: GCC 12 mishandles
    // temporaries with destructors inside a co_await expression.
    auto render = [job, folder, lookup = services_.previewBackend,
                   token = stop->get_token()]() -> Outcome<BackendResult> {
        try {
            if (folder.empty()) {
                throw std::system_error(std::make_error_code(std::errc::permission_denied),
                                        "No private folder for previews");
            }
            platform::ensurePrivateDirectory(folder);
            const ConversionBackend& backend = lookup(job.settings().outputFormatID);
            return backend.convert(job, job.destinationURL(), token);
        } catch (...) {
            removeItemIgnoringErrors(job.destinationURL());
            return std::current_exception();
        }
    };
    const auto rendering = workers_->run(std::move(render));
    Outcome<BackendResult> outcome = co_await rendering;
    if (!self || stop->stop_requested() || run != previewRun_) {
        removeItemIgnoringErrors(file);
        co_return;
    }
    if (const auto* error = std::get_if<std::exception_ptr>(&outcome)) {
        if (!isCancellation(*error)) {
            setPreviewState(PreviewState::failed(describe(*error)));
        }
        co_return;
    }
    previousPreviewURL_ = file;
    setPreviewState(PreviewState{PreviewState::Ready{image.sourceURL, file, job.cropRegion(),
                                                     std::get<BackendResult>(std::move(outcome))}});
}

void AppModel::discardPreviousPreview() {
    platform::assertMainThread();
    if (previousPreviewURL_) {
        removeItemIgnoringErrors(*previousPreviewURL_);
    }
    previousPreviewURL_.reset();
}

void AppModel::removePreviewFolder() {
    if (!services_.previewFolder.empty()) {
        removeItemIgnoringErrors(services_.previewFolder);
    }
}

// ---- Selection and editing -------------------------------------------------

void AppModel::toggleSelection(const Uuid& id, bool extend) {
    platform::assertMainThread();
    if (!extend) {
        setSelectedIDs({id});
        return;
    }
    if (selectedIDs_.erase(id) == 0) {
        selectedIDs_.insert(id);
    }
    Q_EMIT selectedIDsChanged();
    refreshPreview();
}

void AppModel::toggleVideoSelection(const Uuid& id, bool extend) {
    platform::assertMainThread();
    if (!extend) {
        setSelectedVideoIDs({id});
        return;
    }
    if (selectedVideoIDs_.erase(id) == 0) {
        selectedVideoIDs_.insert(id);
    }
    Q_EMIT selectedVideoIDsChanged();
}

void AppModel::selectAll() {
    platform::assertMainThread();
    if (mediaSection_ != MediaSection::videos) {
        selectAllImages();
        return;
    }
    IDSet all;
    for (const auto& video : videoAssets_) {
        all.insert(video.id);
    }
    setSelectedVideoIDs(std::move(all));
}

void AppModel::selectAllImages() {
    platform::assertMainThread();
    IDSet all;
    for (const auto& asset : assets_) {
        all.insert(asset.id);
    }
    setSelectedIDs(std::move(all));
}

void AppModel::releaseImportScopesWhenEmpty() {
    if (assets_.empty() && videoAssets_.empty()) {
        permissions_->releaseImportScopes();
    }
}

void AppModel::removeSelected() {
    platform::assertMainThread();
    if (mediaSection_ != MediaSection::videos) {
        removeSelectedImages();
        return;
    }
    if (isExportingVideos_) {
        return;
    }
    const IDSet removed = selectedVideoIDs_;
    auto remaining = videoAssets_;
    std::erase_if(remaining, [&](const auto& video) { return removed.count(video.id) != 0; });
    setVideoAssets(std::move(remaining));
    for (const Uuid& id : removed) {
        if (videoItemStates_.erase(id) != 0) {
            Q_EMIT videoItemStatesChanged();
        }
        if (videoTrimRanges_.erase(id) != 0) {
            Q_EMIT videoTrimRangesChanged();
        }
    }
    if (editingVideoID_ && removed.count(*editingVideoID_) != 0) {
        setEditingVideoID(std::nullopt);
    }
    if (previewingVideoID_ && removed.count(*previewingVideoID_) != 0) {
        setPreviewingVideoID(std::nullopt);
    }
    setSelectedVideoIDs({});
    releaseImportScopesWhenEmpty();
}

void AppModel::removeSelectedImages() {
    platform::assertMainThread();
    if (isConverting_) {
        return;
    }
    const IDSet removed = selectedIDs_;
    auto remaining = assets_;
    std::erase_if(remaining, [&](const auto& asset) { return removed.count(asset.id) != 0; });
    setAssets(std::move(remaining));
    for (const Uuid& id : removed) {
        if (itemStates_.erase(id) != 0) {
            Q_EMIT itemStatesChanged();
        }
        if (cropRegions_.erase(id) != 0) {
            Q_EMIT cropRegionsChanged();
        }
    }
    if (editingAssetID_ && removed.count(*editingAssetID_) != 0) {
        setEditingAssetID(std::nullopt);
    }
    setSelectedIDs({});
    releaseImportScopesWhenEmpty();
}

void AppModel::clearLibrary() {
    platform::assertMainThread();
    if (mediaSection_ != MediaSection::videos) {
        clearImages();
        return;
    }
    if (isExportingVideos_) {
        return;
    }
    setVideoBatchTiming({});
    if (videoImportTask_) {
        videoImportTask_->request_stop();
    }
    videoImportGeneration_ = Uuid::random();
    setVideoAssets({});
    setSelectedVideoIDs({});
    setVideoItemStates({});
    setVideoTrimRanges({});
    setVideoProgress({});
    setIsImportingVideos(false);
    setEditingVideoID(std::nullopt);
    setPreviewingVideoID(std::nullopt);
    if (assets_.empty()) {
        permissions_->releaseImportScopes();
    }
}

void AppModel::clearImages() {
    platform::assertMainThread();
    if (isConverting_) {
        return;
    }
    setImageBatchTiming({});
    if (importTask_) {
        importTask_->request_stop();
    }
    imageImportGeneration_ = Uuid::random();
    if (previewTask_) {
        previewTask_->request_stop();
    }
    discardPreviousPreview();
    setAssets({});
    setSelectedIDs({});
    setItemStates({});
    setCropRegions({});
    setResults({});
    setProgress({});
    setPreviewState(PreviewState::unavailable());
    setIsImporting(false);
    setIsComparisonPresented(false);
    setEditingAssetID(std::nullopt);
    setShouldConfirmFirstFrameExport(false);
    setRequestedParentAccessURL(std::nullopt);
    if (videoAssets_.empty()) {
        permissions_->releaseImportScopes();
    }
}

namespace {

const LibraryItemState& stateOrReady(const AppModel::ItemStates& states, const platform::Uuid& id) {
    static const LibraryItemState ready = LibraryItemState::ready();
    const auto entry = states.find(id);
    return entry == states.end() ? ready : entry->second;
}

} // namespace

const LibraryItemState& AppModel::itemState(const Uuid& id) const {
    return stateOrReady(itemStates_, id);
}

const LibraryItemState& AppModel::videoItemState(const Uuid& id) const {
    return stateOrReady(videoItemStates_, id);
}

VideoTrimRange AppModel::trimRange(const ImportedVideoAsset& video) const {
    if (const auto entry = videoTrimRanges_.find(video.id); entry != videoTrimRanges_.end()) {
        return entry->second;
    }
    const double duration = video.descriptor.durationSeconds();
    return {0, duration >= 0 ? duration : 0}; // NaN fails the test too
}

void AppModel::setTrimRange(const Uuid& id, double startSeconds, double endSeconds) {
    platform::assertMainThread();
    const auto video = findByID(videoAssets_, std::optional(id));
    if (!video) {
        return;
    }
    const double duration = video->descriptor.durationSeconds();
    if (startSeconds <= VideoTrimRange::wholeSourceTolerance &&
        std::abs(endSeconds - duration) <= VideoTrimRange::wholeSourceTolerance) {
        videoTrimRanges_.erase(id);
    } else {
        videoTrimRanges_[id] = VideoTrimRange{startSeconds, endSeconds};
    }
    Q_EMIT videoTrimRangesChanged();
    setVideoItemState(id, LibraryItemState::ready());
}

CropRegion AppModel::cropRegion(const Uuid& id) const {
    const auto entry = cropRegions_.find(id);
    return entry == cropRegions_.end() ? CropRegion::full() : entry->second;
}

void AppModel::setCropRegion(const Uuid& id, const CropRegion& region) {
    platform::assertMainThread();
    constexpr double tolerance = 1e-4;
    const bool whole = std::abs(region.x()) < tolerance && std::abs(region.y()) < tolerance &&
                       std::abs(region.width() - 1) < tolerance &&
                       std::abs(region.height() - 1) < tolerance;
    if (whole) {
        cropRegions_.erase(id);
    } else {
        cropRegions_[id] = region;
    }
    Q_EMIT cropRegionsChanged();
    refreshPreview();
}

void AppModel::showComparison() {
    platform::assertMainThread();
    if (previewState_.is<PreviewState::Ready>()) {
        setIsComparisonPresented(true);
    }
}

void AppModel::editSelectedImage() {
    platform::assertMainThread();
    if (selectedIDs_.size() != 1) {
        return;
    }
    if (const auto asset = selectedAsset()) {
        setEditingAssetID(asset->id);
    }
}

std::optional<ImportedVideoAsset> AppModel::selectedVideo() const {
    return firstSelectedOrFirst(videoAssets_, selectedVideoIDs_);
}

void AppModel::openSelectedVideo(void (AppModel::*setter)(std::optional<Uuid>)) {
    if (selectedVideoIDs_.size() != 1) {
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
    return std::filesystem::is_directory(std::filesystem::symlink_status(url, error));
}

template <class Item>
std::vector<Item> newItems(const std::vector<Item>& library, std::vector<Item> found) {
    std::unordered_set<std::string> existing;
    existing.reserve(library.size());
    for (const Item& item : library) {
        existing.insert(platform::standardizedPath(item.sourceURL).string());
    }
    std::erase_if(found, [&](const Item& item) {
        return existing.count(platform::standardizedPath(item.sourceURL).string()) != 0;
    });
    return found;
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
    if (folders.empty() && (videoFiles.empty() != imageFiles.empty())) {
        setMediaSection(videoFiles.empty() ? MediaSection::images : MediaSection::videos);
    }
    std::vector<Path> videoList;
    std::vector<Path> imageList;
    auto& folderTarget = mediaSection_ == MediaSection::videos ? videoList : imageList;
    folderTarget = folders;
    videoList.insert(videoList.end(), videoFiles.begin(), videoFiles.end());
    imageList.insert(imageList.end(), imageFiles.begin(), imageFiles.end());
    importVideos(videoList);
    importImages(imageList);
}

void AppModel::importImages(const std::vector<Path>& urls) {
    platform::assertMainThread();
    if (urls.empty()) {
        return;
    }
    permissions_->retainImportScopes(urls);
    if (importTask_) {
        importTask_->request_stop();
    }
    imageImportGeneration_ = Uuid::random();
    setIsImporting(true);
    importTask_ = std::make_shared<std::stop_source>();
    runImageImport(imageImportGeneration_, urls, importTask_);
}

void AppModel::importVideos(const std::vector<Path>& urls) {
    platform::assertMainThread();
    if (urls.empty()) {
        return;
    }
    permissions_->retainImportScopes(urls);
    if (videoImportTask_) {
        videoImportTask_->request_stop();
    }
    videoImportGeneration_ = Uuid::random();
    setIsImportingVideos(true);
    videoImportTask_ = std::make_shared<std::stop_source>();
    runVideoImport(videoImportGeneration_, urls, videoImportTask_);
}

QCoro::Task<> AppModel::runImageImport(Uuid generation, std::vector<Path> urls, TaskStop stop) {
    QPointer<AppModel> self(this);
    auto work = [urls, discover = services_.discover, makeAssets = services_.makeAssets,
                 token = stop->get_token()]() -> Outcome<std::vector<ImportedAsset>> {
        try {
            return makeAssets(discover(urls, token), token);
        } catch (...) {
            return std::current_exception();
        }
    };
    const auto importing = workers_->run(std::move(work));
    Outcome<std::vector<ImportedAsset>> outcome = co_await importing;
    if (!self) {
        co_return;
    }
    const bool current = generation == imageImportGeneration_;
    if (auto* found = std::get_if<std::vector<ImportedAsset>>(&outcome);
        found != nullptr && !stop->stop_requested() && current) {
        std::vector<ImportedAsset> added = newItems(assets_, std::move(*found));
        auto library = assets_;
        library.insert(library.end(), added.begin(), added.end());
        assets_ = std::move(library);
        Q_EMIT assetsChanged(); // announced even when nothing is new
        for (const ImportedAsset& asset : added) {
            setItemState(asset.id, LibraryItemState::ready());
        }
        if (selectedIDs_.empty() && !assets_.empty()) {
            setSelectedIDs({assets_.front().id});
        }
    } else if (auto* error = std::get_if<std::exception_ptr>(&outcome);
               error != nullptr && current && !isCancellation(*error) && !stop->stop_requested()) {
        setErrorMessage(describe(*error));
    }
    if (generation == imageImportGeneration_) {
        setIsImporting(false);
    }
}

QCoro::Task<> AppModel::runVideoImport(Uuid generation, std::vector<Path> urls, TaskStop stop) {
    QPointer<AppModel> self(this);
    auto work = [urls, discover = services_.discover, importVideos = services_.importVideos,
                 token = stop->get_token()]() -> Outcome<std::vector<ImportedVideoAsset>> {
        try {
            const auto inputs = discover(urls, token);
            if (!importVideos) {
                return std::vector<ImportedVideoAsset>{};
            }
            return importVideos(inputs, token);
        } catch (...) {
            return std::current_exception();
        }
    };
    const auto importing = workers_->run(std::move(work));
    Outcome<std::vector<ImportedVideoAsset>> outcome = co_await importing;
    if (!self) {
        co_return;
    }
    const bool current = generation == videoImportGeneration_;
    if (auto* found = std::get_if<std::vector<ImportedVideoAsset>>(&outcome);
        found != nullptr && !stop->stop_requested() && current) {
        std::vector<ImportedVideoAsset> added = newItems(videoAssets_, std::move(*found));
        auto library = videoAssets_;
        library.insert(library.end(), added.begin(), added.end());
        videoAssets_ = std::move(library);
        Q_EMIT videoAssetsChanged();
        for (const ImportedVideoAsset& video : added) {
            setVideoItemState(video.id, LibraryItemState::ready());
        }
        if (selectedVideoIDs_.empty() && !videoAssets_.empty()) {
            setSelectedVideoIDs({videoAssets_.front().id});
        }
    } else if (auto* error = std::get_if<std::exception_ptr>(&outcome);
               error != nullptr && current && !isCancellation(*error) && !stop->stop_requested()) {
        setErrorMessage(describe(*error));
    }
    if (generation == videoImportGeneration_) {
        setIsImportingVideos(false);
    }
}

void AppModel::chooseImportFolder() {
    platform::assertMainThread();
    const auto folder = services_.folderPanel->choose("Import a folder", "Choose", std::nullopt);
    if (folder) {
        addURLs({*folder});
    }
}

// ---- Image conversion ------------------------------------------------------

// Hands the converter's reports to the GUI thread without ever waiting on
// it. Reports that arrive while one hand-over is still queued are merged
// into it: the newest counts win, and every finished result is kept, so each
// tile still gets its state.
struct AppModel::ProgressRelay {
    std::mutex mutex;
    std::optional<BatchProgress> latest;
    std::vector<ConversionResult> finished;
    bool queued = false;
    bool closed = false;

    // Any thread. Returns true when the caller must queue a hand-over.
    bool push(const BatchProgress& report) {
        const std::lock_guard lock(mutex);
        if (closed) {
            return false;
        }
        latest = report;
        if (report.latestResult) {
            finished.push_back(*report.latestResult);
        }
        return !std::exchange(queued, true);
    }

    struct Batch {
        std::optional<BatchProgress> latest;
        std::vector<ConversionResult> finished;
    };
    Batch take() {
        const std::lock_guard lock(mutex);
        queued = false;
        return {std::exchange(latest, std::nullopt), std::exchange(finished, {})};
    }

    void close() {
        const std::lock_guard lock(mutex);
        closed = true;
        latest.reset();
        finished.clear();
    }
};

struct AppModel::PlanningRequest {
    std::vector<ImportedAsset> assets;
    ImageFormat format;
    ConversionSettings settings;
    std::optional<std::filesystem::path> outputFolder;
    std::string exportName;
    std::map<platform::Uuid, CropRegion> crops;
};

namespace {

// The jobs, or the first planner failure.
using PlanningOutcome = std::variant<std::vector<ResolvedConversionJob>, std::exception_ptr>;

// Plans every image in library order; two images of one batch never get
// the same file. Runs on a worker: the planner creates folders and looks
// for free names.
PlanningOutcome planConversion(const AppModel::PlanningRequest& request) {
    try {
        OutputPlanner::ReservedPaths reserved;
        std::vector<ResolvedConversionJob> jobs;
        jobs.reserve(request.assets.size());
        const auto count = static_cast<std::int64_t>(request.assets.size());
        for (std::int64_t index = 0; index < count; ++index) {
            const ImportedAsset& asset = request.assets[static_cast<std::size_t>(index)];
            const ResolvedConversionJob planned = OutputPlanner::plan(
                asset, request.format, request.settings, request.outputFolder, reserved,
                AppModel::exportFileName(request.exportName, index, count));
            std::optional<CropRegion> crop;
            if (const auto entry = request.crops.find(asset.id); entry != request.crops.end()) {
                crop = entry->second;
            }
            reserved.insert(platform::standardizedPath(planned.destinationURL()).string());
            jobs.emplace_back(planned.id(), planned.asset(), planned.destinationURL(),
                              planned.settings(), crop);
        }
        return jobs;
    } catch (...) {
        return std::current_exception();
    }
}

LibraryItemState stateOf(const ConversionResult& result) {
    if (const auto* completed = std::get_if<ConversionResult::Completed>(&result.outcome)) {
        return LibraryItemState::completed(completed->result.outputURL, completed->result.warnings);
    }
    if (const auto* failed = std::get_if<ConversionResult::Failed>(&result.outcome)) {
        return LibraryItemState::failed(failed->message);
    }
    return LibraryItemState::cancelled();
}

} // namespace

void AppModel::startConversion(bool confirmed) {
    platform::assertMainThread();
    if (assets_.empty() || isConverting_ || conversionPlanning_) {
        return;
    }
    if (multiFrameAssetCount() > 0 && !confirmed) {
        setShouldConfirmFirstFrameExport(true);
        return;
    }
    const std::optional<ImageFormat> format = services_.catalog->format(settings_.outputFormatID);
    if (!format) {
        setErrorMessage("The selected output format is unavailable on this computer.");
        return;
    }
    // The panels below run nested event loops in which an import may land:
    // the batch is the library as it was when the user asked.
    std::vector<ImportedAsset> library = assets_;
    std::optional<Path> outputFolder;
    if (settings_.outputRule.bookmarkData()) {
        if (!openSavedDestination(outputFolder)) {
            return;
        }
    } else if (!ensureParentAccess(library)) {
        return;
    }
    if (isConverting_ || conversionPlanning_) {
        return; // started from inside a panel's event loop
    }
    conversionPlanning_ = true;
    planAndBeginConversion(std::make_shared<const PlanningRequest>(PlanningRequest{
        std::move(library), *format, settings_, outputFolder, imageExportName_, cropRegions_}));
}

QCoro::Task<> AppModel::planAndBeginConversion(std::shared_ptr<const PlanningRequest> request) {
    QPointer<AppModel> self(this);
    const bool customRule = request->settings.outputRule.bookmarkData() != nullptr;
    auto work = [request] { return planConversion(*request); };
    const auto planning = workers_->run(std::move(work));
    PlanningOutcome outcome = co_await planning;
    if (!self) {
        co_return;
    }
    conversionPlanning_ = false;
    if (auto* error = std::get_if<std::exception_ptr>(&outcome)) {
        try {
            std::rethrow_exception(*error);
        } catch (const CorvaneError& failure) {
            if (failure.errorCase() == CorvaneError::Case::cannotCreateOutputDirectory &&
                !customRule) {
                setRequestedParentAccessURL(failure.url());
            }
            setErrorMessage(failure.message());
        } catch (const std::exception& failure) {
            setErrorMessage(failure.what());
        }
        co_return;
    }
    beginConversion(std::get<std::vector<ResolvedConversionJob>>(std::move(outcome)));
}

void AppModel::beginConversion(std::vector<ResolvedConversionJob> jobs) {
    platform::assertMainThread();
    std::vector<Path> destinations;
    destinations.reserve(jobs.size());
    for (const auto& job : jobs) {
        destinations.push_back(job.destinationURL());
    }
    scheduleStaleTempCleanup(destinations);
    setImageBatchTiming(BatchTiming::startingAt(now()));
    setIsConverting(true);
    setResults({});
    BatchProgress start;
    start.total = static_cast<std::int64_t>(jobs.size());
    setProgress(start);
    for (const auto& job : jobs) {
        setItemState(job.asset().id, LibraryItemState::queued());
    }
    conversionTask_ = std::make_shared<std::stop_source>();
    conversionRelay_ = std::make_shared<ProgressRelay>();
    runConversion(++conversionBatch_,
                  std::make_shared<const std::vector<ResolvedConversionJob>>(std::move(jobs)),
                  conversionTask_);
}

QCoro::Task<> AppModel::runConversion(std::uint64_t batch, JobList jobs, TaskStop stop) {
    QPointer<AppModel> self(this);
    const std::shared_ptr<ProgressRelay> relay = conversionRelay_;
    // The converter calls back on its workers, one report at a time; the
    // hand-over is queued and never waits for the GUI thread.
    BatchConverter::ProgressCallback onProgress = [relay, host = workers_, model = this,
                                                   batch](const BatchProgress& report) {
        if (relay->push(report)) {
            host->post([model, batch] { model->applyConversionProgress(batch); });
        }
    };
    auto work = [converter = services_.converter, jobs, onProgress, token = stop->get_token()] {
        return converter->convert(*jobs, onProgress, token);
    };
    const auto converting = workers_->run(std::move(work));
    std::vector<ConversionResult> results = co_await converting;
    if (!self) {
        co_return;
    }
    // Reports queued before this point have been applied (queued calls run
    // in order); nothing arrives after the batch's end.
    relay->close();
    setResults(results);
    for (const ConversionResult& result : results_) {
        applyConversionResult(result);
    }
    refreshPreview();
    finishImageBatch();
}

void AppModel::applyConversionProgress(std::uint64_t batch) {
    if (batch != conversionBatch_ || !isConverting_ || !conversionRelay_) {
        return;
    }
    ProgressRelay::Batch reports = conversionRelay_->take();
    if (reports.latest) {
        setProgress(std::move(*reports.latest));
    }
    for (const ConversionResult& result : reports.finished) {
        applyConversionResult(result);
    }
}

void AppModel::applyConversionResult(const ConversionResult& result) {
    setItemState(result.id, stateOf(result));
}

void AppModel::finishImageBatch() {
    imageBatchTiming_.finish(now());
    Q_EMIT imageBatchTimingChanged();
    setIsConverting(false);
}

void AppModel::scheduleStaleTempCleanup(const std::vector<Path>& destinations) {
    std::set<Path> folders;
    for (const Path& destination : destinations) {
        folders.insert(platform::standardizedPath(destination).parent_path());
    }
    // Nobody waits for the sweep; quitting still joins it.
    auto sweep = workers_->run([folders = std::move(folders)] {
        OutputPlanner::removeStaleTemporaries(folders, std::chrono::system_clock::now(), 86400);
    });
    Q_UNUSED(sweep);
}

void AppModel::cancelBatch() {
    platform::assertMainThread();
    const TaskStop& task =
        mediaSection_ == MediaSection::videos ? videoExportTask_ : conversionTask_;
    if (task) {
        task->request_stop();
    }
}

std::optional<std::string> AppModel::exportFileName(const std::string& name, std::int64_t index,
                                                    std::int64_t count) {
    std::string trimmed = platform::trimmingWhitespaceAndNewlines(name);
    if (trimmed.empty()) {
        return std::nullopt;
    }
    if (count < 2) {
        return trimmed;
    }
    return trimmed + "-" + std::to_string(index + 1);
}

std::int64_t AppModel::multiFrameAssetCount() const {
    return std::count_if(assets_.begin(), assets_.end(), [](const ImportedAsset& asset) {
        return asset.descriptor.frameCount > 1;
    });
}

std::vector<std::string> AppModel::conversionWarnings() const {
    std::vector<std::string> warnings;
    if (const std::int64_t frames = multiFrameAssetCount(); frames > 0) {
        warnings.push_back(std::to_string(frames) +
                           " animated or multipage item(s) require first-frame confirmation.");
    }
    const std::optional<ImageFormat> format = services_.catalog->format(settings_.outputFormatID);
    const auto any = [&](auto predicate) {
        return std::any_of(assets_.begin(), assets_.end(), predicate);
    };
    if (format && !format->capabilities.supportsAlpha &&
        any([](const ImportedAsset& asset) { return asset.descriptor.hasAlpha; })) {
        warnings.emplace_back(
            "The selected format cannot store transparency; transparent pixels will be flattened.");
    }
    if (settings_.metadataPolicy == MetadataPolicy::preserveWhenSupported && format &&
        format->capabilities.metadataNote) {
        warnings.push_back(*format->capabilities.metadataNote);
    }
    if (any([](const ImportedAsset& asset) { return asset.descriptor.isHDR; }) &&
        settings_.colorPolicy == ColorPolicy::preserveAppearance &&
        settings_.outputFormatID != "public.heic" &&
        settings_.outputFormatID != FormatCatalog::avifIdentifier) {
        warnings.emplace_back("The batch contains HDR images. This output may reduce their dynamic "
                              "range; choose tone-map to SDR for predictable results.");
    }
    return warnings;
}

// ---- Video export settings ------------------------------------------------

bool AppModel::videoExportSettingsLocked() const {
    // A batch being planned already holds its copy of the settings.
    return isExportingVideos_ || videoPlanning_;
}

void AppModel::storeVideoExportSettings(VideoExportSettings settings) {
    setVideoExportSettings(std::move(settings));
    resetVideoBatch();
}

void AppModel::changeVideoExportSettings(const std::function<void(VideoExportSettings&)>& change) {
    change(videoExportSettings_);
    settingsStore_->saveVideoSettings(videoExportSettings_);
    Q_EMIT videoExportSettingsChanged();
    resetVideoBatch();
}

// No tile may keep claiming a result made with other settings.
void AppModel::resetVideoBatch() {
    setVideoBatchTiming({});
    for (const ImportedVideoAsset& video : videoAssets_) {
        setVideoItemState(video.id, LibraryItemState::ready());
    }
    setVideoProgress({});
}

void AppModel::setVideoExportMode(VideoExportMode mode) {
    platform::assertMainThread();
    if (videoExportSettingsLocked()) {
        return;
    }
    const VideoExportSettings& current = videoExportSettings_;
    // The constructor turns a resolution the new mode does not offer into
    // the original size, and drops what the mode cannot use.
    storeVideoExportSettings(VideoExportSettings(
        mode, current.resolution, current.videoBitrate, current.outputContainer,
        current.excludedMetadata, current.excludedTracks, current.preserveSubtitles));
}

void AppModel::setVideoResolution(VideoExportResolution resolution) {
    platform::assertMainThread();
    const VideoExportSettings& current = videoExportSettings_;
    const auto offered = current.allowedResolutions();
    if (videoExportSettingsLocked() ||
        std::find(offered.begin(), offered.end(), resolution) == offered.end()) {
        return;
    }
    storeVideoExportSettings(VideoExportSettings(
        current.mode, resolution, current.videoBitrate, current.outputContainer,
        current.excludedMetadata, current.excludedTracks, current.preserveSubtitles));
}

void AppModel::setVideoBitrate(std::optional<std::int64_t> bitsPerSecond) {
    platform::assertMainThread();
    const VideoExportSettings& current = videoExportSettings_;
    if (videoExportSettingsLocked() || !current.isReencoding()) {
        return;
    }
    storeVideoExportSettings(VideoExportSettings(
        current.mode, current.resolution, bitsPerSecond, current.outputContainer,
        current.excludedMetadata, current.excludedTracks, current.preserveSubtitles));
}

void AppModel::setVideoOutputContainer(VideoOutputContainer container) {
    platform::assertMainThread();
    if (videoExportSettingsLocked()) {
        return;
    }
    const VideoExportSettings& current = videoExportSettings_;
    storeVideoExportSettings(VideoExportSettings(
        current.mode, current.resolution, current.videoBitrate, container, current.excludedMetadata,
        current.excludedTracks, current.preserveSubtitles));
}

namespace {

void includeKey(std::set<std::string>& excluded, const std::string& key, bool included) {
    if (included) {
        excluded.erase(key);
    } else {
        excluded.insert(key);
    }
}

} // namespace

void AppModel::setMetadataKeyIncluded(const std::string& key, bool included) {
    platform::assertMainThread();
    if (videoExportSettingsLocked()) {
        return;
    }
    changeVideoExportSettings([&](VideoExportSettings& settings) {
        includeKey(settings.excludedMetadata, key, included);
    });
}

void AppModel::setTrackIncluded(const std::string& key, bool included) {
    platform::assertMainThread();
    if (videoExportSettingsLocked()) {
        return;
    }
    changeVideoExportSettings(
        [&](VideoExportSettings& settings) { includeKey(settings.excludedTracks, key, included); });
}

void AppModel::setPreserveSubtitles(bool preserve) {
    platform::assertMainThread();
    if (videoExportSettingsLocked()) {
        return;
    }
    changeVideoExportSettings(
        [&](VideoExportSettings& settings) { settings.preserveSubtitles = preserve; });
}

// ---- Video export ----------------------------------------------------------

struct AppModel::VideoPlanningRequest {
    std::vector<ImportedVideoAsset> videos;
    std::vector<VideoTrimRange> trims; // one per video
    VideoExportSettings settings;
    OutputRule rule;
    std::optional<Path> outputFolder;
    std::string exportName;
};

// The share of the running export done, written by the exporter's threads
// and read by the GUI thread's timer.
struct AppModel::JobProgressSlot {
    std::atomic<double> fraction{0};

    // Any thread. Never moves back, whatever the exporter says.
    void report(double value) {
        if (!(value >= 0)) {
            return; // NaN and negatives
        }
        value = std::min(value, 1.0);
        double seen = fraction.load();
        while (value > seen && !fraction.compare_exchange_weak(seen, value)) {
        }
    }
};

namespace {

using VideoPlanningOutcome = std::variant<std::vector<VideoExportJob>, std::exception_ptr>;

// Plans every video in library order; two videos of one batch never get
// the same file. Runs on a worker: the planner creates folders and looks
// for free names.
VideoPlanningOutcome planVideoExport(const AppModel::VideoPlanningRequest& request) {
    try {
        OutputPlanner::ReservedPaths reserved;
        std::vector<VideoExportJob> jobs;
        jobs.reserve(request.videos.size());
        const auto count = static_cast<std::int64_t>(request.videos.size());
        for (std::int64_t index = 0; index < count; ++index) {
            const auto at = static_cast<std::size_t>(index);
            const VideoTrimRange& trim = request.trims[at];
            VideoExportJob job = OutputPlanner::planVideo(
                request.videos[at], request.settings, request.rule, request.outputFolder, reserved,
                AppModel::exportFileName(request.exportName, index, count), trim.startSeconds,
                trim.endSeconds);
            reserved.insert(platform::standardizedPath(job.destinationURL()).string());
            jobs.push_back(std::move(job));
        }
        return jobs;
    } catch (...) {
        return std::current_exception();
    }
}

bool existsAt(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::exists(std::filesystem::symlink_status(path, error));
}

// Exports one job into its temporary file and moves that to a free name;
// the final location, or why there is none. Whatever stops the job removes
// the temporary file here, on the worker, so it goes even when the model no
// longer waits. A file that was at the temporary name before this export
// began is not this export's to remove (the exporter refuses to write over
// it).
std::variant<std::filesystem::path, std::exception_ptr>
exportAndCommit(const VideoExportJob& job, const std::filesystem::path& temporary,
                bool temporaryWasTaken, const ModelServices::ExportVideo& exporter,
                const ModelServices::ExportProgress& progress, std::stop_token stop) {
    try {
        if (!exporter) {
            throw std::runtime_error("The media engine cannot export videos.");
        }
        exporter(job, temporary, progress, stop);
        // A cancel that came while the export finished still wins: nothing
        // is committed after the user asked to stop.
        platform::checkCancellation(stop);
        return OutputPlanner::commitVideo(temporary, job);
    } catch (...) {
        if (!temporaryWasTaken) {
            OutputPlanner::discard(temporary);
        }
        return std::current_exception();
    }
}

} // namespace

void AppModel::exportVideos() {
    platform::assertMainThread();
    if (videoAssets_.empty() || isExportingVideos_ || videoPlanning_ || editingVideoID_) {
        return;
    }
    // The panels below run nested event loops in which an import may land:
    // the batch is the library as it was when the user asked.
    std::vector<ImportedVideoAsset> library = videoAssets_;
    std::optional<Path> outputFolder;
    if (settings_.outputRule.bookmarkData()) {
        if (!openSavedDestination(outputFolder)) {
            return;
        }
    } else if (!ensureVideoParentAccess()) {
        return;
    }
    if (isExportingVideos_ || videoPlanning_) {
        return; // started from inside a panel's event loop
    }
    std::vector<VideoTrimRange> trims;
    trims.reserve(library.size());
    for (const ImportedVideoAsset& video : library) {
        trims.push_back(trimRange(video));
    }
    videoPlanning_ = true;
    planAndBeginVideoExport(std::make_shared<const VideoPlanningRequest>(VideoPlanningRequest{
        std::move(library), std::move(trims), videoExportSettings_.normalized(),
        settings_.outputRule, outputFolder, videoExportName_}));
}

QCoro::Task<>
AppModel::planAndBeginVideoExport(std::shared_ptr<const VideoPlanningRequest> request) {
    QPointer<AppModel> self(this);
    auto work = [request] { return planVideoExport(*request); };
    const auto planning = workers_->run(std::move(work));
    VideoPlanningOutcome outcome = co_await planning;
    if (!self) {
        co_return;
    }
    videoPlanning_ = false;
    if (const auto* error = std::get_if<std::exception_ptr>(&outcome)) {
        setErrorMessage(describe(*error));
        co_return;
    }
    beginVideoExport(std::get<std::vector<VideoExportJob>>(std::move(outcome)));
}

void AppModel::beginVideoExport(std::vector<VideoExportJob> jobs) {
    platform::assertMainThread();
    std::vector<Path> destinations;
    destinations.reserve(jobs.size());
    for (const auto& job : jobs) {
        destinations.push_back(job.destinationURL());
    }
    scheduleStaleTempCleanup(destinations);
    setVideoBatchTiming(BatchTiming::startingAt(now()));
    setIsExportingVideos(true);
    BatchProgress start;
    start.total = static_cast<std::int64_t>(jobs.size());
    setVideoProgress(start);
    for (const auto& job : jobs) {
        setVideoItemState(job.asset().id, LibraryItemState::queued());
    }
    videoExportTask_ = std::make_shared<std::stop_source>();
    runVideoExport(std::make_shared<const std::vector<VideoExportJob>>(std::move(jobs)),
                   videoExportTask_);
}

// One job at a time: the next export starts only once the previous one is
// committed or removed.
QCoro::Task<> AppModel::runVideoExport(VideoJobList jobs, TaskStop stop) {
    QPointer<AppModel> self(this);
    const auto total = static_cast<std::int64_t>(jobs->size());
    std::int64_t completed = 0;
    std::int64_t failed = 0;
    for (const VideoExportJob& job : *jobs) {
        const Uuid id = job.asset().id;
        if (stop->stop_requested()) {
            setVideoItemState(id, LibraryItemState::cancelled());
            continue;
        }
        BatchProgress before;
        before.completed = completed;
        before.failed = failed;
        before.total = total;
        before.currentFilename = platform::lastPathComponent(job.asset().sourceURL);
        setVideoProgress(std::move(before));

        const Path temporary = OutputPlanner::temporaryURL(job);
        const bool temporaryWasTaken = existsAt(temporary);
        if (!temporaryWasTaken) {
            videoExportTemporary_ = temporary;
        }
        auto slot = std::make_shared<JobProgressSlot>();
        videoJobSlot_ = slot;
        setVideoJobProgress(0);
        videoJobPoll_->start();
        ModelServices::ExportProgress onProgress = [slot](double fraction) {
            slot->report(fraction);
        };
        auto work = [job, temporary, temporaryWasTaken, exporter = services_.exportVideo,
                     onProgress, token = stop->get_token()] {
            return exportAndCommit(job, temporary, temporaryWasTaken, exporter, onProgress, token);
        };
        const auto exporting = workers_->run(std::move(work));
        Outcome<Path> outcome = co_await exporting;
        if (!self) {
            co_return;
        }
        videoJobPoll_->stop();
        videoJobSlot_.reset();
        videoExportTemporary_.reset();
        setVideoJobProgress(0);
        if (auto* finalURL = std::get_if<Path>(&outcome)) {
            setVideoItemState(id, LibraryItemState::completed(std::move(*finalURL), {}));
            ++completed;
            continue;
        }
        const std::exception_ptr& error = std::get<std::exception_ptr>(outcome);
        if (isCancellation(error)) {
            setVideoItemState(id, LibraryItemState::cancelled());
        } else {
            setVideoItemState(id, LibraryItemState::failed(describe(error)));
            ++failed;
        }
    }
    BatchProgress end;
    end.completed = completed;
    end.failed = failed;
    end.total = total;
    setVideoProgress(std::move(end));
    finishVideoExport();
}

void AppModel::pollVideoJobProgress() {
    if (videoJobSlot_) {
        setVideoJobProgress(videoJobSlot_->fraction.load());
    }
}

void AppModel::finishVideoExport() {
    videoBatchTiming_.finish(now());
    Q_EMIT videoBatchTimingChanged();
    setIsExportingVideos(false);
}

// ---- Folder access ---------------------------------------------------------

bool AppModel::openSavedDestination(std::optional<Path>& folder) {
    const platform::Data* bookmark = settings_.outputRule.bookmarkData();
    if (!bookmark) {
        return true;
    }
    try {
        const platform::Data held = *bookmark;
        folder = permissions_
                     ->accessBookmarkedFolder(held,
                                              [this](const platform::Data& renewed) {
                                                  storeRenewedDestinationBookmark(renewed);
                                              })
                     ->url();
        return true;
    } catch (const std::exception&) {
        setErrorMessage(
            "The saved destination permission is no longer valid. Choose the folder again.");
        return false;
    }
}

bool AppModel::ensureParentAccess(const std::vector<ImportedAsset>& items) {
    platform::assertMainThread();
    std::vector<Path> loose;
    for (const auto& item : items) {
        if (item.importKind == ImportKind::looseFile) {
            loose.push_back(item.sourceURL);
        }
    }
    return ensureFolderGrants(loose, false);
}

bool AppModel::ensureVideoParentAccess() {
    platform::assertMainThread();
    std::vector<Path> loose;
    for (const auto& item : videoAssets_) {
        if (item.importKind == ImportKind::looseFile) {
            loose.push_back(item.sourceURL);
        }
    }
    return ensureFolderGrants(loose, true);
}

bool AppModel::grantFolder(const Path& expected, const Path& chosen,
                           const std::string& failurePrefix) {
    platform::Data bookmark;
    try {
        bookmark = permissions_->createBookmark(chosen);
    } catch (const std::exception& error) {
        setErrorMessage(failurePrefix + error.what());
        return false;
    }
    // Kept under the folder that was asked for, which is where the next
    // batch looks, even when the user reached it through a link.
    permissions_->storeFolderBookmark(bookmark, expected);
    permissions_->keepOpen(expected, std::make_shared<SecurityScopedAccess>(chosen));
    return true;
}

bool AppModel::ensureFolderGrants(const std::vector<Path>& looseSources, bool forExport) {
    // One request per parent folder, in path order; the first source of each
    // folder stands for it.
    std::map<std::string, Path> folders;
    for (const Path& source : looseSources) {
        folders.try_emplace(platform::standardizedPath(source).parent_path().string(), source);
    }
    for (const auto& [folderText, firstSource] : folders) {
        const Path folder(folderText);
        if (permissions_->accessParentFolder(firstSource) ||
            (services_.canWriteFolder && services_.canWriteFolder(folder))) {
            continue;
        }
        const std::string name = platform::lastPathComponent(folder);
        const auto chosen = services_.folderPanel->choose(
            QString::fromStdString("Grant PlumoxEdit access to " + name), "Grant Access", folder);
        if (!chosen) {
            setErrorMessage(std::string(forExport ? "Export" : "Conversion") +
                            " was cancelled because PlumoxEdit needs access to " + folderText +
                            ".");
            return false;
        }
        if (!matchesExpectedFolder(*chosen, folder)) {
            setErrorMessage("Choose the exact parent folder named " + name + ".");
            return false;
        }
        if (!grantFolder(folder, *chosen, "Could not retain access to " + folderText + ": ")) {
            return false;
        }
    }
    return true;
}

void AppModel::storeRenewedDestinationBookmark(const platform::Data& bookmark) {
    mutateSettings([&](ConversionSettings& settings) {
        settings.outputRule = OutputRule::customDirectory(bookmark);
    });
}

void AppModel::chooseDestination() {
    platform::assertMainThread();
    const auto chosen =
        services_.folderPanel->choose("Choose conversion destination", "Choose", std::nullopt);
    if (!chosen) {
        return;
    }
    platform::Data bookmark;
    try {
        bookmark = permissions_->createBookmark(platform::standardizedPath(*chosen));
    } catch (const std::exception& error) {
        setErrorMessage(std::string("Could not save access to that folder: ") + error.what());
        return;
    }
    mutateSettings([&](ConversionSettings& settings) {
        settings.outputRule = OutputRule::customDirectory(std::move(bookmark));
    });
}

void AppModel::resetDestination() {
    platform::assertMainThread();
    mutateSettings(
        [](ConversionSettings& settings) { settings.outputRule = OutputRule::sourceDirectory(); });
}

void AppModel::grantRequestedParentAccess() {
    platform::assertMainThread();
    if (!requestedParentAccessURL_) {
        return;
    }
    const Path requested = *requestedParentAccessURL_;
    const std::string name = platform::lastPathComponent(requested);
    const auto chosen = services_.folderPanel->choose(
        QString::fromStdString("Grant PlumoxEdit access to " + name), "Grant Access", requested);
    if (!chosen) {
        return;
    }
    if (!matchesExpectedFolder(*chosen, requested)) {
        setErrorMessage("Choose the exact parent folder named " + name + ".");
        return;
    }
    if (!grantFolder(requested, *chosen, "Could not retain folder access: ")) {
        return;
    }
    setRequestedParentAccessURL(std::nullopt);
    setErrorMessage(std::nullopt);
    if (mediaSection_ == MediaSection::videos) {
        exportVideos();
    } else {
        startConversion(multiFrameAssetCount() != 0);
    }
}

} // namespace corvane
