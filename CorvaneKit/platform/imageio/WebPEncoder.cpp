/*
 * Encodes a PixelImage as a lossy WebP file. The pixels are first normalised to 8-bit RGB or RGBA
 * in one memory buffer and imported into a libwebp picture. They are then encoded with the derived
 * quality factor into an in-memory writer. A non-empty ICC profile is added afterwards by
 * reparsing the bitstream with libwebpmux. Every libwebp object lives in a local owner that frees
 * it on each return path.
 */
#include "CorvaneKit/platform/imageio/WebPEncoder.h"

#include "CorvaneKit/platform/imageio/ImageLibrary.h"
#include "CorvaneKit/platform/imageio/ImageTransforms.h"
#include "CorvaneKit/platform/imageio/VipsSupport.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <webp/encode.h>
#include <webp/mux.h>

namespace corvane::platform {

namespace {

using vipsdetail::takeResult;

// Only RGB or RGBA go to libwebp; any bands beyond those are dropped.
PixelImage firstBands(const PixelImage& image, int count) {
    // With the band count already right, the image is returned as is, with no extraction.
    if (image.bands() == count) {
        return image;
    }
    VipsImage* out = nullptr;
    return takeResult(vips_extract_band(image.get(), &out, 0, "n", count, nullptr), out,
                      "extract bands");
}

// 8-bit RGB or RGBA pixels in memory, with a profile that describes them (or
// none). For the usual prepared picture, already 8-bit RGB(A) in memory,
// nothing is copied.
PixelImage encoderPixels(const PixelImage& image) {
    // Profile, colour and depth are converted before bands are trimmed, so firstBands sees 8-bit
    // data and keeps 3 or 4 bands.
    PixelImage working = toEightBit(greyToRGB(withConsistentProfile(image)));
    working = firstBands(working, working.hasAlpha() ? 4 : 3);
    // libwebp reads a raw pointer, so the pixels must sit in one contiguous buffer rather than a
    // lazy libvips pipeline.
    VipsImage* memory = vips_image_copy_memory(working.get());
    if (memory == nullptr) {
        vipsdetail::throwVipsError("decode");
    }
    return PixelImage::adopt(memory);
}

// Frees the picture's buffers on every exit, including the early returns after a successful
// import.
struct PictureOwner {
    WebPPicture picture{};
    PictureOwner() = default;
    PictureOwner(const PictureOwner&) = delete;
    PictureOwner& operator=(const PictureOwner&) = delete;
    ~PictureOwner() { WebPPictureFree(&picture); }
};

// Initialises the writer up front and clears its buffer on exit; the bytes are copied into Data
// before that happens.
struct MemoryWriterOwner {
    WebPMemoryWriter writer{};
    MemoryWriterOwner() { WebPMemoryWriterInit(&writer); }
    MemoryWriterOwner(const MemoryWriterOwner&) = delete;
    MemoryWriterOwner& operator=(const MemoryWriterOwner&) = delete;
    ~MemoryWriterOwner() { WebPMemoryWriterClear(&writer); }
};

std::optional<Data> encodeBitstream(const PixelImage& pixels, float qualityFactor) {
    WebPConfig config;
    if (WebPConfigInit(&config) == 0) {
        return std::nullopt;
    }
    config.quality = qualityFactor;
    // Asks libwebp to use multi-threaded encoding.
    config.thread_level = 1;
    if (WebPValidateConfig(&config) == 0) {
        return std::nullopt;
    }

    PictureOwner owner;
    WebPPicture& picture = owner.picture;
    if (WebPPictureInit(&picture) == 0) {
        return std::nullopt;
    }
    picture.width = pixels.width();
    picture.height = pixels.height();
    const auto* rgb = static_cast<const std::uint8_t*>(vips_image_get_data(pixels.get()));
    // Rows in the memory copy carry no padding, so the stride is width × bands bytes. For example,
    // 4000 × 4 = 16000 for RGBA.
    const int stride = pixels.width() * pixels.bands();
    // Sides beyond WEBP_MAX_DIMENSION are rejected before import, because WebP cannot store them.
    if (rgb == nullptr || pixels.width() > WEBP_MAX_DIMENSION ||
        pixels.height() > WEBP_MAX_DIMENSION) {
        return std::nullopt;
    }
    const int imported = pixels.bands() == 4 ? WebPPictureImportRGBA(&picture, rgb, stride)
                                             : WebPPictureImportRGB(&picture, rgb, stride);
    if (imported == 0) {
        return std::nullopt;
    }

    MemoryWriterOwner output;
    // WebPMemoryWrite appends each piece of output to the writer that custom_ptr points at.
    picture.writer = WebPMemoryWrite;
    picture.custom_ptr = &output.writer;
    if (WebPEncode(&config, &picture) == 0) {
        return std::nullopt;
    }
    return Data(output.writer.mem, output.writer.mem + output.writer.size);
}

// The file with `profile` as its ICC chunk, or nothing when libwebpmux
// cannot add it.
std::optional<Data> withICCProfile(const Data& file, const Data& profile) {
    // A copy_data of 0 lets the mux refer to file's bytes, which outlive the mux in this function.
    const WebPData bitstream{file.data(), file.size()};
    const std::unique_ptr<WebPMux, decltype(&WebPMuxDelete)> mux(WebPMuxCreate(&bitstream, 0),
                                                                 &WebPMuxDelete);
    if (!mux) {
        return std::nullopt;
    }
    const WebPData chunk{profile.data(), profile.size()};
    if (WebPMuxSetChunk(mux.get(), "ICCP", &chunk, 0) != WEBP_MUX_OK) {
        return std::nullopt;
    }
    WebPData assembled;
    WebPDataInit(&assembled);
    // The assembled buffer is freed after its bytes are copied out, and also when assembly fails.
    const std::unique_ptr<WebPData, decltype(&WebPDataClear)> owner(&assembled, &WebPDataClear);
    if (WebPMuxAssemble(mux.get(), &assembled) != WEBP_MUX_OK) {
        return std::nullopt;
    }
    return Data(assembled.bytes, assembled.bytes + assembled.size);
}

} // namespace

float webPQualityFactor(std::optional<double> compressionQuality) {
    // A missing quality becomes 1.0. So 0.8 gives 80, 1.5 is limited to 100, and -0.2 to 0.
    const double quality = compressionQuality.value_or(1.0);
    // NaN is handled first because std::clamp would return it unchanged, since every comparison
    // with NaN is false.
    if (std::isnan(quality)) {
        return 100.0F;
    }
    return static_cast<float>(std::clamp(quality, 0.0, 1.0) * 100.0);
}

std::optional<Data> encodeWebP(const PixelImage& image, std::optional<double> compressionQuality) {
    if (!image || !initializeImageLibrary()) {
        return std::nullopt;
    }
    PixelImage pixels;
    try {
        pixels = encoderPixels(image);
    } catch (const ImageOperationError&) {
        return std::nullopt;
    }
    auto file = encodeBitstream(pixels, webPQualityFactor(compressionQuality));
    if (!file) {
        return std::nullopt;
    }
    const auto profile = pixels.iccProfile();
    // An empty profile is treated as no profile. If adding the chunk fails, the bare bitstream is
    // returned.
    if (profile && !profile->empty()) {
        if (auto tagged = withICCProfile(*file, *profile)) {
            return tagged;
        }
    }
    return file;
}

} // namespace corvane::platform
