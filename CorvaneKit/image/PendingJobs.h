#pragma once

#include "CorvaneKit/image/ResolvedConversionJob.h"

#include <cstddef>
#include <mutex>
#include <span>
#include <vector>

namespace corvane {

// The not-yet-started jobs of one batch, handed out front first, each exactly
// once. The jobs themselves stay in the caller's list, which must outlive the
// queue.
class PendingJobs {
public:
    explicit PendingJobs(std::span<const ResolvedConversionJob> jobs) : jobs_(jobs) {}

    PendingJobs(const PendingJobs&) = delete;
    PendingJobs& operator=(const PendingJobs&) = delete;

    // The first remaining job, now taken; nullptr when none is left.
    const ResolvedConversionJob* next();

    // Every remaining job in order; the queue is empty afterwards.
    std::vector<const ResolvedConversionJob*> drainAll();

private:
    std::mutex mutex_;
    std::span<const ResolvedConversionJob> jobs_;
};

} // namespace corvane
