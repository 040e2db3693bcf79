#pragma once

#include "Corvane/model/WorkerHost.h"

#include <filesystem>
#include <vector>

namespace corvane {

class AppModel;

// Removes day-old hidden temporaries that an earlier run left in the
// folders of these destinations, on a long-job worker; a file in either of
// the model's libraries stays whatever its name. Nobody waits for the sweep;
// quitting still waits for it within its bound.
void sweepStaleTemporaries(WorkerHost& workers, const AppModel& model,
                           const std::vector<std::filesystem::path>& destinations);

} // namespace corvane
