#pragma once

#include "CorvaneKit/image/ConversionResult.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace corvane {

// Collects the results of one batch in the order they are recorded, with
// running counts, and hands each snapshot to the caller in that same order.
class BatchAccumulator {
public:
    using ProgressCallback = std::function<void(const BatchProgress&)>;

    explicit BatchAccumulator(std::int64_t total) : total_(total) {}

    BatchAccumulator(const BatchAccumulator&) = delete;
    BatchAccumulator& operator=(const BatchAccumulator&) = delete;

    // Appends the result, counts it, and returns the snapshot after it.
    BatchProgress record(ConversionResult result);

    // Records the result and calls `progress` with its snapshot before any
    // other result can be recorded, so snapshots reach the caller in record
    // order and the last one carries the final counts. Several workers
    // therefore never run the callback at the same time. An exception from
    // the callback is dropped: it must not end the batch.
    void recordAndReport(ConversionResult result, const ProgressCallback& progress);

    // The results in record order; the accumulator is empty afterwards.
    std::vector<ConversionResult> takeResults();

private:
    BatchProgress recordLocked(ConversionResult result);

    std::mutex mutex_;
    std::vector<ConversionResult> results_;
    std::int64_t completed_ = 0;
    std::int64_t failed_ = 0;
    std::int64_t skipped_ = 0;
    const std::int64_t total_;
};

} // namespace corvane
