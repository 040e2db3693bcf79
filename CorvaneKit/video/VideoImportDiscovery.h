#pragma once

#include "CorvaneKit/core/DiscoveredInput.h"
#include "CorvaneKit/video/ImportedVideoAsset.h"

#include <functional>
#include <stop_token>
#include <vector>

namespace corvane::VideoImportDiscovery {

// What inspecting and posting one file takes; the real ones are
// VideoInspector::inspect and VideoInspector::thumbnail.
struct VideoProbe {
    std::function<VideoDescriptor(const std::filesystem::path&, std::stop_token)> inspect;
    std::function<platform::Data(const std::filesystem::path&, int, std::stop_token)> thumbnail;
};

// The video library's assets for the inputs that are videos (extension "mkv",
// or a type that conforms to public.movie or public.video), in input order,
// each with a new identifier and a poster of at most 480 pixels a side (none
// when the poster fails). Files that fail inspection are left out; when no
// asset comes out, the first failing Matroska file's error is thrown, else
// the result is empty. Several files are inspected at once on a few worker
// threads. Throws platform::CancellationError when the token is stopped, and
// then returns nothing of what it gathered.
std::vector<ImportedVideoAsset> importVideos(const std::vector<DiscoveredInput>& inputs,
                                             std::stop_token token);
std::vector<ImportedVideoAsset> importVideos(const std::vector<DiscoveredInput>& inputs,
                                             const VideoProbe& probe, std::stop_token token);

} // namespace corvane::VideoImportDiscovery
