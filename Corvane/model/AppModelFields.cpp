// The observed fields of the model: one getter and one setter each, the
// setter announcing the store by the rules in AppModel.h. The libraries'
// fields live in their MediaLibrary.
#include "Corvane/model/AppModel.h"

#include "Corvane/model/LivePreview.h"
#include "Corvane/platform/MainThread.h"

#include <utility>

namespace corvane {

namespace {

template <class T> bool assignIfDifferent(T& field, T&& value) {
    if (field == value) {
        return false;
    }
    field = std::forward<T>(value);
    return true;
}

} // namespace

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
    return images_->items();
}

void AppModel::setAssets(std::vector<ImportedAsset> assets) {
    images_->setItems(std::move(assets));
}

const AppModel::IDSet& AppModel::selectedIDs() const {
    return images_->selection();
}

void AppModel::setSelectedIDs(IDSet ids) {
    images_->setSelection(std::move(ids));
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

void AppModel::mutateVideoExportSettings(
    const std::function<void(VideoExportSettings&)>& change) {
    platform::assertMainThread();
    change(videoExportSettings_);
    settingsStore_->saveVideoSettings(videoExportSettings_);
    Q_EMIT videoExportSettingsChanged();
}

const AppModel::ItemStates& AppModel::itemStates() const {
    return images_->states();
}

void AppModel::setItemStates(ItemStates states) {
    images_->setStates(std::move(states));
}

void AppModel::setItemState(const Uuid& id, LibraryItemState state) {
    images_->setState(id, std::move(state));
}

bool AppModel::isImporting() const {
    return images_->isImporting();
}

void AppModel::setIsImporting(bool value) {
    images_->setImporting(value);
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
    return images_->edits();
}

void AppModel::setCropRegions(std::map<Uuid, CropRegion> regions) {
    images_->setEdits(std::move(regions));
}

const std::vector<ImportedVideoAsset>& AppModel::videoAssets() const {
    return videos_->items();
}

void AppModel::setVideoAssets(std::vector<ImportedVideoAsset> assets) {
    videos_->setItems(std::move(assets));
}

const AppModel::IDSet& AppModel::selectedVideoIDs() const {
    return videos_->selection();
}

void AppModel::setSelectedVideoIDs(IDSet ids) {
    videos_->setSelection(std::move(ids));
}

const AppModel::ItemStates& AppModel::videoItemStates() const {
    return videos_->states();
}

void AppModel::setVideoItemStates(ItemStates states) {
    videos_->setStates(std::move(states));
}

void AppModel::setVideoItemState(const Uuid& id, LibraryItemState state) {
    videos_->setState(id, std::move(state));
}

const std::map<AppModel::Uuid, VideoTrimRange>& AppModel::videoTrimRanges() const {
    return videos_->edits();
}

void AppModel::setVideoTrimRanges(std::map<Uuid, VideoTrimRange> ranges) {
    videos_->setEdits(std::move(ranges));
}

bool AppModel::isImportingVideos() const {
    return videos_->isImporting();
}

void AppModel::setIsImportingVideos(bool value) {
    videos_->setImporting(value);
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

const std::optional<AppModel::Uuid>& AppModel::exportingVideoID() const {
    return exportingVideoID_;
}

void AppModel::setExportingVideoID(std::optional<Uuid> id) {
    platform::assertMainThread();
    if (assignIfDifferent(exportingVideoID_, std::move(id))) {
        Q_EMIT exportingVideoIDChanged();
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

} // namespace corvane
