/*
 * Hands out jobs from a shared span under a mutex. next drops the front element and drainAll
 * empties the span, so each job is returned at most once.
 */
#include "CorvaneKit/image/PendingJobs.h"

namespace corvane {

const ResolvedConversionJob* PendingJobs::next() {
    std::lock_guard lock(mutex_);
    if (jobs_.empty()) {
        return nullptr;
    }
    const ResolvedConversionJob* job = &jobs_.front();
    jobs_ = jobs_.subspan(1);
    return job;
}

std::vector<const ResolvedConversionJob*> PendingJobs::drainAll() {
    std::lock_guard lock(mutex_);
    std::vector<const ResolvedConversionJob*> remaining;
    remaining.reserve(jobs_.size());
    for (const ResolvedConversionJob& job : jobs_) {
        remaining.push_back(&job);
    }
    jobs_ = {};
    return remaining;
}

} // namespace corvane
