/*
 * Runs one image conversion batch from the user's request to its end, with every model change made
 * on the GUI thread. start checks the library and the format and may ask for first-frame
 * confirmation; prepare obtains folder access and snapshots the library and settings; planAndBegin
 * plans the jobs on a worker; begin marks every item queued and launches run, which converts on a
 * worker while ProgressRelay funnels reports back to applyProgress. The counter batch_ and the
 * per-batch relay tie each queued hand-over to the batch that produced it, and finish records the
 * timing and clears the converting flag.
 */
#include "Corvane/model/ImageConversionBatch.h"

#include "Corvane/model/AppModel.h"
#include "Corvane/model/DebugLog.h"
#include "Corvane/model/FolderAccess.h"
#include "Corvane/model/StaleTemporarySweep.h"
#include "Corvane/platform/MainThread.h"
#include "CorvaneKit/core/CorvaneError.h"
#include "CorvaneKit/image/OutputPlanner.h"
#include "CorvaneKit/platform/foundation/FilePath.h"

#include <QPointer>
#include <algorithm>
#include <mutex>
#include <qcoro/qcorofuture.h>
#include <utility>

namespace corvane {

// Hands the converter's reports to the GUI thread without ever waiting on
// it. Reports that arrive while one hand-over is still queued are merged
// into it: the newest counts win, and every finished result is kept, so each
// tile still gets its state.
struct ImageConversionBatch::ProgressRelay {
    std::mutex mutex;
    // Newest report not yet taken; each push overwrites it, so a burst of reports reaches the GUI
    // only as its last counts.
    std::optional<BatchProgress> latest;
    // Every result reported since the last take, in arrival order; unlike latest these accumulate,
    // so no tile misses its final state.
    std::vector<ConversionResult> finished;
    // True while a hand-over is posted but not yet taken; it makes push answer true once per
    // hand-over.
    bool queued = false;
    // Set when the batch ends; from then on push drops reports and never asks for a hand-over.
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
        // exchange returns the old flag: only the first push after a take sees false and returns
        // true, so five reports between two takes post one hand-over, not five.
        return !std::exchange(queued, true);
    }

    struct Batch {
        std::optional<BatchProgress> latest;
        std::vector<ConversionResult> finished;
    };
    Batch take() {
        const std::lock_guard lock(mutex);
        // Clearing queued under the lock means a report pushed right after this take posts a fresh
        // hand-over instead of relying on one that has already run.
        queued = false;
        return {std::exchange(latest, std::nullopt), std::exchange(finished, {})};
    }

    void close() {
        const std::lock_guard lock(mutex);
        closed = true;
        // Dropping what is left means a hand-over still in the queue finds nothing to apply.
        latest.reset();
        finished.clear();
    }
};

struct ImageConversionBatch::PlanningRequest {
    std::vector<ImportedAsset> assets;
    ImageFormat format;
    ConversionSettings settings;
    std::optional<std::filesystem::path> outputFolder;
    std::string exportName;
    std::map<platform::Uuid, CropRegion> crops;
};

