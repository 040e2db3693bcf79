#pragma once

#include "CorvaneKit/core/DiscoveredInput.h"
#include "CorvaneKit/core/ImportedAsset.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>
#include <unordered_set>
#include <vector>

namespace corvane {

// Turns what the user chose (files and folders, in any mix) into the files to
// import, then into image assets. Both steps are synchronous and may block on
// the file system; run them on a worker. Nothing but cancellation (a stop
// requested on the token, reported as platform::CancellationError) ends them
// early, and a cancelled call returns no partial list.
class ImportDiscovery {
public:
    ImportDiscovery() = delete;

    // A chosen file stands for itself; a chosen folder is walked, skipping
    // hidden items, packages, symbolic links and every folder named
    // "Converted" in any letter case found inside it. A folder chosen through
    // a symbolic link is walked too. Each file is listed once, in the form in
    // which it was first reached. File contents are never read.
    static std::vector<DiscoveredInput> discover(const std::vector<std::filesystem::path>& urls,
                                                 std::stop_token token = {});

    // Called after each input is dealt with: how many are done, of how many.
    using AssetProgress = std::function<void(std::size_t done, std::size_t total)>;

    // One asset, with a new identity and a PNG thumbnail of at most 480
    // pixels when one can be made, for every input that inspects as an
    // image; the others are dropped silently. Input order is kept. Inputs are
    // inspected on up to one thread per processor, each holding one reduced
    // decode at a time. `progress`, when given, is called on those threads,
    // one call at a time, and not after a stop is requested; an exception it
    // throws ends the call with that exception.
    static std::vector<ImportedAsset> makeAssets(const std::vector<DiscoveredInput>& inputs,
                                                 std::stop_token token = {},
                                                 const AssetProgress& progress = {});

    static constexpr std::int64_t thumbnailPixelSize = 480;

private:
    static void walkFolder(const std::filesystem::path& root, std::vector<DiscoveredInput>& result,
                           std::unordered_set<std::string>& seen, const std::stop_token& token);
};

} // namespace corvane

template <> struct std::hash<corvane::DiscoveredInput> {
    std::size_t operator()(const corvane::DiscoveredInput& input) const noexcept;
};
