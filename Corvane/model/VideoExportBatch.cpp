#include "Corvane/model/VideoExportBatch.h"

#include "Corvane/model/AppModel.h"
#include "Corvane/model/FolderAccess.h"
#include "Corvane/model/StaleTemporarySweep.h"
#include "Corvane/platform/MainThread.h"
#include "CorvaneKit/core/CorvaneError.h"
#include "CorvaneKit/image/OutputPlanner.h"
#include "CorvaneKit/platform/foundation/Cancellation.h"
#include "CorvaneKit/platform/foundation/FileIdentity.h"
#include "CorvaneKit/platform/foundation/FilePath.h"
#include "CorvaneKit/video/VideoOutputPlanner.h"

#include <QPointer>
#include <algorithm>
#include <atomic>
#include <qcoro/qcorofuture.h>

namespace corvane {

using Path = std::filesystem::path;

struct VideoExportBatch::PlanningRequest {
    std::vector<ImportedVideoAsset> videos;
    std::vector<VideoTrimRange> trims; // one per video
    VideoExportSettings settings;
    OutputRule rule;
    std::optional<Path> outputFolder;
    std::string exportName;
};

// The share of the running export done, written by the exporter's threads
// and read by the GUI thread's timer.
struct VideoExportBatch::JobProgressSlot {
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

// Plans every video in library order; two videos of one batch never get
// the same file. Runs on a worker: the planner creates folders and looks
// for free names.
template <class Request> std::vector<VideoExportJob> planVideoExport(const Request& request) {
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
}

bool existsAt(const Path& path) {
    std::error_code error;
    return std::filesystem::exists(std::filesystem::symlink_status(path, error));
}

// Exports one job into its temporary file and moves that to a free name;
// returns the final location. The exporter removes what it made when it
// fails; from its return on, the temporary file is this export's finished
// output, and whatever stops the commit removes that very file here, on the
// worker, so it goes even when the model no longer waits. Nothing that took
// the temporary name meanwhile (a file, a folder) is ever removed.
Path exportAndCommit(const VideoExportJob& job, const Path& temporary,
                     const ModelServices::ExportVideo& exporter,
                     const ModelServices::ExportProgress& progress, std::stop_token stop) {
    if (!exporter) {
        throw std::runtime_error("The media engine cannot export videos.");
    }
    const VideoExportResult written = exporter(job, temporary, progress, stop);
    // The file the exporter finished, held open; an exporter that does not
    // say is taken at its word that the temporary name holds it now.
    const std::shared_ptr<const platform::HeldFile> finished =
        written.outputFile ? written.outputFile
                           : std::make_shared<const platform::HeldFile>(
                                 platform::HeldFile::at(temporary));
    try {
        // A cancel that came while the export finished still wins: nothing
        // is committed after the user asked to stop.
        platform::checkCancellation(stop);
        // Something else took the temporary name since the export left its
        // file there: that is not ours to move.
        if (!finished->isAt(temporary)) {
            throw CorvaneError::cannotCreateDestination(job.destinationURL());
        }
        return OutputPlanner::commitVideo(temporary, job);
    } catch (...) {
        finished->removeAt(temporary);
        throw;
    }
}

} // namespace

VideoExportBatch::VideoExportBatch(AppModel& model, const ModelServices& services,
                                   std::shared_ptr<WorkerHost> workers, FolderAccess& folders)
    : model_(model), services_(services), workers_(std::move(workers)), folders_(folders) {
    jobPoll_.setInterval(std::chrono::milliseconds(100));
    QObject::connect(&jobPoll_, &QTimer::timeout, &model_, [this] { pollJobProgress(); });
}

VideoExportBatch::~VideoExportBatch() {
    cancel();
}

bool VideoExportBatch::isRunning() const {
    return preparing_ || model_.isExportingVideos();
}

void VideoExportBatch::cancel() {
    if (task_) {
        task_->request_stop();
    }
}

void VideoExportBatch::removeLeftoverTemporary() {
    if (temporary_) {
        // Only the file the export was writing: never a folder, never
        // recursively, since the name may hold something that is not ours.
        std::function<void(const Path&)> remove = services_.removeItem;
        if (!remove) {
            remove = [](const Path& file) { removeFileIgnoringErrors(file); };
        }
        auto removing = workers_->run(WorkerLane::interactive,
                                      [remove = std::move(remove), file = *temporary_] {
                                          remove(file);
                                      });
        Q_UNUSED(removing);
    }
}

void VideoExportBatch::start() {
    platform::assertMainThread();
    if (model_.videoAssets().empty() || isRunning() || model_.editingVideoID()) {
        return;
    }
    prepare();
}

QCoro::Task<> VideoExportBatch::prepare() {
    const QPointer<AppModel> model(&model_);
    preparing_ = true;
    // The batch is the library as it was when the user asked; removal and
    // clearing are refused until it starts.
    std::vector<ImportedVideoAsset> library = model_.videoAssets();
    std::optional<Path> outputFolder;
    bool granted = true;
    if (model_.settings().outputRule.bookmarkData()) {
        granted = folders_.openSavedDestination(outputFolder);
    } else {
        auto asking = folders_.ensureVideoParentAccess();
        granted = co_await asking;
    }
    if (!model) {
        co_return;
    }
    // The panel was window-modal, not a nested loop: the trim window may
    // have opened while it was up.
    if (!granted || model_.editingVideoID()) {
        preparing_ = false;
        co_return;
    }
    std::vector<VideoTrimRange> trims;
    trims.reserve(library.size());
    for (const ImportedVideoAsset& video : library) {
        trims.push_back(model_.trimRange(video));
    }
    planAndBegin(std::make_shared<const PlanningRequest>(PlanningRequest{
        std::move(library), std::move(trims), model_.videoExportSettings().normalized(),
        model_.settings().outputRule, outputFolder, model_.videoExportName()}));
}

QCoro::Task<> VideoExportBatch::planAndBegin(std::shared_ptr<const PlanningRequest> request) {
    QPointer<AppModel> model(&model_);
    // Shared, like the image batch's plan: copying every job (each with its
    // video's thumbnail) out of the future would stall the GUI thread.
    auto work = [request] {
        return std::make_shared<const std::vector<VideoExportJob>>(planVideoExport(*request));
    };
    const auto planning = workers_->run(WorkerLane::longJobs, std::move(work));
    Outcome<JobList> outcome = co_await planning;
    if (!model) {
        co_return;
    }
    preparing_ = false;
    if (const auto* error = std::get_if<std::exception_ptr>(&outcome)) {
        model_.setErrorMessage(failureText(*error, "Planning the video export"));
        co_return;
    }
    begin(std::get<JobList>(std::move(outcome)));
}

void VideoExportBatch::begin(JobList jobs) {
    platform::assertMainThread();
    std::vector<Path> destinations;
    destinations.reserve(jobs->size());
    for (const auto& job : *jobs) {
        destinations.push_back(job.destinationURL());
    }
    sweepStaleTemporaries(*workers_, model_, destinations);
    model_.setVideoBatchTiming(BatchTiming::startingAt(model_.now()));
    model_.setIsExportingVideos(true);
    BatchProgress start;
    start.total = static_cast<std::int64_t>(jobs->size());
    model_.setVideoProgress(start);
    for (const auto& job : *jobs) {
        model_.setVideoItemState(job.asset().id, LibraryItemState::queued());
    }
    task_ = std::make_shared<std::stop_source>();
    run(std::move(jobs), task_);
}

// One job at a time: the next export starts only once the previous one is
// committed or removed.
QCoro::Task<> VideoExportBatch::run(JobList jobs, TaskStop stop) {
    QPointer<AppModel> model(&model_);
    const auto total = static_cast<std::int64_t>(jobs->size());
    std::int64_t completed = 0;
    std::int64_t failed = 0;
    for (const VideoExportJob& job : *jobs) {
        const platform::Uuid id = job.asset().id;
        if (stop->stop_requested()) {
            model_.setVideoItemState(id, LibraryItemState::cancelled());
            continue;
        }
        BatchProgress before;
        before.completed = completed;
        before.failed = failed;
        before.total = total;
        before.currentFilename = platform::lastPathComponent(job.asset().sourceURL);
        model_.setVideoProgress(std::move(before));
        model_.setExportingVideoID(id);

        const Path temporary = OutputPlanner::temporaryURL(job);
        const bool temporaryWasTaken = existsAt(temporary);
        if (!temporaryWasTaken) {
            temporary_ = temporary;
        }
        auto slot = std::make_shared<JobProgressSlot>();
        jobSlot_ = slot;
        model_.setVideoJobProgress(0);
        jobPoll_.start();
        ModelServices::ExportProgress onProgress = [slot](double fraction) {
            slot->report(fraction);
        };
        auto work = [job, temporary, exporter = services_.exportVideo, onProgress,
                     token = stop->get_token()] {
            return exportAndCommit(job, temporary, exporter, onProgress, token);
        };
        const auto exporting = workers_->run(WorkerLane::longJobs, std::move(work));
        Outcome<Path> outcome = co_await exporting;
        if (!model) {
            co_return;
        }
        jobPoll_.stop();
        jobSlot_.reset();
        temporary_.reset();
        model_.setVideoJobProgress(0);
        model_.setExportingVideoID(std::nullopt);
        if (auto* finalURL = std::get_if<Path>(&outcome)) {
            model_.setVideoItemState(id, LibraryItemState::completed(std::move(*finalURL), {}));
            ++completed;
            continue;
        }
        const std::exception_ptr& error = std::get<std::exception_ptr>(outcome);
        if (isCancellation(error)) {
            model_.setVideoItemState(id, LibraryItemState::cancelled());
        } else {
            model_.setVideoItemState(id, LibraryItemState::failed(failureText(error, "Exporting " + job.asset().sourceURL.string())));
            ++failed;
        }
    }
    BatchProgress end;
    end.completed = completed;
    end.failed = failed;
    end.total = total;
    model_.setVideoProgress(std::move(end));
    finish();
}

void VideoExportBatch::pollJobProgress() {
    if (jobSlot_) {
        model_.setVideoJobProgress(jobSlot_->fraction.load());
    }
}

void VideoExportBatch::finish() {
    BatchTiming timing = model_.videoBatchTiming();
    timing.finish(model_.now());
    model_.setVideoBatchTiming(timing);
    model_.setIsExportingVideos(false);
}

} // namespace corvane
