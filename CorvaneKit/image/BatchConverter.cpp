#include "CorvaneKit/image/BatchConverter.h"

#include "CorvaneKit/image/FormatCatalog.h"
#include "CorvaneKit/image/PendingJobs.h"
#include "CorvaneKit/platform/foundation/Cancellation.h"
#include "CorvaneKit/platform/foundation/SystemInfo.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

namespace corvane {

namespace {

// The text a failed job shows. File-system errors show the system's own
// description without the library's call-site prefix.
std::string failureMessage(std::exception_ptr error) {
    try {
        std::rethrow_exception(std::move(error));
    } catch (const std::system_error& systemError) {
        return systemError.code().message();
    } catch (const std::exception& other) {
        return other.what();
    } catch (...) {
        return "An unknown error occurred.";
    }
}

ConversionResult makeResult(const ResolvedConversionJob& job, std::filesystem::path destination,
                            ConversionResult::Outcome outcome) {
    return ConversionResult{job.id(), job.asset().sourceURL, std::move(destination),
                            std::move(outcome)};
}

ConversionResult cancelledResult(const ResolvedConversionJob& job) {
    return makeResult(job, job.destinationURL(), ConversionResult::Cancelled{});
}

} // namespace

BatchConverter::BatchConverter(ConversionRouter router, std::shared_ptr<PixelBudget> pixelBudget)
    : BatchConverter(
          [shared = std::make_shared<const ConversionRouter>(std::move(router))](
              const std::string& identifier) -> const ConversionBackend& {
              return shared->backend(identifier);
          },
          std::move(pixelBudget)) {}

BatchConverter::BatchConverter(BackendLookup router, std::shared_ptr<PixelBudget> pixelBudget)
    : router_(std::move(router)), pixelBudget_(std::move(pixelBudget)),
      committer_(std::make_shared<OutputCommitter>()) {}

int BatchConverter::workerCount(std::string_view outputTypeIdentifier) {
    return workerCount(outputTypeIdentifier, platform::activeProcessorCount());
}

int BatchConverter::workerCount(std::string_view outputTypeIdentifier, int activeProcessors) {
    if (outputTypeIdentifier == FormatCatalog::webPIdentifier) {
        return 2;
    }
    if (outputTypeIdentifier == FormatCatalog::avifIdentifier ||
        outputTypeIdentifier == platform::uttype::aomediaAVIF) {
        return 1;
    }
    return std::clamp(activeProcessors / 2, 1, 4);
}

namespace {

// Bytes of an image of `size` at `bytesPerPixel`, at least 1, saturating.
std::int64_t imageBytes(PixelSize size, std::int64_t bytesPerPixel) {
    std::int64_t pixels = 0;
    std::int64_t bytes = 0;
    if (__builtin_mul_overflow(size.width, size.height, &pixels) ||
        __builtin_mul_overflow(pixels, bytesPerPixel, &bytes)) {
        // Only a product of two negative sides can overflow "upwards" into a
        // meaningless value; any real overflow is a huge image.
        const bool negative = (size.width < 0) != (size.height < 0);
        return negative ? 1 : INT64_MAX;
    }
    return std::max<std::int64_t>(bytes, 1);
}

} // namespace

std::int64_t BatchConverter::pixelCost(const ResolvedConversionJob& job) {
    const ImageDescriptor& descriptor = job.asset().descriptor;
    // Four components of one byte, or of two for a deep decode.
    const std::int64_t bytesPerPixel = descriptor.bitDepth > 8 ? 8 : 4;
    const PixelSize source = descriptor.pixelSize;
    const PixelSize base = job.cropRegion() ? job.cropRegion()->croppedPixelSize(source) : source;
    const ConversionSettings& settings = job.settings();
    const PixelSize target = settings.resizeRule.targetSize(base, settings.allowUpscaling);
    return std::max(imageBytes(source, bytesPerPixel), imageBytes(target, bytesPerPixel));
}

ConversionResult BatchConverter::convertOne(const ResolvedConversionJob& job,
                                            std::stop_token stop) const {
    const std::filesystem::path temporary = OutputPlanner::temporaryURL(job);
    const std::int64_t cost = pixelCost(job);
    std::optional<PixelBudgetGrant> grant;
    try {
        grant.emplace(*pixelBudget_, cost, stop);
        platform::checkCancellation(stop);
        const ConversionBackend& backend = router_(job.settings().outputFormatID);
        BackendResult written = backend.convert(job, temporary, stop);
        // A finished output is not committed once the batch was cancelled.
        platform::checkCancellation(stop);
        std::filesystem::path finalURL = committer_->commit(temporary, job);
        grant.reset();
        removeItemIgnoringErrors(temporary);
        written.outputURL = finalURL;
        return makeResult(job, std::move(finalURL),
                          ConversionResult::Completed{std::move(written)});
    } catch (const platform::CancellationError&) {
        grant.reset();
        removeItemIgnoringErrors(temporary);
        return cancelledResult(job);
    } catch (...) {
        grant.reset();
        removeItemIgnoringErrors(temporary);
        return makeResult(job, job.destinationURL(),
                          ConversionResult::Failed{failureMessage(std::current_exception())});
    }
}

std::vector<ConversionResult>
BatchConverter::convert(const std::vector<ResolvedConversionJob>& jobs,
                        const ProgressCallback& progress, std::stop_token stop) const {
    if (jobs.empty()) {
        return {};
    }
    PendingJobs pending(jobs);
    BatchAccumulator accumulator(static_cast<std::int64_t>(jobs.size()));

    // The workers stop when the caller does.
    std::stop_source group;
    const std::stop_callback forward(stop, [&group] { group.request_stop(); });
    const std::stop_token groupStop = group.get_token();

    const auto workerLoop = [&] {
        while (!groupStop.stop_requested()) {
            const ResolvedConversionJob* job = pending.next();
            if (job == nullptr) {
                return;
            }
            accumulator.recordAndReport(convertOne(*job, groupStop), progress);
        }
    };

    const std::size_t workers = std::min(
        jobs.size(), static_cast<std::size_t>(workerCount(jobs.front().settings().outputFormatID)));
    {
        std::vector<std::jthread> workerThreads;
        workerThreads.reserve(workers);
        for (std::size_t i = 0; i < workers; ++i) {
            try {
                workerThreads.emplace_back(workerLoop);
            } catch (const std::system_error&) {
                break; // no more threads: run with the ones we have
            }
        }
        if (workerThreads.empty()) {
            workerLoop();
        }
    } // every worker has ended here

    if (stop.stop_requested()) {
        for (const ResolvedConversionJob* job : pending.drainAll()) {
            accumulator.recordAndReport(cancelledResult(*job), progress);
        }
    }
    return accumulator.takeResults();
}

} // namespace corvane
