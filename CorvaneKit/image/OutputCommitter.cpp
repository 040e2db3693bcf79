/*
 * Serializes every commit behind one mutex, so two workers never choose the same free final name.
 */
#include "CorvaneKit/image/OutputCommitter.h"

namespace corvane {

std::filesystem::path OutputCommitter::commit(const std::filesystem::path& temporary,
                                              const ResolvedConversionJob& job) {
    std::lock_guard lock(mutex_);
    return OutputPlanner::commit(temporary, job);
}

} // namespace corvane
