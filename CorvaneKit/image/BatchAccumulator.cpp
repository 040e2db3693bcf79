#include "CorvaneKit/image/BatchAccumulator.h"

#include "CorvaneKit/platform/foundation/DebugLog.h"
#include "CorvaneKit/platform/foundation/FilePath.h"

#include <type_traits>
#include <utility>

namespace corvane {

BatchProgress BatchAccumulator::record(ConversionResult result) {
    std::lock_guard lock(mutex_);
    return recordLocked(std::move(result));
}

void BatchAccumulator::recordAndReport(ConversionResult result, const ProgressCallback& progress) {
    std::lock_guard lock(mutex_);
    const BatchProgress snapshot = recordLocked(std::move(result));
    if (!progress) {
        return;
    }
    try {
        progress(snapshot);
    } catch (const std::exception& error) {
        // The caller's reporting failed; the batch goes on regardless.
        platform::debugLog("batch", std::string("progress callback threw: ") + error.what());
    } catch (...) {
        platform::debugLog("batch", "progress callback threw");
    }
}

std::vector<ConversionResult> BatchAccumulator::takeResults() {
    std::lock_guard lock(mutex_);
    return std::exchange(results_, {});
}

BatchProgress BatchAccumulator::recordLocked(ConversionResult result) {
    std::visit(
        [this](const auto& outcome) {
            using Outcome = std::decay_t<decltype(outcome)>;
            if constexpr (std::is_same_v<Outcome, ConversionResult::Completed>) {
                ++completed_;
            } else if constexpr (std::is_same_v<Outcome, ConversionResult::Failed>) {
                ++failed_;
            } else {
                ++skipped_;
            }
        },
        result.outcome);
    std::string filename = platform::lastPathComponent(result.sourceURL);
    results_.push_back(result);
    return BatchProgress{completed_,          failed_,          skipped_, total_,
                         std::move(filename), std::move(result)};
}

} // namespace corvane
