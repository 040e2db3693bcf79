// Times making assets (inspection plus a 480-pixel PNG thumbnail) for every
// image under the given files and folders, the way an import does, and
// prints the count, the wall time and the peak resident memory.
//
// Usage: import_assets FILE_OR_FOLDER...
// The worker count follows the processors this process may run on, so
// `taskset -c 0 import_assets ...` measures one thread.

#include "CorvaneKit/image/ImportDiscovery.h"
#include "CorvaneKit/platform/foundation/SystemInfo.h"
#include "CorvaneKit/platform/imageio/ImageLibrary.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <sys/resource.h>
#include <vector>

int main(int argc, char** argv) {
    using namespace corvane;
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s FILE_OR_FOLDER...\n", argv[0]);
        return 2;
    }
    platform::initializeImageLibrary();
    std::vector<std::filesystem::path> urls(argv + 1, argv + argc);
    const auto inputs = ImportDiscovery::discover(urls);
    const auto start = std::chrono::steady_clock::now();
    const auto assets = ImportDiscovery::makeAssets(inputs);
    const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
    std::size_t thumbnails = 0;
    for (const auto& asset : assets) {
        thumbnails += asset.thumbnailData ? 1 : 0;
    }
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    std::printf("%zu inputs, %zu assets, %zu thumbnails, %d processors: %.2f s, peak RSS %ld MB\n",
                inputs.size(), assets.size(), thumbnails, platform::activeProcessorCount(),
                seconds.count(), usage.ru_maxrss / 1024);
    return 0;
}
