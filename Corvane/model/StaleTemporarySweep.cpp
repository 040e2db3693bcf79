#include "Corvane/model/StaleTemporarySweep.h"

#include "Corvane/model/AppModel.h"
#include "CorvaneKit/image/OutputPlanner.h"
#include "CorvaneKit/platform/foundation/FilePath.h"

#include <chrono>
#include <set>

namespace corvane {
namespace {

// A video given directly may bear a name like one of our temporaries: the
// files the user chose are never swept.
std::vector<std::filesystem::path> librarySources(const AppModel& model) {
    std::vector<std::filesystem::path> sources;
    sources.reserve(model.assets().size() + model.videoAssets().size());
    for (const ImportedAsset& image : model.assets()) {
        sources.push_back(image.sourceURL);
    }
    for (const ImportedVideoAsset& video : model.videoAssets()) {
        sources.push_back(video.sourceURL);
    }
    return sources;
}

} // namespace

void sweepStaleTemporaries(WorkerHost& workers, const AppModel& model,
                           const std::vector<std::filesystem::path>& destinations) {
    std::set<std::filesystem::path> folders;
    for (const auto& destination : destinations) {
        folders.insert(platform::standardizedPath(destination).parent_path());
    }
    auto sweep = workers.run(WorkerLane::longJobs,
                             [folders = std::move(folders), kept = librarySources(model)] {
                                 OutputPlanner::removeStaleTemporaries(
                                     folders, std::chrono::system_clock::now(), 86400, kept);
                             });
    Q_UNUSED(sweep);
}

} // namespace corvane
