/*
 * Turns discovered inputs into video library assets in three stages. isCandidate keeps the inputs
 * that look like videos, probeAll runs probeOne on each candidate across a few worker threads, and
 * importVideos builds assets from the outcomes in input order. probeOne stores an inspection
 * failure in its Outcome instead of throwing, so one bad file does not end the batch. A stop on
 * the token still escapes through the cancellation checks. The first Matroska failure is kept only
 * so it can be thrown when nothing imports at all.
 */
#include "CorvaneKit/video/VideoImportDiscovery.h"

#include "CorvaneKit/platform/foundation/Cancellation.h"
#include "CorvaneKit/platform/foundation/FilePath.h"
#include "CorvaneKit/platform/uttype/UTType.h"
#include "CorvaneKit/video/VideoInspector.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <optional>
#include <thread>

namespace corvane::VideoImportDiscovery {
namespace {

constexpr int posterSize = 480;

// Matroska files pass on their extension alone. Any other file needs an extension whose type
// conforms to movie or video, and an extension with no known type gives nullptr and is rejected.
bool isCandidate(const std::filesystem::path& url) {
    if (VideoInspector::isMatroska(url)) {
        return true;
    }
    const platform::UTType* type =
        platform::TypeTable::standard().typeForExtension(platform::pathExtension(url));
    return type != nullptr &&
           (type->conforms(platform::uttype::movie) || type->conforms(platform::uttype::video));
}

// What became of one candidate.
struct Outcome {
    // Set only when inspect returned; when it is empty, failure holds what inspect threw.
    std::optional<VideoDescriptor> descriptor;
    std::exception_ptr failure;
    // Empty when inspection failed or the poster could not be made.
    std::optional<platform::Data> thumbnail;
};

Outcome probeOne(const DiscoveredInput& input, const VideoProbe& probe,
                 const std::stop_token& token) {
    Outcome outcome;
    try {
        // A stop seen inside inspect is caught here like any other failure; the check just below
        // turns it back into a cancellation.
        outcome.descriptor = probe.inspect(input.sourceURL, token);
    } catch (...) {
        outcome.failure = std::current_exception();
    }
    platform::checkCancellation(token);
    if (!outcome.descriptor) {
        return outcome;
    }
    try {
        // A poster failure only drops the poster: the asset is still imported, with no thumbnail.
        outcome.thumbnail = probe.thumbnail(input.sourceURL, posterSize, token);
    } catch (...) {
        outcome.thumbnail.reset();
    }
    platform::checkCancellation(token);
    return outcome;
}

// Probes every candidate on a few threads; each outcome lands in its own slot,
// so the order of the inputs is kept whatever finishes first.
std::vector<Outcome> probeAll(const std::vector<const DiscoveredInput*>& candidates,
                              const VideoProbe& probe, const std::stop_token& token) {
    std::vector<Outcome> outcomes(candidates.size());
    // hardware_concurrency may report 0, hence the floor of 1. For example, 16 cores give min(8
    // clamped to 4) = 4 workers, 2 cores give 1, and 3 candidates on 16 cores give 3. With no
    // candidates no thread starts and the result is empty.
    const unsigned cores = std::max(1U, std::thread::hardware_concurrency());
    const std::size_t workers =
        std::min<std::size_t>(candidates.size(), std::clamp(cores / 2, 1U, 4U));
    // Each fetch-add hands one index to exactly one worker, so every slot is written once.
    std::atomic<std::size_t> next{0};
    std::exception_ptr stopped;
    std::mutex stoppedLock;
    {
        // The jthreads join when this block ends, so every worker has finished before stopped and
        // outcomes are read.
        std::vector<std::jthread> threads;
        threads.reserve(workers);
        for (std::size_t worker = 0; worker < workers; ++worker) {
            threads.emplace_back([&] {
                for (std::size_t index = next++; index < candidates.size(); index = next++) {
                    try {
                        outcomes[index] = probeOne(*candidates[index], probe, token);
                    } catch (...) {
                        const std::lock_guard lock(stoppedLock);
                        stopped = std::current_exception();
                        return;
                    }
                }
            });
        }
    }
    if (stopped) {
        std::rethrow_exception(stopped);
    }
    platform::checkCancellation(token);
    return outcomes;
}

} // namespace

std::vector<ImportedVideoAsset> importVideos(const std::vector<DiscoveredInput>& inputs,
                                             std::stop_token token) {
    return importVideos(inputs, {VideoInspector::inspect, VideoInspector::thumbnail},
                        std::move(token));
}

std::vector<ImportedVideoAsset> importVideos(const std::vector<DiscoveredInput>& inputs,
                                             const VideoProbe& probe, std::stop_token token) {
    platform::checkCancellation(token);
    std::vector<const DiscoveredInput*> candidates;
    for (const DiscoveredInput& input : inputs) {
        if (isCandidate(input.sourceURL)) {
            candidates.push_back(&input);
        }
    }
    const std::vector<Outcome> outcomes = probeAll(candidates, probe, token);
    std::vector<ImportedVideoAsset> assets;
    std::exception_ptr remembered;
    for (std::size_t index = 0; index < candidates.size(); ++index) {
        const DiscoveredInput& input = *candidates[index];
        const Outcome& outcome = outcomes[index];
        if (!outcome.descriptor) {
            // Only the first failing Matroska file in input order is remembered. Failures of other
            // files are dropped silently.
            if (!remembered && VideoInspector::isMatroska(input.sourceURL)) {
                remembered = outcome.failure;
            }
            continue;
        }
        assets.push_back(ImportedVideoAsset{
            platform::Uuid::random(), input.sourceURL, input.importRootURL, input.importKind,
            input.relativePath, *outcome.descriptor, outcome.thumbnail});
    }
    // For example, with one failing .mkv and one good .mp4 the asset is returned and the error is
    // discarded.
    if (assets.empty() && remembered) {
        std::rethrow_exception(remembered);
    }
    return assets;
}

} // namespace corvane::VideoImportDiscovery
