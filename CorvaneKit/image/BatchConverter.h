#pragma once

#include "CorvaneKit/image/BatchAccumulator.h"
#include "CorvaneKit/image/ConversionResult.h"
#include "CorvaneKit/image/ConversionRouter.h"
#include "CorvaneKit/image/ImagePreparation.h"
#include "CorvaneKit/image/OutputCommitter.h"
#include "CorvaneKit/image/OutputPlanner.h"
#include "CorvaneKit/image/PixelBudget.h"
#include "CorvaneKit/image/ResolvedConversionJob.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

// Runs a planned batch of image conversions on a few worker threads over a
// shared queue, bounds the decoded pixels in flight with a pixel budget,
// commits each output from its hidden temporary file to a free final name,
// and turns every job into exactly one result. A copy shares the budget and
// the committer with the original.
class BatchConverter {
public:
    // The backend for an output type identifier; throws
    // CorvaneError::unsupportedOutput. Must be safe to call from several
    // threads at once, and the backend must outlive the batch.
    using BackendLookup = std::function<const ConversionBackend&(const std::string&)>;
    using ProgressCallback = BatchAccumulator::ProgressCallback;

    // Routes every job through `router` (kept for the converter's lifetime).
    BatchConverter(ConversionRouter router, std::shared_ptr<PixelBudget> pixelBudget);
    // Routes through any lookup, for instance one that fakes the encoders.
    BatchConverter(BackendLookup router, std::shared_ptr<PixelBudget> pixelBudget);

    // Converts every job and returns one result per job, in the order they
    // were recorded: completion order, then the jobs that never started
    // because `stop` was requested, in queue order. After each recorded
    // result, `progress` is called on the worker that recorded it, before
    // that worker goes on; snapshots arrive in record order and never
    // overlap, so the last carries the final counts. Never throws; an empty
    // list returns at once without calling `progress`.
    std::vector<ConversionResult> convert(const std::vector<ResolvedConversionJob>& jobs,
                                          const ProgressCallback& progress,
                                          std::stop_token stop = {}) const;

    // Concurrent workers for an output type: 2 for WebP, 1 for AVIF,
    // otherwise half the processors this process may use, 1 to 4.
    static int workerCount(std::string_view outputTypeIdentifier);
    static int workerCount(std::string_view outputTypeIdentifier, int activeProcessors);

    // Bytes of budget a job holds: the larger of its decode (the whole
    // source) and its output (after crop and resize, so an upscale counts its
    // enlarged pixels), at 4 bytes a pixel, or 8 for sources deeper than 8
    // bits; at least 1, saturating instead of overflowing. The budget clamps
    // it to its capacity, so a job larger than the budget still runs, alone.
    static std::int64_t pixelCost(const ResolvedConversionJob& job);

    // Converts and commits one job. Never throws: a failure becomes a failed
    // result, a stop (or the backend's CancellationError) a cancelled one;
    // either way the budget is given back and the temporary file removed.
    ConversionResult convertOne(const ResolvedConversionJob& job, std::stop_token stop) const;

    const std::shared_ptr<PixelBudget>& pixelBudget() const noexcept { return pixelBudget_; }

private:
    BackendLookup router_;
    std::shared_ptr<PixelBudget> pixelBudget_;
    std::shared_ptr<OutputCommitter> committer_;
};

} // namespace corvane
