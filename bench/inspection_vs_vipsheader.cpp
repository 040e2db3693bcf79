// Inspection speed: files per second of ImageInspector::inspect over a folder
// of generated images, against `vipsheader` run once over the same files
// (one process for all of them, so its start-up is spread thin).
//
// Usage: inspection_vs_vipsheader [files-per-format] [rounds]

#include "CorvaneKit/image/ImageInspector.h"
#include "CorvaneKit/platform/imageio/ImageLibrary.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>
#include <vips/vips.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The name serves both as the file name prefix and as the report label. Width and height set the
// size of the generated image.
struct Format {
    const char* name;
    const char* extension;
    int width;
    int height;
};

fs::path makeFolder() {
    std::random_device random;
    // A random suffix keeps runs that happen at the same time from writing into the same folder.
    fs::path folder = fs::temp_directory_path() / ("inspection-bench-" + std::to_string(random()));
    fs::create_directories(folder);
    return folder;
}

std::vector<fs::path> writeImages(const fs::path& folder, const Format& format, int count) {
    VipsImage* noise = nullptr;
    VipsImage* image = nullptr;
    // One noise image with mean 128 and sigma 40 is used for all three bands, so the RGB image is
    // grey noise.
    vips_gaussnoise(&noise, format.width, format.height, "mean", 128.0, "sigma", 40.0, nullptr);
    VipsImage* bands[3] = {noise, noise, noise};
    VipsImage* joined = nullptr;
    vips_bandjoin(bands, &joined, 3, nullptr);
    vips_cast_uchar(joined, &image, nullptr);
    g_object_unref(noise);
    g_object_unref(joined);
    VipsImage* tagged = nullptr;
    // Tagging the image as sRGB makes savers treat the three bands as colour.
    vips_copy(image, &tagged, "interpretation", VIPS_INTERPRETATION_sRGB, nullptr);
    g_object_unref(image);
    // The pixels are computed once into memory and the pipeline objects are released. EXIF
    // orientation 6 is set on this copy before it is saved.
    VipsImage* memory = vips_image_copy_memory(tagged);
    g_object_unref(tagged);
    vips_image_set_int(memory, VIPS_META_ORIENTATION, 6);

    std::vector<fs::path> files;
    for (int i = 0; i < count; ++i) {
        const fs::path file = folder / (format.name + std::to_string(i) + "." + format.extension);
        // Only the first file is encoded. The rest are byte copies of it, so a format costs one
        // save however large the count.
        if (i == 0) {
            if (vips_image_write_to_file(memory, file.c_str(), nullptr) != 0) {
                std::fprintf(stderr, "could not write %s: %s\n", file.c_str(), vips_error_buffer());
                // The program stops at the first save that fails, for example when libvips has no
                // saver for the extension.
                std::exit(1);
            }
        } else {
            fs::copy_file(files.front(), file);
        }
        files.push_back(file);
    }
    g_object_unref(memory);
    return files;
}

// Each side is timed per round and the fastest round counts: the machine is
// shared, and the slow rounds measure the neighbours, not the code.
double inspectSeconds(const std::vector<fs::path>& files, int rounds) {
    // The starting value is far above any real round, so the first round always replaces it.
    double best = 1e9;
    for (int round = 0; round < rounds; ++round) {
        const auto start = Clock::now();
        for (const fs::path& file : files) {
            const auto descriptor = corvane::ImageInspector::inspect(file);
            // A width below 1 aborts the run, so a failed inspection cannot pass as a fast one.
            if (descriptor.pixelSize.width < 1) {
                std::abort();
            }
        }
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    }
    return best;
}

double vipsheaderSeconds(const std::vector<fs::path>& files, int rounds) {
    // Every file goes into one argument list, so a single vipsheader process reads them all.
    std::vector<std::string> arguments{"vipsheader"};
    for (const fs::path& file : files) {
        arguments.push_back(file.string());
    }
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Both output streams go to /dev/null, so terminal writes are not counted in vipsheader's
    // time.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

    double best = 1e9;
    for (int round = 0; round < rounds; ++round) {
        const auto start = Clock::now();
        pid_t child = 0;
        if (posix_spawnp(&child, "vipsheader", &actions, nullptr, argv.data(), environ) != 0) {
            std::fprintf(stderr, "vipsheader could not be started\n");
            std::exit(1);
        }
        int status = 0;
        // The child's exit status is not checked. The round is timed whatever the outcome.
        waitpid(child, &status, 0);
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    }
    posix_spawn_file_actions_destroy(&actions);
    return best;
}

// vipsheader's own start-up (its fastest run over a single file) is taken
// off its time, so the comparison is per file, not per process.
void report(const char* label, const std::vector<fs::path>& files, int rounds) {
    // This untimed pass reads every file once, so neither side pays for the first disk reads.
    inspectSeconds(files, 1); // warm the page cache for both sides
    const double ours = inspectSeconds(files, rounds);
    const double startup = vipsheaderSeconds({files.front()}, rounds);
    // The result is held at no less than a microsecond, so the rate division below cannot divide
    // by zero or go negative. For example, 1000 files at 900 ms with 40 ms of start-up give 860
    // ms, about 1163 files per second.
    const double theirs = std::max(vipsheaderSeconds(files, rounds) - startup, 1e-6);
    const auto count = static_cast<double>(files.size());
    // The ratio is vipsheader's time over ours, so a value above 1 favours inspection.
    std::printf("%-6s %5zu files  inspect %8.0f files/s  vipsheader %8.0f files/s"
                " (start-up %.0f ms taken off)  ratio %.2f\n",
                label, files.size(), count / ours, count / theirs, startup * 1000, theirs / ours);
}

} // namespace

int main(int argc, char** argv) {
    // A non-numeric argument makes atoi return 0 here, with no clamp applied.
    const int perFormat = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    if (!corvane::platform::initializeImageLibrary()) {
        std::fprintf(stderr, "image library did not start\n");
        return 1;
    }
    const fs::path folder = makeFolder();
    const std::vector<Format> formats{
        {"jpeg", "jpg", 4000, 3000},  {"png", "png", 1600, 1200},  {"heic", "heic", 1600, 1200},
        {"webp", "webp", 1600, 1200}, {"tiff", "tif", 1600, 1200},
    };
    std::vector<fs::path> all;
    std::printf("ratio > 1: inspection is faster per file (%d rounds)\n", rounds);
    for (const Format& format : formats) {
        // Each format's files are reported as they are written and are also gathered into all. The
        // last report therefore covers five times the per-format count.
        const auto files = writeImages(folder, format, perFormat);
        all.insert(all.end(), files.begin(), files.end());
        report(format.name, files, rounds);
    }
    report("all", all, rounds);
    std::error_code ignored;
    // The error_code overload is used so that a cleanup failure is ignored instead of thrown.
    fs::remove_all(folder, ignored);
    return 0;
}
