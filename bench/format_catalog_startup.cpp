// Start-up cost of the output-format catalog: starting the image library,
// the first (uncached) probes, and later catalog builds from the cache.
// Each run of this program measures one cold start; run it several times.
#include "CorvaneKit/image/FormatCatalog.h"
#include "CorvaneKit/platform/imageio/ImageLibrary.h"

#include <chrono>
#include <cstdio>

namespace {

using Clock = std::chrono::steady_clock;

// The difference is taken as a double count of milliseconds, so times well under one millisecond
// keep their fraction instead of rounding down to zero.
double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

} // namespace

int main() {
    using corvane::FormatCatalog;

    auto start = Clock::now();
    // The library start is timed on its own, so its cost does not flow into the figure for the
    // first catalog.
    const bool started = corvane::platform::initializeImageLibrary();
    const double libraryStart = millisecondsSince(start);

    start = Clock::now();
    // This first catalog is kept alive after it is timed, because its list is printed again at the
    // end in its own order.
    const FormatCatalog first(true);
    const double firstCatalog = millisecondsSince(start);

    constexpr int repeats = 1000;
    start = Clock::now();
    std::size_t formats = 0;
    for (int i = 0; i < repeats; ++i) {
        // Adding up the sizes gives every temporary catalog a result that gets printed. With 5
        // formats per build, 1000 builds would print 5000.
        formats += FormatCatalog(true).outputFormats.size();
    }
    // The total time is divided by the repeat count, so the figure is the average cost of one
    // cached build.
    const double cachedCatalog = millisecondsSince(start) / repeats;

    start = Clock::now();
    bool avif = false;
    for (int i = 0; i < repeats; ++i) {
        avif = FormatCatalog::supportsAVIFOutput();
    }
    const double avifProbe = millisecondsSince(start) / repeats;

    std::printf("image library start:        %8.3f ms (%s)\n", libraryStart,
                started ? "ok" : "failed");
    std::printf("first catalog (probes):     %8.3f ms, %zu formats\n", firstCatalog,
                first.outputFormats.size());
    std::printf("later catalog (cached):     %8.3f ms each, %zu formats in all\n", cachedCatalog,
                formats);
    std::printf("supportsAVIFOutput (fresh): %8.3f ms each, %s\n", avifProbe, avif ? "yes" : "no");
    std::printf("order:");
    for (const auto& format : first.outputFormats) {
        std::printf(" %s", format.displayName.c_str());
    }
    std::printf("\n");
    // The exit status depends only on whether the library started. A catalog with no formats still
    // returns 0.
    return started ? 0 : 1;
}
