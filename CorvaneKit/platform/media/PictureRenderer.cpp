/*
 * Converts decoded bi-planar YCbCr frames into packed RGBA, either as one-off pictures
 * (renderPicture) or frame after frame into caller memory (PictureRenderSession::render). Both
 * paths settle on an output size. They then either scale straight to RGBA with an FFmpeg scaler
 * from makeScaler, or, for PQ and HLG frames with a tone mapper, scale to 16-bit RGB and hand that
 * to the mapper. renderPicture builds a fresh scaler with the careful flags each time and turns
 * the result afterwards. The session keeps one bilinear scaler and rebuilds it only when
 * Scaler::fits reports a change in source or output.
 */
#include "CorvaneKit/platform/media/PictureRenderer.h"

#include "CorvaneKit/ffshim/FFmpegPtr.h"
#include "CorvaneKit/ffshim/ffshim_convert.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace corvane::platform {
namespace {

int quarterTurnsOf(double degrees) {
    if (!std::isfinite(degrees)) {
        return 0;
    }
    // Rounds to the nearest quarter turn and folds negatives into 0..3: -90 gives -1, then ((-1 %
    // 4) + 4) % 4 = 3. 135 gives 1.5, which lround takes away from zero to 2.
    const long turns = std::lround(degrees / 90.0);
    return static_cast<int>(((turns % 4) + 4) % 4);
}

bool isHDR(const ColorTags& tags) {
    // renderHDR reads the transfer function without a check and is reached only after this
    // returned true.
    return tags.transferFunction == TransferFunction::smpteST2084PQ ||
           tags.transferFunction == TransferFunction::itu2100HLG;
}

struct OutputSize {
    int width = 1;
    int height = 1;
};

// The unrotated size of the result: the display size scaled so that its
// larger side, which rotation does not change, fits the maximum.
OutputSize outputSize(const PixelBuffer& pixels, const PictureGeometry& geometry) {
    // E.g. display 1920x1080 with maximum 960: larger is 1920, scale 0.5, result 960x540. A
    // maximum of 2000 leaves scale at 1, since pictures are only shrunk, and max(1, ...) keeps a
    // very thin side from rounding to zero.
    const double width = geometry.displayWidth > 0 ? geometry.displayWidth : pixels.width();
    const double height = geometry.displayHeight > 0 ? geometry.displayHeight : pixels.height();
    const double larger = std::max(width, height);
    double scale = 1.0;
    if (geometry.maximumDimension > 0 && geometry.maximumDimension < larger) {
        scale = geometry.maximumDimension / larger;
    }
    return {std::max(1, static_cast<int>(std::lround(width * scale))),
            std::max(1, static_cast<int>(std::lround(height * scale)))};
}

AVPixelFormat sourceFormat(const PixelBuffer& pixels) {
    // Only the bit depth picks FFmpeg's input layout; makeScaler passes the video or full range to
    // the scaler separately.
    return bitsPerComponent(pixels.format()) > 8 ? AV_PIX_FMT_P010LE : AV_PIX_FMT_NV12;
}

// Stills take the careful filter; frames of a playing video the fast one,
// since each is seen for a few milliseconds and must be ready in time.
constexpr int stillFlags = SWS_AREA | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT;
constexpr int playbackFlags = SWS_BILINEAR;

ffshim::ScalerPtr makeScaler(const PixelBuffer& pixels, AVPixelFormat target, OutputSize size,
                             int flags = stillFlags) {
    ffshim::ScalerPtr scaler(sws_getContext(pixels.width(), pixels.height(), sourceFormat(pixels),
                                            size.width, size.height, target, flags, nullptr,
                                            nullptr, nullptr));
    // A null scaler is returned as it is, and every caller tests it before scaling.
    if (!scaler) {
        return scaler;
    }
    // Input and output tables both use the buffer's matrix. The source range follows the pixel
    // format and the destination is full range. Brightness 0 with contrast and saturation at 1 <<
    // 16, which is 1.0 in 16.16 fixed point, leaves levels otherwise unchanged.
    const int* coefficients = sws_getCoefficients(ffshim::scalerMatrix(pixels.colorTags().matrix));
    sws_setColorspaceDetails(scaler.get(), coefficients, isFullRange(pixels.format()) ? 1 : 0,
                             coefficients, 1, 0, 1 << 16, 1 << 16);
    return scaler;
}

bool scale(SwsContext& scaler, const PixelBuffer& pixels, std::uint8_t* destination,
           int destinationStride) {
    // Two input planes, luma and interleaved chroma, go into one packed output plane.
    const std::uint8_t* const planes[4] = {pixels.planeData(0), pixels.planeData(1), nullptr,
                                           nullptr};
    const int strides[4] = {pixels.bytesPerRow(0), pixels.bytesPerRow(1), 0, 0};
    std::uint8_t* const outputs[4] = {destination, nullptr, nullptr, nullptr};
    const int outputStrides[4] = {destinationStride, 0, 0, 0};
    // sws_scale returns the number of output rows written, so zero or a negative error counts as
    // failure.
    return sws_scale(&scaler, planes, strides, 0, pixels.height(), outputs, outputStrides) > 0;
}

// Converts and scales the buffer into packed pixels of `target` (RGBA or
// 16-bit RGB) at `size`; false on failure.
bool convert(const PixelBuffer& pixels, AVPixelFormat target, OutputSize size,
             std::uint8_t* destination, int destinationStride) {
    const ffshim::ScalerPtr scaler = makeScaler(pixels, target, size);
    return scaler && scale(*scaler, pixels, destination, destinationStride);
}


std::shared_ptr<const RGBAImage> renderSDR(const PixelBuffer& pixels, OutputSize size) {
    auto image = std::make_shared<RGBAImage>();
    image->width = size.width;
    image->height = size.height;
    // The image buffer is sized as bytesPerRow rows, and that same value is handed to the scaler
    // as the stride.
    image->pixels.resize(image->bytesPerRow() * static_cast<std::size_t>(size.height));
    if (!convert(pixels, AV_PIX_FMT_RGBA, size, image->pixels.data(),
                 static_cast<int>(image->bytesPerRow()))) {
        return nullptr;
    }
    return image;
}

std::shared_ptr<const RGBAImage> renderHDR(const PixelBuffer& pixels, OutputSize size,
                                           const HDRPictureToneMapper& toneMapper) {
    HDRSignalPicture picture;
    picture.width = size.width;
    picture.height = size.height;
    picture.transfer = *pixels.colorTags().transferFunction;
    picture.primaries = pixels.colorTags().primaries;
    // Three 16-bit components per pixel, so the stride given to the scaler is width * 6 bytes with
    // no padding, the layout HDRSignalPicture describes.
    picture.rgb.resize(static_cast<std::size_t>(size.width) * size.height * 3);
    if (!convert(pixels, AV_PIX_FMT_RGB48, size,
                 reinterpret_cast<std::uint8_t*>(picture.rgb.data()), size.width * 6)) {
        return nullptr;
    }
    // The mapper may return null or an image of another size. render rejects a size mismatch,
    // while renderPicture passes the image on as it is.
    return toneMapper(picture);
}

} // namespace

