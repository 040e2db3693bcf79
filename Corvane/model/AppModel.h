#pragma once

#include "Corvane/model/BatchTiming.h"
#include "Corvane/model/DirectoryPermissionManager.h"
#include "Corvane/model/LibraryItemState.h"
#include "Corvane/model/MediaLibrary.h"
#include "Corvane/model/MediaSection.h"
#include "Corvane/model/ModelServices.h"
#include "Corvane/model/PreviewState.h"
#include "Corvane/model/SettingsStore.h"
#include "CorvaneKit/core/ImportedAsset.h"
#include "CorvaneKit/image/ConversionResult.h"
#include "CorvaneKit/image/ConversionSettings.h"
#include "CorvaneKit/image/CropRegion.h"
#include "CorvaneKit/image/FormatCatalog.h"
#include "CorvaneKit/image/ResolvedConversionJob.h"
#include "CorvaneKit/platform/foundation/Uuid.h"
#include "CorvaneKit/video/ImportedVideoAsset.h"
#include "CorvaneKit/video/VideoExportJob.h"
#include "CorvaneKit/video/VideoExportSettings.h"
#include "CorvaneKit/video/VideoTrimRange.h"

#include <QObject>
#include <QString>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <qcoro/qcorotask.h>
#include <set>
#include <stop_token>
#include <string>
#include <variant>
#include <vector>

namespace corvane {

class WorkerHost;
class FolderAccess;
class LivePreview;
class ImageConversionBatch;
class VideoExportBatch;
class VideoExportControls;

// The application's one state object: both libraries, the selections, item
// states, crops and trims, both settings, each library's batch record, the
// live preview, the flags that open sheets and alerts, and the latest error.
// It runs imports, image batches and the preview, keeps the settings and the
// folder grants between runs.
//
// GUI thread only: every getter, setter and operation. Work that runs
// elsewhere gets copies and reports back through queued calls.
//
// Change announcement: every observed field has one `<field>Changed` signal,
// emitted after the store. A whole value stored into a field with equality
// (sections, libraries, selections, settings, crops, trims, flags, IDs,
// names, the error, the requested folder) is announced only when it differs.
// Item-state maps, results, the preview state, timings and progress are
// announced on every store. Every in-place change (one map entry, one member
// of the settings, finishing a timing) is announced. Storing `selectedIDs`
// always refreshes the preview; storing `settings` always saves them, then
// refreshes the preview; storing `videoExportSettings` always saves them.
// These effects run before the signal. Views should refresh their controls
// under QSignalBlocker: every write back through a setter has these effects
// again, even when nothing changed.
//
// Operations whose preconditions do not hold (nothing to do, a batch
// running, no single selection...) return without a message or a change.
class AppModel final : public QObject {
    Q_OBJECT

public:
    using Uuid = platform::Uuid;
    using Path = std::filesystem::path;
    using IDSet = std::set<Uuid>;
    using ItemStates = std::map<Uuid, LibraryItemState>;

    // The application's model: real engines, settings in `defaults` (the
    // standard store in the application), grants in the standard store.
    explicit AppModel(std::shared_ptr<platform::UserDefaults> defaults, QObject* parent = nullptr);
    // A model over the given services (tests, views' tests).
    explicit AppModel(ModelServices services, QObject* parent = nullptr);
    // Stops every task, waits a bounded time for the workers, and removes the
    // preview files and the temporary file of a running video export. A
    // worker that outlives the wait touches nothing of the model; it only
    // holds the services it was given.
    ~AppModel() override;

    AppModel(const AppModel&) = delete;
    AppModel& operator=(const AppModel&) = delete;

    // ---- Observed fields ------------------------------------------------

    MediaSection mediaSection() const;
    void setMediaSection(MediaSection section);

    const std::vector<ImportedAsset>& assets() const;
    void setAssets(std::vector<ImportedAsset> assets);

    const IDSet& selectedIDs() const;
    void setSelectedIDs(IDSet ids); // refreshes the preview, changed or not

    const ConversionSettings& settings() const;
    void setSettings(ConversionSettings settings); // saves and refreshes, changed or not
    // Changes members of the settings in place (the inspector's controls):
    // always announced, saved and the preview refreshed.
    void mutateSettings(const std::function<void(ConversionSettings&)>& change);

    const VideoExportSettings& videoExportSettings() const;
    void setVideoExportSettings(VideoExportSettings settings); // saves, changed or not

