// Decoded video frames into bi-planar 4:2:0 pixel buffers (NV12 for 8 bits,
// P010 above) carrying the colour tags of the frame or, where the frame says
// nothing, of the stream.

#include "CorvaneKit/ffshim/ffshim_convert.h"
#include "CorvaneKit/ffshim/ffshim_media_handle.h"

extern "C" {
#include <libavutil/pixdesc.h>
}

using corvane::platform::ColorPrimaries;
using corvane::platform::ColorTags;
using corvane::platform::PixelBuffer;
using corvane::platform::PixelFormat;
using corvane::platform::TransferFunction;
using corvane::platform::YCbCrMatrix;

namespace corvane::ffshim {

namespace {

// BT.470BG primaries become the EBU 3213 tag, and both SMPTE 170M and 240M become SMPTE-C; SMPTE
// 432 is P3 D65 and SMPTE 431 is DCI-P3.
std::optional<ColorPrimaries> primariesFor(AVColorPrimaries primaries) {
    switch (primaries) {
    case AVCOL_PRI_BT709:
    case AVCOL_PRI_UNSPECIFIED:
    case AVCOL_PRI_RESERVED0:
    case AVCOL_PRI_RESERVED:
        return ColorPrimaries::itu709_2;
    case AVCOL_PRI_BT2020:
        return ColorPrimaries::itu2020;
    case AVCOL_PRI_SMPTE432:
        return ColorPrimaries::p3D65;
    case AVCOL_PRI_BT470BG:
        return ColorPrimaries::ebu3213;
    case AVCOL_PRI_SMPTE170M:
    case AVCOL_PRI_SMPTE240M:
        return ColorPrimaries::smpteC;
    case AVCOL_PRI_SMPTE431:
        return ColorPrimaries::dciP3;
    default:
        return std::nullopt;
    }
}

// BT.601 (SMPTE 170M) and both BT.2020 bit depths use the same curve as BT.709, so all of them get
// the BT.709 tag.
std::optional<TransferFunction> transferFor(AVColorTransferCharacteristic transfer) {
    switch (transfer) {
    case AVCOL_TRC_BT709:
    case AVCOL_TRC_SMPTE170M:
    case AVCOL_TRC_BT2020_10:
    case AVCOL_TRC_BT2020_12:
    case AVCOL_TRC_UNSPECIFIED:
    case AVCOL_TRC_RESERVED0:
    case AVCOL_TRC_RESERVED:
        return TransferFunction::itu709_2;
    case AVCOL_TRC_SMPTE2084:
        return TransferFunction::smpteST2084PQ;
    case AVCOL_TRC_ARIB_STD_B67:
        return TransferFunction::itu2100HLG;
    case AVCOL_TRC_IEC61966_2_1:
        return TransferFunction::sRGB;
    case AVCOL_TRC_LINEAR:
        return TransferFunction::linear;
    case AVCOL_TRC_SMPTE240M:
        return TransferFunction::smpte240M;
    default:
        return std::nullopt;
    }
}

// BT.470BG and SMPTE 170M both use the BT.601 matrix; a value not listed, such as BT.2020 constant
// luminance, leaves the matrix tag absent.
std::optional<YCbCrMatrix> matrixFor(AVColorSpace matrix) {
    switch (matrix) {
    case AVCOL_SPC_BT709:
    case AVCOL_SPC_UNSPECIFIED:
    case AVCOL_SPC_RESERVED:
        return YCbCrMatrix::itu709_2;
    case AVCOL_SPC_BT2020_NCL:
        return YCbCrMatrix::itu2020;
    case AVCOL_SPC_BT470BG:
    case AVCOL_SPC_SMPTE170M:
        return YCbCrMatrix::itu601_4;
    case AVCOL_SPC_SMPTE240M:
        return YCbCrMatrix::smpte240M;
    default:
        return std::nullopt;
    }
}

} // namespace

ColorTags colorTagsFor(AVColorPrimaries primaries, AVColorTransferCharacteristic transfer,
                       AVColorSpace matrix) {
    return {primariesFor(primaries), transferFor(transfer), matrixFor(matrix)};
}

// The result is the bit depth of the format's first component; a format with no descriptor counts
// as 8 bits. For example, a 10-bit 4:2:0 format gives 10, which pixelFormatFor turns into P010.
int componentDepth(int pixelFormat) {
    const AVPixFmtDescriptor* descriptor =
        av_pix_fmt_desc_get(static_cast<AVPixelFormat>(pixelFormat));
    return descriptor == nullptr ? 8 : descriptor->comp[0].depth;
}

PixelFormat pixelFormatFor(int componentDepth, bool fullRange) {
    // Every depth above 8, 12 bits included, goes to the 10-bit P010 layout.
    if (componentDepth > 8) {
        return fullRange ? PixelFormat::p010FullRange : PixelFormat::p010VideoRange;
    }
    return fullRange ? PixelFormat::nv12FullRange : PixelFormat::nv12VideoRange;
}

bool isFullRange(int pixelFormat, AVColorRange range) {
    switch (pixelFormat) {
    case AV_PIX_FMT_YUVJ420P:
    case AV_PIX_FMT_YUVJ422P:
    case AV_PIX_FMT_YUVJ440P:
    case AV_PIX_FMT_YUVJ444P:
    case AV_PIX_FMT_YUVJ411P:
        return true;
    default:
        return range == AVCOL_RANGE_JPEG;
    }
}

} // namespace corvane::ffshim