// Caches one scaler together with every input makeScaler used to build it, so fits can tell
// whether the context still suits the next frame.
struct PictureRenderSession::Scaler {
    ffshim::ScalerPtr context;
    std::int32_t sourceWidth = 0;
    std::int32_t sourceHeight = 0;
    PixelFormat sourceFormat = PixelFormat::nv12VideoRange;
    std::optional<YCbCrMatrix> matrix;
    OutputSize size;

    // Also false when there is no context, which makes render try again to build one after an
    // earlier failure.
    bool fits(const PixelBuffer& pixels, OutputSize wanted) const {
        return context && sourceWidth == pixels.width() && sourceHeight == pixels.height() &&
               sourceFormat == pixels.format() && matrix == pixels.colorTags().matrix &&
               size.width == wanted.width && size.height == wanted.height;
    }
};

PictureRenderSession::PictureRenderSession() : scaler_(std::make_unique<Scaler>()) {}

PictureRenderSession::~PictureRenderSession() = default;

bool PictureRenderSession::render(const PixelBuffer& pixels, std::int32_t width,
                                  std::int32_t height, std::uint8_t* rgba, std::int32_t stride,
                                  const HDRPictureToneMapper& toneMapper) {
    // Each output row takes width * 4 bytes, so a shorter stride would let rows overlap.
    if (width <= 0 || height <= 0 || rgba == nullptr || stride < width * 4) {
        return false;
    }
    const OutputSize size{width, height};
    // HDR frames bypass the cached scaler: renderHDR builds its own each call, and the mapped rows
    // are copied into the caller's memory at the caller's stride.
    if (isHDR(pixels.colorTags()) && toneMapper) {
        const std::shared_ptr<const RGBAImage> mapped = renderHDR(pixels, size, toneMapper);
        if (!mapped || mapped->width != width || mapped->height != height) {
            return false;
        }
        for (std::int32_t row = 0; row < height; ++row) {
            std::copy_n(mapped->pixel(0, row), mapped->bytesPerRow(),
                        rgba + static_cast<std::size_t>(row) * static_cast<std::size_t>(stride));
        }
        return true;
    }
    // The key fields are updated even when makeScaler fails; the null context still makes fits
    // false on the next frame.
    if (!scaler_->fits(pixels, size)) {
        scaler_->context = makeScaler(pixels, AV_PIX_FMT_RGBA, size, playbackFlags);
        scaler_->sourceWidth = pixels.width();
        scaler_->sourceHeight = pixels.height();
        scaler_->sourceFormat = pixels.format();
        scaler_->matrix = pixels.colorTags().matrix;
        scaler_->size = size;
    }
    return scaler_->context && scale(*scaler_->context, pixels, rgba, stride);
}

