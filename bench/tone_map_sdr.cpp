// Tone-mapping speed: a 24-megapixel (6000 × 4000) BT.2020 PQ picture, 16 or
// 8 bits per component, mapped into SDR sRGB; best of a few rounds.
//
// Usage: tone_map_sdr [rounds]

#include "CorvaneKit/platform/imageio/ImageLibrary.h"
#include "CorvaneKit/platform/imageio/ToneMapper.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>
#include <vips/vips.h>

namespace {

using namespace corvane::platform;
using Clock = std::chrono::steady_clock;

// The picture is 6000 × 4000, so the megapixel figure printed for every case is 24.
constexpr int width = 6000;
constexpr int height = 4000;

// Builds an interleaved three-band picture where the first band rises from 0 to top left to right,
// the second top to bottom, and the third repeats every 997 steps of x + y, so neighbouring pixels
// differ. For example, with top 65535 and x 3000, the first sample is 32767.
template <class Sample> PixelImage gradient(double top, VipsBandFormat format) {
    std::vector<Sample> pixels(static_cast<std::size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            Sample* p = pixels.data() + (static_cast<std::size_t>(y) * width + x) * 3;
            p[0] = static_cast<Sample>(top * x / width);
            p[1] = static_cast<Sample>(top * y / height);
            p[2] = static_cast<Sample>(top * ((x + y) % 997) / 997.0);
        }
    }
    // vips_image_new_from_memory_copy copies the samples, so the local vector can be freed when
    // the function returns.
    return PixelImage::adopt(vips_image_new_from_memory_copy(
        pixels.data(), pixels.size() * sizeof(Sample), width, height, 3, format));
}

// Each round times one whole toneMapToSDR call, including making its result. The 1e9 start is
// replaced by the first round.
double bestSeconds(const PixelImage& image, const HDREncoding& encoding, int rounds) {
    double best = 1e9;
    for (int round = 0; round < rounds; ++round) {
        const auto start = Clock::now();
        const PixelImage mapped = toneMapToSDR(image, encoding);
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    }
    return best;
}

} // namespace

int main(int argc, char** argv) {
    // Every picture and tone map below relies on the image library having started.
    if (!initializeImageLibrary()) {
        std::fprintf(stderr, "image library did not start\n");
        return 1;
    }
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    // The two encodings differ only in the second CICP value: 16 for the PQ cases and 18 for HLG.
    const auto pq = HDREncoding::fromCICP({9, 16, 0, 1});
    const auto hlg = HDREncoding::fromCICP({9, 18, 0, 1});
    const double megapixels = width * static_cast<double>(height) / 1e6;
    const PixelImage deep = gradient<std::uint16_t>(65535.0, VIPS_FORMAT_USHORT);
    const PixelImage shallow = gradient<std::uint8_t>(255.0, VIPS_FORMAT_UCHAR);
    const struct {
        const char* name;
        const PixelImage& image;
        const HDREncoding& encoding;
    } cases[] = {{"PQ 16-bit", deep, *pq}, {"HLG 16-bit", deep, *hlg}, {"PQ 8-bit", shallow, *pq}};
    for (const auto& c : cases) {
        const double seconds = bestSeconds(c.image, c.encoding, rounds);
        // The rate is 24 megapixels divided by the best time; for example, 0.5 s prints 48.0 MP/s.
        std::printf("%-11s %.0f MP: %.3f s, %.1f MP/s\n", c.name, megapixels, seconds,
                    megapixels / seconds);
    }
    return 0;
}
