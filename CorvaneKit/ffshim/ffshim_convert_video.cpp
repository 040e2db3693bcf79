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

ColorTags colorTagsFor(AVColorPrimaries primaries, AVColorTransferCharacteristic transfer,
                       AVColorSpace matrix) {
    ColorTags tags;
    switch (primaries) {
    case AVCOL_PRI_BT2020:
        tags.primaries = ColorPrimaries::itu2020;
        break;
    case AVCOL_PRI_SMPTE432:
        tags.primaries = ColorPrimaries::p3D65;
        break;
    default:
        tags.primaries = ColorPrimaries::itu709_2;
        break;
    }
    switch (transfer) {
    case AVCOL_TRC_SMPTE2084:
        tags.transferFunction = TransferFunction::smpteST2084PQ;
        break;
    case AVCOL_TRC_ARIB_STD_B67:
        tags.transferFunction = TransferFunction::itu2100HLG;
        break;
    default:
        tags.transferFunction = TransferFunction::itu709_2;
        break;
    }
    switch (matrix) {
    case AVCOL_SPC_BT2020_NCL:
        tags.matrix = YCbCrMatrix::itu2020;
        break;
    case AVCOL_SPC_BT470BG:
    case AVCOL_SPC_SMPTE170M:
        tags.matrix = YCbCrMatrix::itu601_4;
        break;
    default:
        tags.matrix = YCbCrMatrix::itu709_2;
        break;
    }
    return tags;
}

int componentDepth(int pixelFormat) {
    const AVPixFmtDescriptor* descriptor =
        av_pix_fmt_desc_get(static_cast<AVPixelFormat>(pixelFormat));
    return descriptor == nullptr ? 8 : descriptor->comp[0].depth;
}

PixelFormat pixelFormatFor(int componentDepth, bool fullRange) {
    if (componentDepth > 8) {
        return fullRange ? PixelFormat::p010FullRange : PixelFormat::p010VideoRange;
    }
    return fullRange ? PixelFormat::nv12FullRange : PixelFormat::nv12VideoRange;
}

} // namespace corvane::ffshim

namespace {

using corvane::ffshim::CachedScaler;

// The frame's tags; each one the frame leaves unspecified comes from the
// stream's parameters.
ColorTags frameColorTags(const AVFrame& frame, const AVCodecParameters& stream) {
    const AVColorPrimaries primaries = frame.color_primaries != AVCOL_PRI_UNSPECIFIED
                                           ? frame.color_primaries
                                           : stream.color_primaries;
    const AVColorTransferCharacteristic transfer =
        frame.color_trc != AVCOL_TRC_UNSPECIFIED ? frame.color_trc : stream.color_trc;
    const AVColorSpace matrix =
        frame.colorspace != AVCOL_SPC_UNSPECIFIED ? frame.colorspace : stream.color_space;
    return corvane::ffshim::colorTagsFor(primaries, transfer, matrix);
}

// The deprecated "J" formats are full range by definition, whatever the
// frame's range field says.
bool isFullRange(const AVFrame& frame) {
    switch (frame.format) {
    case AV_PIX_FMT_YUVJ420P:
    case AV_PIX_FMT_YUVJ422P:
    case AV_PIX_FMT_YUVJ440P:
    case AV_PIX_FMT_YUVJ444P:
    case AV_PIX_FMT_YUVJ411P:
        return true;
    default:
        return frame.color_range == AVCOL_RANGE_JPEG;
    }
}

int scalerMatrix(YCbCrMatrix matrix) {
    switch (matrix) {
    case YCbCrMatrix::itu2020:
        return SWS_CS_BT2020;
    case YCbCrMatrix::itu601_4:
        return SWS_CS_ITU601;
    case YCbCrMatrix::itu709_2:
        break;
    }
    return SWS_CS_ITU709;
}

// A converter from the frame's size and format to the same size in the
// target, reused while they stay the same. Source and target keep the frame's
// range, so samples are carried over, never stretched or squeezed; the matrix
// only matters for pictures that are not YCbCr already and makes them match
// the tag the buffer gets.
SwsContext* scalerFor(CachedScaler& cache, const AVFrame& frame, AVPixelFormat target,
                      bool fullRange, int matrix) {
    if (cache.context && cache.width == frame.width && cache.height == frame.height &&
        cache.sourceFormat == frame.format && cache.targetFormat == target &&
        cache.fullRange == fullRange && cache.matrix == matrix) {
        return cache.context.get();
    }
    cache.context.reset(
        sws_getContext(frame.width, frame.height, static_cast<AVPixelFormat>(frame.format),
                       frame.width, frame.height, target, SWS_BILINEAR, nullptr, nullptr, nullptr));
    if (!cache.context) {
        return nullptr;
    }
    const int* coefficients = sws_getCoefficients(matrix);
    const int range = fullRange ? 1 : 0;
    sws_setColorspaceDetails(cache.context.get(), coefficients, range, coefficients, range, 0,
                             1 << 16, 1 << 16);
    cache.width = frame.width;
    cache.height = frame.height;
    cache.sourceFormat = frame.format;
    cache.targetFormat = target;
    cache.fullRange = fullRange;
    cache.matrix = matrix;
    return cache.context.get();
}

std::shared_ptr<PixelBuffer> convertPixels(ffshim_media& media, const AVFrame& frame,
                                           const ColorTags& tags, int* error) {
    const int depth = corvane::ffshim::componentDepth(frame.format);
    const bool fullRange = isFullRange(frame);
    std::shared_ptr<PixelBuffer> pixels = PixelBuffer::create(
        corvane::ffshim::pixelFormatFor(depth, fullRange), frame.width, frame.height);
    if (!pixels) {
        *error = AVERROR_EXTERNAL;
        return nullptr;
    }
    const AVPixelFormat target = depth > 8 ? AV_PIX_FMT_P010LE : AV_PIX_FMT_NV12;
    SwsContext* scaler =
        scalerFor(media.scaler, frame, target, fullRange, scalerMatrix(*tags.matrix));
    if (scaler == nullptr) {
        *error = AVERROR(ENOMEM);
        return nullptr;
    }
    std::uint8_t* const planes[4] = {pixels->planeData(0), pixels->planeData(1), nullptr, nullptr};
    const int strides[4] = {pixels->bytesPerRow(0), pixels->bytesPerRow(1), 0, 0};
    const int converted =
        sws_scale(scaler, frame.data, frame.linesize, 0, frame.height, planes, strides);
    if (converted < 0) {
        *error = converted;
        return nullptr;
    }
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
    const ColorTags tags = frameColorTags(frame, *stream.codecpar);
    std::shared_ptr<PixelBuffer> pixels = convertPixels(media, frame, tags, error);
    if (!pixels) {
        return nullptr;
    }
    platform::SampleTimingInfo timing;
    timing.duration = platform::MediaTime::fromSeconds(frameDurationSeconds(media, frame, stream),
                                                       sampleTimescale);
    timing.presentationTimeStamp = platform::MediaTime::fromSeconds(*time, sampleTimescale);
    return std::make_shared<const platform::SampleBuffer>(
        platform::SampleBuffer::video(std::move(pixels), timing));
}

} // namespace corvane::ffshim
