/*
 * Renders the preview of the selected image through a debounced pipeline. refresh stops the
 * current run, discards the last preview file, stores a Pending and starts the single-shot 300 ms
 * timer, whose timeout runs startPending and then render. render builds a job writing a randomly
 * named file into the preview folder, waits for any folder wipe, converts on the interactive lane
 * and publishes the result only when the run is still the latest and not stopped. Superseded
 * outputs are deleted on a worker through the remover, and previousFile_ holds the one file still
 * on show.
 */
#include "Corvane/model/LivePreview.h"

#include "Corvane/model/AppModel.h"
#include "Corvane/platform/MainThread.h"
#include "Corvane/platform/PrivateTemporaryDirectory.h"
#include "CorvaneKit/image/ResolvedConversionJob.h"
#include "CorvaneKit/platform/foundation/FilePath.h"

#include <QPointer>
#include <qcoro/qcorofuture.h>
#include <system_error>

namespace corvane {

LivePreview::LivePreview(AppModel& model, const ModelServices& services,
                         std::shared_ptr<WorkerHost> workers)
    : model_(model), services_(services), workers_(std::move(workers)),
      remove_(services.remover()) {
    // PreciseTimer asks Qt for millisecond accuracy instead of a coarser, coalesced interval.
    pause_.setTimerType(Qt::PreciseTimer);
    pause_.setSingleShot(true);
    pause_.setInterval(std::chrono::milliseconds(300));
    // The model is the connection's context, so the timeout is dropped once the model is
    // destroyed.
    QObject::connect(&pause_, &QTimer::timeout, &model_, [this] { startPending(); });
}

void LivePreview::refresh() {
    platform::assertMainThread();
    // Stopping and discarding first keeps the old run from publishing over the loading state set
    // below.
    stop();
    discardPrevious();
    const std::optional<ImportedAsset> image = model_.selectedAsset();
    const ConversionSettings& settings = model_.settings();
    if (!image || !services_.catalog->format(settings.outputFormatID)) {
        model_.setPreviewState(PreviewState::unavailable());
        return;
    }
    model_.setPreviewState(PreviewState::loading());
    task_ = std::make_shared<std::stop_source>();
    // The pause doubles as the debounce: a newer refresh replaces this run
    // before it converts anything.
    pending_ = Pending{++run_, settings, *image, task_};
    pause_.start();
}

void LivePreview::stop() {
    if (task_) {
        task_->request_stop();
    }
}

void LivePreview::startPending() {
    if (!pending_) {
        return;
    }
    Pending pending = std::move(*pending_);
    pending_.reset();
    // A stop between refresh and the timeout, such as a direct call to stop, cancels the run
    // before it converts anything.
    if (pending.stop->stop_requested()) {
        return;
    }
    render(std::move(pending));
}

QCoro::Task<> LivePreview::render(Pending pending) {
    QPointer<AppModel> model(&model_);
    const std::optional<ImageFormat> format =
        services_.catalog->format(pending.settings.outputFormatID);
    // The format may have vanished since refresh; the file then falls back to the img extension
    // and conversion reports the failure.
    const std::string extension = format ? format->preferredExtension : std::string("img");
    const Path folder = services_.previewFolder;
    // Each run writes its own randomly named file, so a stale run never overwrites the file on
    // show.
    const Path file = folder / (platform::Uuid::random().string() + "." + extension);
    std::optional<CropRegion> crop;
    const auto& crops = model_.cropRegions();
    if (const auto entry = crops.find(pending.image.id); entry != crops.end()) {
        crop = entry->second;
    }
    const ResolvedConversionJob job(platform::Uuid::random(), pending.image, file,
                                    pending.settings, crop);
    // A wipe started by removeFolder is awaited first, so the folder is not deleted underneath the
    // new file.
    if (!wipe_.isFinished()) {
        const auto wiping = wipe_;
        co_await wiping;
        if (!model || pending.stop->stop_requested()) {
            co_return;
        }
    }
    auto work = [job, folder, lookup = services_.previewBackend,
                 token = pending.stop->get_token()] {
        try {
            // Without a preview folder the run fails with permission_denied, which becomes a
            // failed preview state.
            if (folder.empty()) {
                throw std::system_error(std::make_error_code(std::errc::permission_denied),
                                        "No private folder for previews");
            }
            platform::ensurePrivateDirectory(folder);
            const ConversionBackend& backend = lookup(job.settings().outputFormatID);
            return backend.convert(job, job.destinationURL(), token);
        } catch (...) {
            // Any partial output is removed before the exception is rethrown to the awaiting
            // coroutine.
            removeItemIgnoringErrors(job.destinationURL());
            throw;
        }
    };
    // Futures are named locals: GCC 12 mishandles temporaries with
    // destructors inside a co_await expression.
    const auto rendering = workers_->run(WorkerLane::interactive, std::move(work));
    Outcome<BackendResult> outcome = co_await rendering;
    if (!model) {
        co_return;
    }
    // A different run_ means a newer refresh has taken over; this output is deleted instead of
    // shown.
    if (pending.stop->stop_requested() || pending.run != run_) {
        removeLater(file);
        co_return;
    }
    if (const auto* error = std::get_if<std::exception_ptr>(&outcome)) {
        // A cancellation leaves the state to the run that caused it.
        if (!isCancellation(*error)) {
            model_.setPreviewState(PreviewState::failed(failureText(*error, "The live preview")));
        }
        co_return;
    }
    // Remembered so the next refresh or discardPrevious deletes it.
    previousFile_ = file;
    model_.setPreviewState(
        PreviewState{PreviewState::Ready{pending.image.sourceURL, file, job.cropRegion(),
                                         std::get<BackendResult>(std::move(outcome))}});
}

void LivePreview::discardPrevious() {
    platform::assertMainThread();
    if (previousFile_) {
        removeLater(*previousFile_);
    }
    previousFile_.reset();
}

void LivePreview::removeFolder() {
    if (!services_.previewFolder.empty()) {
        wipe_ = workers_->run(WorkerLane::interactive,
                              [remove = remove_, folder = services_.previewFolder] {
                                  remove(folder);
                              });
    }
}

void LivePreview::removeLater(Path item) {
    auto removing = workers_->run(WorkerLane::interactive,
                                  [remove = remove_, item = std::move(item)] { remove(item); });
    // The removal's future is dropped, so its outcome is never inspected.
    Q_UNUSED(removing);
}

} // namespace corvane