namespace {

using corvane::ffshim::CachedScaler;

// The frame's tags; each one the frame leaves unspecified comes from the
// stream's parameters.
ColorTags frameColorTags(const AVFrame& frame, const AVCodecParameters& stream) {
    // Each tag falls back to the stream separately. If the stream is also unspecified,
    // colorTagsFor reads it as BT.709.
    const AVColorPrimaries primaries = frame.color_primaries != AVCOL_PRI_UNSPECIFIED
                                           ? frame.color_primaries
                                           : stream.color_primaries;
    const AVColorTransferCharacteristic transfer =
        frame.color_trc != AVCOL_TRC_UNSPECIFIED ? frame.color_trc : stream.color_trc;
    const AVColorSpace matrix =
        frame.colorspace != AVCOL_SPC_UNSPECIFIED ? frame.colorspace : stream.color_space;
    return corvane::ffshim::colorTagsFor(primaries, transfer, matrix);
}

// A converter from the frame's size and format to the same size in the
// target, reused while they stay the same. Unless a format is forced, source
// and target keep the frame's range, so samples are carried over, never
// stretched or squeezed; the matrix
// only matters for pictures that are not YCbCr already and makes them match
// the tag the buffer gets.
SwsContext* scalerFor(CachedScaler& cache, const AVFrame& frame, AVPixelFormat target,
                      bool fullRange, bool targetFullRange, int matrix) {
    // All seven parameters must match for reuse; a change to any one, such as a new target range,
    // builds a new converter.
    if (cache.context && cache.width == frame.width && cache.height == frame.height &&
        cache.sourceFormat == frame.format && cache.targetFormat == target &&
        cache.fullRange == fullRange && cache.targetFullRange == targetFullRange &&
        cache.matrix == matrix) {
        return cache.context.get();
    }
    cache.context.reset(
        sws_getContext(frame.width, frame.height, static_cast<AVPixelFormat>(frame.format),
                       frame.width, frame.height, target, SWS_BILINEAR, nullptr, nullptr, nullptr));
    // On failure the cache keeps its old fields but no context. Because reuse needs a context, the
    // next frame tries again.
    if (!cache.context) {
        return nullptr;
    }
    // The same coefficients are used for source and target, so the only conversion is between
    // ranges. Brightness is 0, and contrast and saturation are 1 << 16, which is 1.0 in 16.16
    // fixed point.
    const int* coefficients = sws_getCoefficients(matrix);
    sws_setColorspaceDetails(cache.context.get(), coefficients, fullRange ? 1 : 0, coefficients,
                             targetFullRange ? 1 : 0, 0, 1 << 16, 1 << 16);
    cache.width = frame.width;
    cache.height = frame.height;
    cache.sourceFormat = frame.format;
    cache.targetFormat = target;
    cache.fullRange = fullRange;
    cache.targetFullRange = targetFullRange;
    cache.matrix = matrix;
    return cache.context.get();
}

std::shared_ptr<PixelBuffer> convertPixels(ffshim_media& media, const AVFrame& frame,
                                           const ColorTags& tags, int* error) {
    // A frame whose first component has more than 8 bits goes to P010, anything else to NV12.
    int depth = corvane::ffshim::componentDepth(frame.format);
    const bool sourceFullRange = corvane::ffshim::isFullRange(frame.format, frame.color_range);
    bool fullRange = sourceFullRange;
    // A forced format: video range at its own depth, whatever the frame's.
    if (media.forcedPixelFormat != 0) {
        depth =
            corvane::platform::bitsPerComponent(static_cast<PixelFormat>(media.forcedPixelFormat));
        fullRange = false;
    }
    std::shared_ptr<PixelBuffer> pixels = media.pixelPool->create(
        corvane::ffshim::pixelFormatFor(depth, fullRange), frame.width, frame.height);
    if (!pixels) {
        *error = AVERROR_EXTERNAL;
        return nullptr;
    }
    // The target is picked from the same depth test as pixelFormatFor, so the pool's buffer and
    // the scaler's output have the same layout.
    const AVPixelFormat target = depth > 8 ? AV_PIX_FMT_P010LE : AV_PIX_FMT_NV12;
    SwsContext* scaler = scalerFor(media.scaler, frame, target, sourceFullRange, fullRange,
                                   corvane::ffshim::scalerMatrix(tags.matrix));
    if (scaler == nullptr) {
        *error = AVERROR(ENOMEM);
        return nullptr;
    }
    // NV12 and P010 have two planes: luma, then interleaved chroma.
    std::uint8_t* const planes[4] = {pixels->planeData(0), pixels->planeData(1), nullptr, nullptr};
    const int strides[4] = {pixels->bytesPerRow(0), pixels->bytesPerRow(1), 0, 0};
    // The whole picture is converted as one slice, starting at row 0.
    const int converted =
        sws_scale(scaler, frame.data, frame.linesize, 0, frame.height, planes, strides);
    if (converted < 0) {
        *error = converted;
        return nullptr;
    }
    // The tags put on the buffer are the same ones that chose the scaler's matrix, so the pixels
    // and their tag agree.
    pixels->setColorTags(tags);
    return pixels;
}

} // namespace

