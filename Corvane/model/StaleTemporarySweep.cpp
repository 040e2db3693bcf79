#include "Corvane/model/StaleTemporarySweep.h"

#include "CorvaneKit/image/OutputPlanner.h"
#include "CorvaneKit/platform/foundation/FilePath.h"

#include <chrono>
#include <set>

namespace corvane {

void sweepStaleTemporaries(WorkerHost& workers,
                           const std::vector<std::filesystem::path>& destinations) {
    std::set<std::filesystem::path> folders;
    for (const auto& destination : destinations) {
        folders.insert(platform::standardizedPath(destination).parent_path());
    }
    auto sweep = workers.run(WorkerLane::longJobs, [folders = std::move(folders)] {
        OutputPlanner::removeStaleTemporaries(folders, std::chrono::system_clock::now(), 86400);
    });
    Q_UNUSED(sweep);
}

} // namespace corvane