RGBAImage rotatedQuarterTurns(const RGBAImage& image, int quarterTurns) {
    // Folds any integer into 0..3, e.g. -1 into 3 and 5 into 1.
    const int turns = ((quarterTurns % 4) + 4) % 4;
    if (turns == 0) {
        return image;
    }
    RGBAImage turned;
    const bool sideways = turns % 2 == 1;
    turned.width = sideways ? image.height : image.width;
    turned.height = sideways ? image.width : image.height;
    turned.pixels.resize(image.pixels.size());
    for (std::int32_t y = 0; y < image.height; ++y) {
        for (std::int32_t x = 0; x < image.width; ++x) {
            // Where the source pixel (x, y) goes after a clockwise turn.
            std::int32_t tx = x;
            std::int32_t ty = y;
            // E.g. one turn on a 2x1 image: (0,0) and (1,0) go to (0,0) and (0,1) of the 1x2
            // result, so the left pixel ends on top.
            if (turns == 1) {
                tx = image.height - 1 - y;
                ty = x;
            } else if (turns == 2) {
                tx = image.width - 1 - x;
                ty = image.height - 1 - y;
            } else {
                tx = y;
                ty = image.width - 1 - x;
            }
            std::copy_n(image.pixel(x, y), 4,
                        turned.pixels.data() + static_cast<std::size_t>(ty) * turned.bytesPerRow() +
                            static_cast<std::size_t>(tx) * 4);
        }
    }
    return turned;
}

std::shared_ptr<const RGBAImage> renderPicture(const PixelBuffer& pixels,
                                               const PictureGeometry& geometry,
                                               const HDRPictureToneMapper& toneMapper) {
    try {
        // The size is computed unrotated and turning comes last, so only the scaled pixels are
        // moved.
        const OutputSize size = outputSize(pixels, geometry);
        std::shared_ptr<const RGBAImage> upright = isHDR(pixels.colorTags()) && toneMapper
                                                       ? renderHDR(pixels, size, toneMapper)
                                                       : renderSDR(pixels, size);
        const int turns = quarterTurnsOf(geometry.rotationDegrees);
        if (!upright || turns == 0) {
            return upright;
        }
        return std::make_shared<const RGBAImage>(rotatedQuarterTurns(*upright, turns));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

} // namespace corvane::platform
