// One 24-megapixel JPEG converted to JPEG (quality 0.8, longest side 1600)
// through the ImageIO backend, against libvips' own thumbnail-and-save of
// the same job, in this process and as the `vips thumbnail` command.
// Usage: imageio_jpeg_conversion [runs]   (default 10)
#include "CorvaneKit/image/ImageIOBackend.h"
#include "CorvaneKit/image/ImageInspector.h"
#include "CorvaneKit/platform/imageio/ImageLibrary.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>
#include <vips/vips.h>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The median of `runs` timings of `work`, in milliseconds.
double medianMilliseconds(int runs, const std::function<void()>& work) {
    // One wall time is recorded per call of work, in the order the calls ran.
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        const auto start = Clock::now();
        work();
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    // After sorting, the middle element is taken. With 10 runs this is index 5, the sixth
    // smallest. An even count therefore gives the upper middle value. Callers must pass at least
    // one run, or the vector would be empty.
    return times[times.size() / 2];
}

// 6000 x 4000 of smooth colour plus noise, so the JPEG is photo-like in size
// and in decoding cost.
bool writeSource(const fs::path& path) {
    VipsImage* noise = nullptr;
    VipsImage* xyz = nullptr;
    VipsImage* sum = nullptr;
    VipsImage* rgb = nullptr;
    // The Gaussian noise (mean 0, sigma 20) and the coordinate image are made at the same 6000 x
    // 4000 size, so the later adds line up pixel for pixel.
    bool ok = vips_gaussnoise(&noise, 6000, 4000, "sigma", 20.0, "mean", 0.0, nullptr) == 0 &&
              vips_xyz(&xyz, 6000, 4000, nullptr) == 0;
    VipsImage* bands[3] = {};
    if (ok) {
        VipsImage* x = nullptr;
        VipsImage* y = nullptr;
        // Bands 0 and 1 of the xyz image hold each pixel's x and y coordinates.
        ok = vips_extract_band(xyz, &x, 0, nullptr) == 0 &&
             vips_extract_band(xyz, &y, 1, nullptr) == 0;
        VipsImage* sx = nullptr;
        VipsImage* sy = nullptr;
        // The scale turns each coordinate into a 0 to 255 ramp across its own axis. For example, x
        // = 3000 becomes 127.5, and y = 4000 becomes 255.
        ok = ok && vips_linear1(x, &sx, 255.0 / 6000, 0, nullptr) == 0 &&
             vips_linear1(y, &sy, 255.0 / 4000, 0, nullptr) == 0;
        VipsImage* nx = nullptr;
        VipsImage* ny = nullptr;
        // The same noise image is added to both ramps, so the red and green bands share their
        // grain.
        ok = ok && vips_add(sx, noise, &nx, nullptr) == 0 && vips_add(sy, noise, &ny, nullptr) == 0;
        bands[0] = nx;
        bands[1] = ny;
        // The third band is the noise alone, shifted to centre on 128, so blue stays near
        // mid-grey.
        ok = ok && vips_linear1(noise, &bands[2], 1.0, 128.0, nullptr) == 0;
        ok = ok && vips_bandjoin(bands, &sum, 3, nullptr) == 0;
        ok = ok && vips_cast(sum, &rgb, VIPS_FORMAT_UCHAR, nullptr) == 0;
        // The source is saved at quality 90, which is above the 0.8 and Q 80 that the timed
        // conversions use.
        ok = ok && vips_jpegsave(rgb, path.c_str(), "Q", 90, nullptr) == 0;
        // Each intermediate is released once. Null entries are skipped, which happens when a step
        // failed before filling its output.
        for (VipsImage* image : {x, y, sx, sy, bands[0], bands[1], bands[2], sum, rgb}) {
            if (image != nullptr) {
                g_object_unref(image);
            }
        }
    }
    // Noise and xyz are released outside the branch, so they are freed even when the first two
    // calls failed.
    for (VipsImage* image : {noise, xyz}) {
        if (image != nullptr) {
            g_object_unref(image);
        }
    }
    return ok;
}

} // namespace

