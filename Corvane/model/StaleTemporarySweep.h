#pragma once

#include "Corvane/model/WorkerHost.h"

#include <filesystem>
#include <vector>

namespace corvane {

// Removes day-old hidden temporaries that an earlier run left in the
// folders of these destinations, on a long-job worker. Nobody waits for
// the sweep; quitting still waits for it within its bound.
void sweepStaleTemporaries(WorkerHost& workers,
                           const std::vector<std::filesystem::path>& destinations);

} // namespace corvane
