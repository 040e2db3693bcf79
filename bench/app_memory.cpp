// Resident memory of the whole application around a large batch: at start,
// after importing a folder of photos (with the grid on screen), its peak
// while converting them all to JPEG, and once "Clear All" has emptied the
// library and the window has sat idle for a moment.
// Usage: app_memory FOLDER [OUTPUT]   (offscreen; run by hand, see
// bench/app_memory.sh, which makes a folder of 24-megapixel photos)
#include "BenchApp.h"
#include "Corvane/model/AppModel.h"
#include "Corvane/shell/ContentView.h"
#include "Corvane/shell/CorvaneApp.h"
#include "CorvaneKit/platform/foundation/MemoryRelease.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>
#include <unistd.h>

using namespace corvane;

namespace {

double residentMB() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    long resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1e6;
}

// Samples the resident size every 20 ms on a thread of its own.
class PeakSampler {
public:
    PeakSampler() : thread_([this](std::stop_token stop) { run(stop); }) {}
    double takePeak() { return peak_.exchange(residentMB()); }

private:
    void run(const std::stop_token& stop) {
        while (!stop.stop_requested()) {
            const double now = residentMB();
            double seen = peak_.load();
            while (now > seen && !peak_.compare_exchange_weak(seen, now)) {
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    std::atomic<double> peak_{0};
    std::jthread thread_;
};

bool waitFor(const std::function<bool()>& done, int seconds) {
    return QTest::qWaitFor(done, seconds * 1000);
}

} // namespace

int main(int argc, char* argv[]) {
    platform::keepLargeBlocksReturnable(); // as the program's main() does
    QApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc < 2) {
        std::fprintf(stderr, "usage: app_memory FOLDER [OUTPUT]\n");
        return 2;
    }
    const std::filesystem::path folder = std::filesystem::absolute(argv[1]);
    const std::filesystem::path output =
        argc > 2 ? std::filesystem::path(argv[2]) : std::filesystem::temp_directory_path() / "plumox-memory-out";
    const std::filesystem::path state = std::filesystem::temp_directory_path() / "plumox-memory-state";
    std::error_code ignored;
    std::filesystem::remove_all(output, ignored);
    std::filesystem::remove_all(state, ignored);
    std::filesystem::create_directories(output);
    std::filesystem::create_directories(state);

    const auto benchApp = bench::makeBenchApp(state, output);
    CorvaneApp& application = *benchApp;
    AppModel& model = application.model();
    application.window().show();
    QTest::qWait(1000);
    PeakSampler sampler;
    const double start = residentMB();
    std::printf("machine: %u processors, load %s", std::thread::hardware_concurrency(),
                [] {
                    std::ifstream load("/proc/loadavg");
                    std::string line;
                    std::getline(load, line);
                    return line + "\n";
                }().c_str());
    std::printf("%-34s %8.0f MB\n", "start", start);

    QElapsedTimer timer;
    timer.start();
    application.openFiles({folder});
    if (!waitFor([&] { return !model.isImporting() && !model.assets().empty(); }, 600)) {
        std::fprintf(stderr, "the import did not finish\n");
        return 1;
    }
    QTest::qWait(2000); // the grid paints its thumbnails
    std::printf("%-34s %8.0f MB  (%zu photos, %.1f s; peak %.0f MB)\n", "after import",
                residentMB(), model.assets().size(), timer.elapsed() / 1000.0,
                sampler.takePeak());

    timer.restart();
    model.startConversion(true);
    if (!waitFor([&] { return model.isConverting(); }, 60) ||
        !waitFor([&] { return !model.isConverting(); }, 3600)) {
        std::fprintf(stderr, "the conversion did not finish\n");
        return 1;
    }
    std::printf("%-34s %8.0f MB  (%.1f s)\n", "peak while converting", sampler.takePeak(),
                timer.elapsed() / 1000.0);
    std::printf("%-34s %8.0f MB\n", "after converting", residentMB());

    model.clearLibrary();
    QTest::qWait(3000);
    const double cleared = residentMB();
    std::printf("%-34s %8.0f MB  (%+.0f MB over start)\n", "after Clear All, idle 3 s", cleared,
                cleared - start);
    std::filesystem::remove_all(output, ignored);
    std::filesystem::remove_all(state, ignored);
    return 0;
}