int main(int argc, char** argv) {
    // A missing or non-numeric count makes atoi return 0, and the max raises that to 1 run, so the
    // median always has at least one timing.
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    if (!corvane::platform::initializeImageLibrary()) {
        std::fprintf(stderr, "the image library did not start\n");
        return 1;
    }
    // mkdtemp rewrites the XXXXXX in place, which is why the pattern is a writable array and not a
    // string literal.
    char pattern[] = "/tmp/corvane-bench-XXXXXX";
    const fs::path dir = mkdtemp(pattern);
    const fs::path source = dir / "source.jpg";
    if (!writeSource(source)) {
        std::fprintf(stderr, "could not write the source: %s\n", vips_error_buffer());
        return 1;
    }

    using namespace corvane;
    ImportedAsset asset{
        platform::Uuid::random(),        source,      source, ImportKind::looseFile, "source.jpg",
        ImageInspector::inspect(source), std::nullopt};
    ConversionSettings settings;
    settings.outputFormatID = "public.jpeg";
    settings.resizeRule = ResizeRule::maxLongEdge(1600);
    settings.quality = 0.8;
    settings.metadataPolicy = MetadataPolicy::preserveWhenSupported;
    const ResolvedConversionJob job(asset.id, asset, dir / "out.jpg", settings, std::nullopt);
    const ImageIOBackend backend;

    int failures = 0;
    // A failed conversion is counted and reported instead of stopping the program. Its time still
    // goes into the median, and the exit status becomes 1.
    const double ours = medianMilliseconds(runs, [&] {
        try {
            backend.convert(job, dir / "ours.jpg", {});
        } catch (const std::exception& error) {
            ++failures;
            std::fprintf(stderr, "convert failed: %s\n", error.what());
        }
    });
    const double inProcess = medianMilliseconds(runs, [&] {
        VipsImage* thumbnail = nullptr;
        // A 1600 by 1600 box with size down fits the longest side to 1600 and never enlarges. For
        // example, 6000 x 4000 becomes about 1600 x 1067.
        if (vips_thumbnail(source.c_str(), &thumbnail, 1600, "height", 1600, "size", VIPS_SIZE_DOWN,
                           nullptr) != 0 ||
            vips_jpegsave(thumbnail, (dir / "vips.jpg").c_str(), "Q", 80, nullptr) != 0) {
            ++failures;
        }
        if (thumbnail != nullptr) {
            g_object_unref(thumbnail);
        }
    });
    // The paths are single-quoted for the shell. The [Q=80] suffix on the output name is a vips
    // save option that sets the JPEG quality.
    const std::string command = "vips thumbnail '" + source.string() + "' '" +
                                (dir / "cli.jpg").string() + "[Q=80]' 1600 --size down";
    const double cli = medianMilliseconds(runs, [&] {
        if (std::system(command.c_str()) != 0) {
            ++failures;
        }
    });

    // The output size is read from the file left by the last run of the backend.
    const auto result = ImageInspector::inspect(dir / "ours.jpg");
    std::printf("source: 6000 x 4000 JPEG, %lld bytes; output %lld x %lld; median of %d runs\n",
                static_cast<long long>(fs::file_size(source)),
                static_cast<long long>(result.pixelSize.width),
                static_cast<long long>(result.pixelSize.height), runs);
    std::printf("ImageIOBackend.convert:           %8.1f ms\n", ours);
    // A ratio above 1 means the backend took longer than libvips doing the same job.
    std::printf("vips_thumbnail + jpegsave (here): %8.1f ms   ratio %.2f\n", inProcess,
                ours / inProcess);
    std::printf("vips thumbnail command:           %8.1f ms   ratio %.2f\n", cli, ours / cli);
    // The temporary folder and every file written into it are removed before exit.
    fs::remove_all(dir);
    return failures == 0 ? 0 : 1;
}