    const ItemStates& itemStates() const;
    void setItemStates(ItemStates states);
    void setItemState(const Uuid& id, LibraryItemState state); // in place

    bool isImporting() const;
    void setIsImporting(bool value);

    bool isConverting() const;
    void setIsConverting(bool value);

    const BatchTiming& imageBatchTiming() const;
    void setImageBatchTiming(BatchTiming timing);

    const BatchProgress& progress() const;
    void setProgress(BatchProgress progress);

    const std::vector<ConversionResult>& results() const;
    void setResults(std::vector<ConversionResult> results);

    const PreviewState& previewState() const;
    void setPreviewState(PreviewState state);

    const std::map<Uuid, CropRegion>& cropRegions() const;
    void setCropRegions(std::map<Uuid, CropRegion> regions);

    const std::vector<ImportedVideoAsset>& videoAssets() const;
    void setVideoAssets(std::vector<ImportedVideoAsset> assets);

    const IDSet& selectedVideoIDs() const;
    void setSelectedVideoIDs(IDSet ids);

    const ItemStates& videoItemStates() const;
    void setVideoItemStates(ItemStates states);
    void setVideoItemState(const Uuid& id, LibraryItemState state); // in place

    const std::map<Uuid, VideoTrimRange>& videoTrimRanges() const;
    void setVideoTrimRanges(std::map<Uuid, VideoTrimRange> ranges);

    bool isImportingVideos() const;
    void setIsImportingVideos(bool value);

    bool isExportingVideos() const;
    void setIsExportingVideos(bool value);

    const BatchTiming& videoBatchTiming() const;
    void setVideoBatchTiming(BatchTiming timing);

    const BatchProgress& videoProgress() const;
    void setVideoProgress(BatchProgress progress);

    // The share (0 to 1) of the running video export that the exporter
    // reports written, so a long export does not sit still between the
    // counts of videoProgress; 0 between jobs and outside a batch. Read
    // from the exporter about ten times a second.
    double videoJobProgress() const;
    void setVideoJobProgress(double fraction);

    // The video whose export runs now (its state stays queued until the
    // export ends); none between jobs and outside a batch.
    const std::optional<Uuid>& exportingVideoID() const;
    void setExportingVideoID(std::optional<Uuid> id);

    bool isComparisonPresented() const;
    void setIsComparisonPresented(bool value);

    const std::optional<Uuid>& editingAssetID() const;
    void setEditingAssetID(std::optional<Uuid> id);

    const std::optional<Uuid>& editingVideoID() const;
    void setEditingVideoID(std::optional<Uuid> id);

    const std::optional<Uuid>& previewingVideoID() const;
    void setPreviewingVideoID(std::optional<Uuid> id);

    bool isDropTargeted() const;
    void setIsDropTargeted(bool value);

    const std::string& imageExportName() const;
    void setImageExportName(std::string name);

    const std::string& videoExportName() const;
    void setVideoExportName(std::string name);

    bool shouldConfirmFirstFrameExport() const;
    void setShouldConfirmFirstFrameExport(bool value);

    const std::optional<std::string>& errorMessage() const;
    void setErrorMessage(std::optional<std::string> message);

    const std::optional<Path>& requestedParentAccessURL() const;
    void setRequestedParentAccessURL(std::optional<Path> url);

    // ---- Derived questions (worked out on every call) ----------------------

    // The first selected image in the set's order, else the first image.
    std::optional<ImportedAsset> selectedAsset() const;
    std::optional<ImportedAsset> editingAsset() const;
    std::optional<ImportedVideoAsset> editingVideo() const;
    std::optional<ImportedVideoAsset> previewingVideo() const;
    // The videos section is on screen and a video is in the trim window.
    bool isEditingVideo() const;
    // The following answer for the section on screen.
    bool isCurrentSectionEmpty() const;
    std::int64_t currentSelectionCount() const;
    bool isImportingCurrentSection() const;
    bool isBusy() const;
    const BatchProgress& currentProgress() const;
    // The running job's own share done: the video export's, 0 for images
    // (an image batch settles its jobs too quickly to report within one).
    double currentJobProgress() const;
    const BatchTiming& currentBatchTiming() const;

    // The current instant of the model's continuous clock, for elapsed texts.
    platform::ContinuousClock::time_point now() const;

    const FormatCatalog& catalog() const;
    DirectoryPermissionManager& permissions();
    const SettingsStore& settingsStore() const;

    // ---- Selection and editing ---------------------------------------------

