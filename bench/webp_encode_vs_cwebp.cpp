// WebP encoding speed: the library's encoder on a 12-megapixel picture at
// compression quality 0.8, against `cwebp -q 80 -mt` on the same pixels
// (handed to it as a binary PPM, which it reads straight into the encoder).
// Both sides use libwebp's multi-threaded encoding and otherwise its default
// settings. Reported per side: the median over the rounds of
//   - ours: pixels in memory to finished file bytes (RGB import, encode,
//     ICC chunk when there is a profile);
//   - cwebp: its own "read input" + "encode picture" times (-v), and the
//     wall time of the whole process;
// and, for a like-for-like wall time, ours plus writing the file.
//
// Usage: webp_encode_vs_cwebp [rounds]

#include "CorvaneKit/platform/imageio/ImageLibrary.h"
#include "CorvaneKit/platform/imageio/PixelImage.h"
#include "CorvaneKit/platform/imageio/WebPEncoder.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <random>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>
#include <vips/vips.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using corvane::platform::PixelImage;

constexpr int width = 4000;
constexpr int height = 3000;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "%s: %s\n", what, vips_error_buffer());
    std::exit(1);
}

// `out` is read after the call has filled it, hence the reference.
VipsImage* checked(int status, VipsImage*& out, const char* what) {
    if (status != 0 || out == nullptr) {
        fail(what);
    }
    return out;
}

// One band of smooth structure at several scales plus a little grain, so the
// encoder sees something closer to a photograph than to flat colour.
VipsImage* scaledBy(VipsImage* in, double factor, double offset) {
    VipsImage* out = nullptr;
    checked(vips_linear1(in, &out, factor, offset, nullptr), out, "linear");
    g_object_unref(in);
    return out;
}

VipsImage* photoLikeBand(int seed) {
    VipsImage* coarse = nullptr;
    VipsImage* fine = nullptr;
    VipsImage* grain = nullptr;
    checked(vips_perlin(&coarse, width, height, "cell_size", 400, "seed", seed, nullptr), coarse,
            "perlin");
    checked(vips_perlin(&fine, width, height, "cell_size", 23, "seed", seed + 7, nullptr), fine,
            "perlin");
    checked(vips_gaussnoise(&grain, width, height, "mean", 0.0, "sigma", 10.0, "seed", seed + 13,
                            nullptr),
            grain, "noise");
    VipsImage* terms[3] = {scaledBy(coarse, 90.0, 128.0), scaledBy(fine, 40.0, 0.0), grain};
    VipsImage* mixed = nullptr;
    checked(vips_sum(terms, &mixed, 3, nullptr), mixed, "sum");
    for (VipsImage* term : terms) {
        g_object_unref(term);
    }
    return mixed;
}

PixelImage makePicture() {
    VipsImage* bands[3] = {photoLikeBand(1), photoLikeBand(101), photoLikeBand(201)};
    VipsImage* joined = nullptr;
    checked(vips_bandjoin(bands, &joined, 3, nullptr), joined, "bandjoin");
    for (VipsImage* band : bands) {
        g_object_unref(band);
    }
    VipsImage* bytes = nullptr;
    checked(vips_cast_uchar(joined, &bytes, nullptr), bytes, "cast");
    g_object_unref(joined);
    VipsImage* tagged = nullptr;
    checked(vips_copy(bytes, &tagged, "interpretation", VIPS_INTERPRETATION_sRGB, nullptr), tagged,
            "copy");
    g_object_unref(bytes);
    VipsImage* memory = vips_image_copy_memory(tagged);
    g_object_unref(tagged);
    if (memory == nullptr) {
        fail("render");
    }
    return PixelImage::adopt(memory);
}

void writePPM(const PixelImage& picture, const fs::path& path) {
    const auto* pixels = static_cast<const char*>(vips_image_get_data(picture.get()));
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << width << " " << height << "\n255\n";
    out.write(pixels, static_cast<std::streamsize>(width) * height * 3);
}

