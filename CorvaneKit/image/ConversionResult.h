#pragma once

#include "CorvaneKit/core/PixelSize.h"
#include "CorvaneKit/platform/foundation/Uuid.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace corvane {

// What a backend reports after writing one file.
struct BackendResult {
    std::filesystem::path outputURL; // replaced by the committed final URL by the batch
    PixelSize pixelSize;
    std::int64_t fileSize = 0;         // bytes
    std::vector<std::string> warnings; // in the order they arose
};

// The outcome of one job.
struct ConversionResult {
    // The file was written and committed.
    struct Completed {
        BackendResult result;
    };
    // The job failed; `message` is the error's user-facing text.
    struct Failed {
        std::string message;
    };
    // The batch was cancelled before or while this job ran.
    struct Cancelled {};

    using Outcome = std::variant<Completed, Failed, Cancelled>;

    platform::Uuid id;                    // the job's id
    std::filesystem::path sourceURL;      // the asset's source file
    std::filesystem::path destinationURL; // the final file when completed, else the planned one
    Outcome outcome;
};

// A snapshot after each finished job of a batch.
struct BatchProgress {
    std::int64_t completed = 0;                   // results so far with outcome Completed
    std::int64_t failed = 0;                      // ... Failed
    std::int64_t skipped = 0;                     // ... Cancelled
    std::int64_t total = 0;                       // jobs in the batch
    std::optional<std::string> currentFilename;   // last path component of the latest source
    std::optional<ConversionResult> latestResult; // the result behind this snapshot
};

} // namespace corvane