namespace {

// Plans every image in library order; two images of one batch never get
// the same file. Runs on a worker: the planner creates folders and looks
// for free names.
template <class Request> std::vector<ResolvedConversionJob> planConversion(const Request& request) {
    // Paths already given to earlier images of this batch; the planner receives them so a later
    // image wanting the same file is given another.
    OutputPlanner::ReservedPaths reserved;
    std::vector<ResolvedConversionJob> jobs;
    jobs.reserve(request.assets.size());
    // The index and the total go to exportFileName, and its result is passed to the planner as
    // this image's name.
    const auto count = static_cast<std::int64_t>(request.assets.size());
    for (std::int64_t index = 0; index < count; ++index) {
        const ImportedAsset& asset = request.assets[static_cast<std::size_t>(index)];
        const ResolvedConversionJob planned = OutputPlanner::plan(
            asset, request.format, request.settings, request.outputFolder, reserved,
            AppModel::exportFileName(request.exportName, index, count));
        // An image without an entry in crops keeps an empty crop and converts uncropped.
        std::optional<CropRegion> crop;
        if (const auto entry = request.crops.find(asset.id); entry != request.crops.end()) {
            crop = entry->second;
        }
        // Reserved by standardized path, so two spellings of one file count as the same
        // reservation.
        reserved.insert(platform::standardizedPath(planned.destinationURL()).string());
        // The job is rebuilt from the plan only to attach the crop.
        jobs.emplace_back(planned.id(), planned.asset(), planned.destinationURL(),
                          planned.settings(), crop);
    }
    return jobs;
}

// Maps a finished result to its tile state: completed with output and warnings, failed with its
// message, and any other outcome as cancelled.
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

ImageConversionBatch::ImageConversionBatch(AppModel& model, const ModelServices& services,
                                           std::shared_ptr<WorkerHost> workers,
                                           FolderAccess& folders)
    : model_(model), services_(services), workers_(std::move(workers)), folders_(folders) {}

// Only requests a stop of a running conversion; it does not wait for the worker.
ImageConversionBatch::~ImageConversionBatch() {
    cancel();
}

// preparing_ covers the time before the model's converting flag is set, so a second start during
// folder access or planning is refused.
bool ImageConversionBatch::isRunning() const {
    return preparing_ || model_.isConverting();
}

void ImageConversionBatch::cancel() {
    if (task_) {
        task_->request_stop();
    }
}

void ImageConversionBatch::start(bool confirmed) {
    platform::assertMainThread();
    // An empty library or a batch already under way: nothing to start.
    if (model_.assets().empty() || isRunning()) {
        return;
    }
    // With multi-frame items the model is told to ask for confirmation, and the batch goes on only
    // from a later call with confirmed true.
    if (multiFrameAssetCount() > 0 && !confirmed) {
        model_.setShouldConfirmFirstFrameExport(true);
        return;
    }
    // Checked here to fail at once, and checked again in prepare after the awaited panel.
    if (!services_.catalog->format(model_.settings().outputFormatID)) {
        model_.setErrorMessage("The selected output format is unavailable on this computer.");
        return;
    }
    prepare();
}

QCoro::Task<> ImageConversionBatch::prepare() {
    // The model may be destroyed while a panel is awaited; members are touched after a suspension
    // only once this pointer is checked.
    const QPointer<AppModel> model(&model_);
    // Set before anything is awaited, so isRunning is already true while a panel is up.
    preparing_ = true;
    // The batch is the library as it was when the user asked; removal and
    // clearing are refused until it starts.
    std::vector<ImportedAsset> library = model_.assets();
    std::optional<std::filesystem::path> outputFolder;
    bool granted = true;
    // A saved destination bookmark means every output goes to that one folder, so only it must
    // open; otherwise each loose item's parent folder may need a grant.
    if (model_.settings().outputRule.bookmarkData()) {
        granted = folders_.openSavedDestination(outputFolder);
    } else {
        auto asking = folders_.ensureParentAccess(library);
        granted = co_await asking;
    }
    if (!model) {
        co_return;
    }
    // The panel was window-modal, not a nested loop: the settings may have
    // changed while it was up.
    const ConversionSettings settings = model_.settings();
    const std::optional<ImageFormat> format = services_.catalog->format(settings.outputFormatID);
    // A refused grant has already set its own error, so the format error is set only when access
    // was granted.
    if (granted && !format) {
        model_.setErrorMessage("The selected output format is unavailable on this computer.");
    }
    // preparing_ is cleared on both failure paths, so start can be tried again.
    if (!granted || !format) {
        preparing_ = false;
        co_return;
    }
    // The library is the snapshot taken before the panel; settings, crops and export name are read
    // afresh after it.
    planAndBegin(std::make_shared<const PlanningRequest>(
        PlanningRequest{std::move(library), *format, settings, outputFolder,
                        model_.imageExportName(), model_.cropRegions()}));
}

QCoro::Task<> ImageConversionBatch::planAndBegin(std::shared_ptr<const PlanningRequest> request) {
    QPointer<AppModel> model(&model_);
    // With a custom rule the output goes to the bookmarked folder, so only without one does a
    // failed folder creation ask for a parent grant.
    const bool customRule = request->settings.outputRule.bookmarkData() != nullptr;
    // The plan comes back shared: each job carries its image's thumbnail, and
    // copying them all out of the future stalled the GUI thread for tens of
    // milliseconds (a playing video skipped frames when a batch started).
    auto work = [request] {
        return std::make_shared<const std::vector<ResolvedConversionJob>>(planConversion(*request));
    };
    const auto planning = workers_->run(WorkerLane::longJobs, std::move(work));
    Outcome<JobList> outcome = co_await planning;
    if (!model) {
        co_return;
    }
    // Cleared on success too: begin then sets the converting flag in the same turn, so isRunning
    // never reads false between planning and conversion.
    preparing_ = false;
    // The failure is rethrown only to tell a CorvaneError, whose case and url are used, from any
    // other exception.
    if (auto* error = std::get_if<std::exception_ptr>(&outcome)) {
        try {
            std::rethrow_exception(*error);
        } catch (const CorvaneError& failure) {
            logFailureCause("Planning the image batch", *error);
            if (failure.errorCase() == CorvaneError::Case::cannotCreateOutputDirectory &&
                !customRule) {
                // Stores the folder that could not be created, so FolderAccess::grantRequested can
                // ask the user for it.
                model_.setRequestedParentAccessURL(failure.url());
            }
            model_.setErrorMessage(failure.message());
        } catch (...) {
            model_.setErrorMessage(failureText(*error, "Planning the image batch"));
        }
        co_return;
    }
    begin(std::get<JobList>(std::move(outcome)));
}

void ImageConversionBatch::begin(JobList jobs) {
    platform::assertMainThread();
    std::vector<std::filesystem::path> destinations;
    destinations.reserve(jobs->size());
    for (const auto& job : *jobs) {
        destinations.push_back(job.destinationURL());
    }
    // The destination paths are handed to sweepStaleTemporaries before any conversion starts.
    sweepStaleTemporaries(*workers_, model_, destinations);
    model_.setImageBatchTiming(BatchTiming::startingAt(model_.now()));
    model_.setIsConverting(true);
    // Old results are cleared and total is set before the items go queued, so progress starts at
    // zero out of jobs->size().
    model_.setResults({});
    BatchProgress start;
    start.total = static_cast<std::int64_t>(jobs->size());
    model_.setProgress(start);
    for (const auto& job : *jobs) {
        model_.setItemState(job.asset().id, LibraryItemState::queued());
    }
    // A fresh stop source and relay for each batch; the previous batch's relay stays closed and
    // its stop source is not reused.
    task_ = std::make_shared<std::stop_source>();
    relay_ = std::make_shared<ProgressRelay>();
    // ++batch_ numbers this batch; applyProgress ignores hand-overs carrying an older number.
    run(++batch_, std::move(jobs), task_);
}

QCoro::Task<> ImageConversionBatch::run(std::uint64_t batch, JobList jobs, TaskStop stop) {
    QPointer<AppModel> model(&model_);
    // A copy, so the callback and this coroutine keep this batch's relay alive even after relay_
    // is replaced.
    const std::shared_ptr<ProgressRelay> relay = relay_;
    // The converter calls back on its workers, one report at a time; the
    // hand-over is queued and never waits for the GUI thread. A queued
    // hand-over is dropped with the model, and this part dies with it.
    BatchConverter::ProgressCallback onProgress = [relay, host = workers_, part = this,
                                                   batch](const BatchProgress& report) {
        // Only the push that flips queued posts; later reports of the burst are carried by the
        // pending hand-over.
        if (relay->push(report)) {
            host->post([part, batch] { part->applyProgress(batch); });
        }
    };
    // jobs is a shared pointer, so the worker shares the plan with the GUI thread instead of
    // taking its own copy.
    auto work = [converter = services_.converter, jobs, onProgress, token = stop->get_token()] {
        return converter->convert(*jobs, onProgress, token);
    };
    const auto converting = workers_->run(WorkerLane::longJobs, std::move(work));
    Outcome<std::vector<ConversionResult>> outcome = co_await converting;
    if (!model) {
        co_return;
    }
    // Reports queued before this point have been applied (queued calls run
    // in order); nothing arrives after the batch's end.
    relay->close();
    // On failure the results cleared in begin stay empty, so the loop below applies nothing and
    // only the error is set.
    if (auto* results = std::get_if<std::vector<ConversionResult>>(&outcome)) {
        model_.setResults(std::move(*results));
    } else {
        model_.setErrorMessage(failureText(std::get<std::exception_ptr>(outcome), "The image batch"));
    }
    // Every result is applied again from the final list, so tiles whose report was dropped by
    // close still reach their state.
    for (const ConversionResult& result : model_.results()) {
        applyResult(result);
    }
    model_.refreshPreview();
    finish();
}

void ImageConversionBatch::applyProgress(std::uint64_t batch) {
    // Ignores a hand-over from an older batch, one arriving after finish, or one before any relay
    // exists.
    if (batch != batch_ || !model_.isConverting() || !relay_) {
        return;
    }
    ProgressRelay::Batch reports = relay_->take();
    if (reports.latest) {
        model_.setProgress(std::move(*reports.latest));
    }
    for (const ConversionResult& result : reports.finished) {
        applyResult(result);
    }
}

void ImageConversionBatch::applyResult(const ConversionResult& result) {
    model_.setItemState(result.id, stateOf(result));
}

void ImageConversionBatch::finish() {
    BatchTiming timing = model_.imageBatchTiming();
    timing.finish(model_.now());
    model_.setImageBatchTiming(timing);
    model_.setIsConverting(false);
}

// Counts items with frameCount above 1; any count above zero makes start ask for first-frame
// confirmation.
std::int64_t ImageConversionBatch::multiFrameAssetCount() const {
    const auto& assets = model_.assets();
    return std::count_if(assets.begin(), assets.end(), [](const ImportedAsset& asset) {
        return asset.descriptor.frameCount > 1;
    });
}

// Builds the advisories from the current settings and library; when the format is unknown, the
// checks that need its capabilities are skipped.
std::vector<std::string> ImageConversionBatch::warnings() const {
    std::vector<std::string> warnings;
    if (const std::int64_t frames = multiFrameAssetCount(); frames > 0) {
        warnings.push_back(std::to_string(frames) +
                           " animated or multipage item(s) require first-frame confirmation.");
    }
    const ConversionSettings& settings = model_.settings();
    const auto& assets = model_.assets();
    const std::optional<ImageFormat> format = services_.catalog->format(settings.outputFormatID);
    const auto any = [&](auto predicate) {
        return std::any_of(assets.begin(), assets.end(), predicate);
    };
    if (format && !format->capabilities.supportsAlpha &&
        any([](const ImportedAsset& asset) { return asset.descriptor.hasAlpha; })) {
        warnings.emplace_back(
            "The selected format cannot store transparency; transparent pixels will be flattened.");
    }
    if (settings.metadataPolicy == MetadataPolicy::preserveWhenSupported && format &&
        format->capabilities.metadataNote) {
        warnings.push_back(*format->capabilities.metadataNote);
    }
    // The HDR warning is left out when the output is HEIC or the catalog's AVIF identifier, and
    // applies only under preserveAppearance.
    if (any([](const ImportedAsset& asset) { return asset.descriptor.isHDR; }) &&
        settings.colorPolicy == ColorPolicy::preserveAppearance &&
        settings.outputFormatID != "public.heic" &&
        settings.outputFormatID != FormatCatalog::avifIdentifier) {
        warnings.emplace_back("The batch contains HDR images. This output may reduce their dynamic "
                              "range; choose tone-map to SDR for predictable results.");
    }
    return warnings;
}

} // namespace corvane