    // A plain click selects only `id`; an extending (Ctrl) click toggles it.
    void toggleSelection(const Uuid& id, bool extend);
    void toggleVideoSelection(const Uuid& id, bool extend);
    // Selects every item of the section on screen.
    void selectAll();
    void selectAllImages();
    // Removes the selected items of the section on screen; refused while its
    // batch runs.
    void removeSelected();
    void removeSelectedImages();
    // Empties the section on screen back to a fresh start (settings and
    // export names stay); refused while its batch runs.
    void clearLibrary();
    void clearImages();

    // The entry, or ready without one. The reference is valid until the
    // next change of that map.
    const LibraryItemState& itemState(const Uuid& id) const;
    const LibraryItemState& videoItemState(const Uuid& id) const;
    // The stored trim, else the whole video (0 to its duration, or 0 to 0 for
    // a negative or NaN duration).
    VideoTrimRange trimRange(const ImportedVideoAsset& video) const;
    // Stores the trim (a whole-video trim within 0.001 s removes it) and
    // resets the video's state to ready.
    void setTrimRange(const Uuid& id, double startSeconds, double endSeconds);
    CropRegion cropRegion(const Uuid& id) const; // the whole image without an entry
    // Stores the crop (one within 1e-4 of the whole image removes it);
    // always announced; refreshes the preview.
    void setCropRegion(const Uuid& id, const CropRegion& region);
    // Opens the comparison sheet when the preview is ready.
    void showComparison();
    // Opens the crop editor for the one selected image.
    void editSelectedImage();
    // The first selected video in the set's order, else the first video.
    std::optional<ImportedVideoAsset> selectedVideo() const;
    // Opens the trim window / the player for the one selected video.
    void editSelectedVideo();
    void previewSelectedVideo();

    // ---- Import ------------------------------------------------------------

    // Splits files and folders: loose videos to the video library, other
    // loose files to the image library, folders to the section on screen;
    // a drop of one kind of file only switches to its section.
    void addURLs(const std::vector<Path>& urls);
    // Starts a background import into that library, superseding a running
    // one. Items already in the library (by standardized path) are skipped.
    void importImages(const std::vector<Path>& urls);
    void importVideos(const std::vector<Path>& urls);
    // Asks for a folder and imports it.
    void chooseImportFolder();

    // ---- Image conversion --------------------------------------------------

    // Checks, asks for confirmation and folder access when needed, plans one
    // job per image and starts the batch. Errors go to errorMessage.
    void startConversion(bool confirmed);
    // Stops the running batch of the section on screen.
    void cancelBatch();
    // The trimmed name; with two or more items, followed by "-" and index + 1.
    static std::optional<std::string> exportFileName(const std::string& name, std::int64_t index,
                                                     std::int64_t count);
    std::int64_t multiFrameAssetCount() const;
    std::vector<std::string> conversionWarnings() const;

    // ---- Live preview ------------------------------------------------------

    // Restarts the preview of the selected image after a 0.3 s pause.
    void refreshPreview();
    // Deletes the file behind the last ready preview.
    void discardPreviousPreview();
    // Deletes the preview folder and everything in it.
    void removePreviewFolder();

    // ---- Video export and its settings -------------------------------------

    // Checks, asks for folder access when needed, plans one job per video
    // of the library and exports them one after another, each into a hidden
    // temporary file that is then moved to a free name. Refused while the
    // trim window is open. Errors before the start go to errorMessage; a
    // failing video only fails its tile.
    void exportVideos();

    // The video export controls. Each is ignored while videos export (or a
    // batch is being planned); otherwise it stores the settings (normalised),
    // which saves them even when nothing changed, and puts the record of the
    // last video batch back to its start: timing not started, every video
    // ready, zero progress.
    void setVideoExportMode(VideoExportMode mode); // keeps the resolution when the mode offers it
    // Ignored when the current mode does not offer the resolution.
    void setVideoResolution(VideoExportResolution resolution);
    // Ignored for a lossless copy; clamped to the allowed range.
    void setVideoBitrate(std::optional<std::int64_t> bitsPerSecond);
    void setVideoOutputContainer(VideoOutputContainer container);
    // Keys are stored as given. Always announced.
    void setMetadataKeyIncluded(const std::string& key, bool included);
    void setTrackIncluded(const std::string& key, bool included);
    void setPreserveSubtitles(bool preserve);

    // ---- Folder access -----------------------------------------------------