namespace corvane::ffshim {

std::shared_ptr<const platform::SampleBuffer> convertVideoFrame(ffshim_media& media, int* error) {
    FrameRelease release{media.frame.get()};
    const AVFrame& frame = *media.frame;
    const AVStream& stream = *media.stream(media.videoStream);
    // Every decoder here works in software.
    media.hardwareFrame = false;
    const std::optional<double> time = framePresentationSeconds(media, frame, stream, true);
    if (!time) {
        *error = AVERROR_INVALIDDATA;
        return nullptr;
    }
    // The tags are worked out once and are used both for the conversion matrix and for the
    // buffer's tags.
    const ColorTags tags = frameColorTags(frame, *stream.codecpar);
    std::shared_ptr<PixelBuffer> pixels = convertPixels(media, frame, tags, error);
    if (!pixels) {
        return nullptr;
    }
    platform::SampleTimingInfo timing;
    // Duration and presentation time share the microsecond timescale; a frame without a positive
    // duration gets one frame at the stream's guessed rate.
    timing.duration = platform::MediaTime::fromSeconds(frameDurationSeconds(media, frame, stream),
                                                       sampleTimescale);
    timing.presentationTimeStamp = platform::MediaTime::fromSeconds(*time, sampleTimescale);
    return std::make_shared<const platform::SampleBuffer>(
        platform::SampleBuffer::video(std::move(pixels), timing));
}

int scalerMatrix(std::optional<platform::YCbCrMatrix> matrix) {
    // A missing matrix counts as BT.709. The BT.709 case breaks out to the shared return below.
    switch (matrix.value_or(platform::YCbCrMatrix::itu709_2)) {
    case platform::YCbCrMatrix::itu2020:
        return SWS_CS_BT2020;
    case platform::YCbCrMatrix::itu601_4:
        return SWS_CS_ITU601;
    case platform::YCbCrMatrix::smpte240M:
        return SWS_CS_SMPTE240M;
    case platform::YCbCrMatrix::itu709_2:
        break;
    }
    return SWS_CS_ITU709;
}

} // namespace corvane::ffshim