double seconds(Clock::duration duration) {
    return std::chrono::duration<double>(duration).count();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

struct CwebpRun {
    double wall = 0;
    double read = 0;   // PPM parse and RGB import
    double encode = 0; // the encode proper
};

double reportedSeconds(const std::string& log, const std::string& label) {
    const auto at = log.find(label);
    return at == std::string::npos ? 0.0 : std::atof(log.c_str() + at + label.size());
}

CwebpRun runCwebp(const fs::path& input, const fs::path& output, const fs::path& log) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> args{"cwebp", "-q",           "80", "-mt",
                                  "-v",    input.string(), "-o", output.string()};
    std::vector<char*> argv;
    for (auto& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    const auto start = Clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, "cwebp", &actions, nullptr, argv.data(), environ) != 0) {
        std::fprintf(stderr, "cwebp could not be started (package webp)\n");
        std::exit(1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    const double wall = seconds(Clock::now() - start);
    posix_spawn_file_actions_destroy(&actions);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "cwebp failed\n");
        std::exit(1);
    }
    std::ifstream in(log);
    std::ostringstream text;
    text << in.rdbuf();
    return {wall, reportedSeconds(text.str(), "Time to read input:"),
            reportedSeconds(text.str(), "Time to encode picture:")};
}

} // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    if (!corvane::platform::initializeImageLibrary()) {
        std::fprintf(stderr, "the image library did not start\n");
        return 1;
    }
    std::random_device random;
    const fs::path folder = fs::temp_directory_path() / ("webp-bench-" + std::to_string(random()));
    fs::create_directories(folder);
    const PixelImage picture = makePicture();
    writePPM(picture, folder / "picture.ppm");

    std::vector<double> ours;
    std::vector<double> oursWithWrite;
    std::vector<double> theirsWall;
    std::vector<double> theirsReported;
    std::vector<double> theirsEncodeOnly;
    std::size_t oursBytes = 0;
    for (int round = 0; round < rounds; ++round) {
        const auto start = Clock::now();
        const auto bytes = corvane::platform::encodeWebP(picture, 0.8);
        const auto encoded = Clock::now();
        if (!bytes) {
            std::fprintf(stderr, "encoding failed\n");
            return 1;
        }
        std::ofstream(folder / "ours.webp", std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes->data()),
                   static_cast<std::streamsize>(bytes->size()));
        oursWithWrite.push_back(seconds(Clock::now() - start));
        ours.push_back(seconds(encoded - start));
        oursBytes = bytes->size();

        const CwebpRun run =
            runCwebp(folder / "picture.ppm", folder / "cwebp.webp", folder / "cwebp.log");
        theirsWall.push_back(run.wall);
        theirsReported.push_back(run.read + run.encode);
        theirsEncodeOnly.push_back(run.encode);
    }
    const auto theirsBytes = fs::file_size(folder / "cwebp.webp");

    const double o = median(ours);
    const double ow = median(oursWithWrite);
    const double tr = median(theirsReported);
    const double tw = median(theirsWall);
    std::printf("picture: %d x %d RGB, quality 0.8 / -q 80, multi-threaded on both sides, "
                "median of %d rounds\n",
                width, height, rounds);
    std::printf("ours   encode (memory to bytes):        %.3f s  (%zu bytes)\n", o, oursBytes);
    std::printf("cwebp  read + encode (its -v report):   %.3f s  (%ju bytes)\n", tr,
                static_cast<std::uintmax_t>(theirsBytes));
    std::printf("  of which its encode proper:           %.3f s\n", median(theirsEncodeOnly));
    std::printf("ratio  ours / cwebp (read + encode):    %.2f\n", tr > 0 ? o / tr : 0.0);
    std::printf("ours   encode + write file:             %.3f s\n", ow);
    std::printf("cwebp  whole process (wall):            %.3f s\n", tw);
    std::printf("ratio  ours / cwebp (wall):             %.2f\n", tw > 0 ? ow / tw : 0.0);
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    return 0;
}