    // Makes sure every loosely imported item's folder may be written, asking
    // for a grant in path order where needed. False (with errorMessage set)
    // when the user declined or chose the wrong folder.
    // Opens the saved destination folder through its bookmark into `folder`
    // (left empty when none is saved); false, with the error set, when the
    // bookmark no longer opens.
    bool openSavedDestination(std::optional<Path>& folder);
    // The grant panels are window-modal and awaited.
    QCoro::Task<bool> ensureParentAccess(std::vector<ImportedAsset> items);
    QCoro::Task<bool> ensureVideoParentAccess();
    // Asks for a destination folder and stores it in the settings.
    void chooseDestination();
    // Puts outputs back beside their sources.
    void resetDestination();
    // Asks for the folder in requestedParentAccessURL and retries the batch
    // of the section on screen.
    void grantRequestedParentAccess();

Q_SIGNALS:
    void mediaSectionChanged();
    void assetsChanged();
    void selectedIDsChanged();
    void settingsChanged();
    void videoExportSettingsChanged();
    void itemStatesChanged();
    void isImportingChanged();
    void isConvertingChanged();
    void imageBatchTimingChanged();
    void progressChanged();
    void resultsChanged();
    void previewStateChanged();
    void cropRegionsChanged();
    void videoAssetsChanged();
    void selectedVideoIDsChanged();
    void videoItemStatesChanged();
    void videoTrimRangesChanged();
    void isImportingVideosChanged();
    void isExportingVideosChanged();
    void videoBatchTimingChanged();
    void videoProgressChanged();
    void videoJobProgressChanged();
    void exportingVideoIDChanged();
    void isComparisonPresentedChanged();
    void editingAssetIDChanged();
    void editingVideoIDChanged();
    void previewingVideoIDChanged();
    void isDropTargetedChanged();
    void imageExportNameChanged();
    void videoExportNameChanged();
    void shouldConfirmFirstFrameExportChanged();
    void errorMessageChanged();
    void requestedParentAccessURLChanged();

private:
    friend class VideoExportControls;

    using ImageLibrary = MediaLibrary<ImportedAsset, CropRegion>;
    using VideoLibrary = MediaLibrary<ImportedVideoAsset, VideoTrimRange>;

    void construct();
    std::unique_ptr<ImageLibrary> makeImageLibrary();
    std::unique_ptr<VideoLibrary> makeVideoLibrary();
    // Changes members of the video settings in place: always announced and
    // saved.
    void mutateVideoExportSettings(const std::function<void(VideoExportSettings&)>& change);
    void openSelectedVideo(void (AppModel::*setter)(std::optional<Uuid>));
    QCoro::Task<> importChosenFolder();
    QCoro::Task<> grantAndRetry();
    void releaseImportScopesWhenEmpty();

    // --- Services (constant after construction) -----------------------------
    ModelServices services_;
    std::shared_ptr<WorkerHost> workers_;
    std::unique_ptr<SettingsStore> settingsStore_;
    std::unique_ptr<DirectoryPermissionManager> permissions_;

    // --- Observed fields outside the libraries ------------------------------
    MediaSection mediaSection_ = MediaSection::images;
    ConversionSettings settings_;
    VideoExportSettings videoExportSettings_;
    bool isConverting_ = false;
    BatchTiming imageBatchTiming_;
    BatchProgress progress_;
    std::vector<ConversionResult> results_;
    PreviewState previewState_;
    bool isExportingVideos_ = false;
    BatchTiming videoBatchTiming_;
    BatchProgress videoProgress_;
    double videoJobProgress_ = 0;
    std::optional<Uuid> exportingVideoID_;
    bool isComparisonPresented_ = false;
    std::optional<Uuid> editingAssetID_;
    std::optional<Uuid> editingVideoID_;
    std::optional<Uuid> previewingVideoID_;
    bool isDropTargeted_ = false;
    std::string imageExportName_;
    std::string videoExportName_;
    bool shouldConfirmFirstFrameExport_ = false;
    std::optional<std::string> errorMessage_;
    std::optional<Path> requestedParentAccessURL_;

    // --- The parts, each owning the rules of one concern --------------------
    std::unique_ptr<ImageLibrary> images_;
    std::unique_ptr<VideoLibrary> videos_;
    std::unique_ptr<FolderAccess> folders_;
    std::unique_ptr<LivePreview> preview_;
    std::unique_ptr<ImageConversionBatch> conversion_;
    std::unique_ptr<VideoExportBatch> videoExport_;
    std::unique_ptr<VideoExportControls> videoControls_;
};

} // namespace corvane
