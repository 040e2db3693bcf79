#pragma once

#include "CorvaneKit/image/OutputPlanner.h"
#include "CorvaneKit/image/ResolvedConversionJob.h"

#include <filesystem>
#include <mutex>

namespace corvane {

// Runs every commit of a batch converter one at a time, so two workers never
// pick the same free final name at once.
class OutputCommitter {
public:
    OutputCommitter() = default;
    OutputCommitter(const OutputCommitter&) = delete;
    OutputCommitter& operator=(const OutputCommitter&) = delete;

    // OutputPlanner::commit under the committer's lock: returns the final URL,
    // throws CorvaneError::cannotCommit.
    std::filesystem::path commit(const std::filesystem::path& temporary,
                                 const ResolvedConversionJob& job);

private:
    std::mutex mutex_;
};

} // namespace corvane
