#include "CorvaneKit/platform/media/AssetWriter.h"
#include "CorvaneKit/platform/media/TrackEncoder.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
}

#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <string>

namespace corvane::platform {
namespace {

constexpr AVRational microseconds{1, 1000000};

std::string reason(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof(text));
    return text;
}

AVPixelFormat sourceFormat(PixelFormat format) {
    return bitsPerComponent(format) > 8 ? AV_PIX_FMT_P010LE : AV_PIX_FMT_NV12;
}

AVColorPrimaries primaries(const ColorTags& tags) {
    switch (tags.primaries.value_or(ColorPrimaries::itu709_2)) {
    case ColorPrimaries::itu2020:
        return AVCOL_PRI_BT2020;
    case ColorPrimaries::p3D65:
        return AVCOL_PRI_SMPTE432;
    case ColorPrimaries::ebu3213:
        return AVCOL_PRI_BT470BG;
    case ColorPrimaries::smpteC:
        return AVCOL_PRI_SMPTE170M;
    case ColorPrimaries::dciP3:
        return AVCOL_PRI_SMPTE431;
    case ColorPrimaries::itu709_2:
        break;
    }
    return AVCOL_PRI_BT709;
}

AVColorTransferCharacteristic transfer(const ColorTags& tags) {
    switch (tags.transferFunction.value_or(TransferFunction::itu709_2)) {
    case TransferFunction::smpteST2084PQ:
        return AVCOL_TRC_SMPTE2084;
    case TransferFunction::itu2100HLG:
        return AVCOL_TRC_ARIB_STD_B67;
    case TransferFunction::sRGB:
        return AVCOL_TRC_IEC61966_2_1;
    case TransferFunction::linear:
        return AVCOL_TRC_LINEAR;
    case TransferFunction::smpte240M:
        return AVCOL_TRC_SMPTE240M;
    case TransferFunction::itu709_2:
        break;
    }
    return AVCOL_TRC_BT709;
}

AVColorSpace matrix(const ColorTags& tags) {
    switch (tags.matrix.value_or(YCbCrMatrix::itu709_2)) {
    case YCbCrMatrix::itu601_4:
        return AVCOL_SPC_SMPTE170M;
    case YCbCrMatrix::itu2020:
        return AVCOL_SPC_BT2020_NCL;
    case YCbCrMatrix::smpte240M:
        return AVCOL_SPC_SMPTE240M;
    case YCbCrMatrix::itu709_2:
        break;
    }
    return AVCOL_SPC_BT709;
}

// Copies a plane turned clockwise by quarter turns; elements are `size`
// bytes (one sample, or one interleaved Cb/Cr pair).
void turnPlane(const std::uint8_t* source, int sourceStride, int width, int height,
               std::uint8_t* target, int targetStride, int size, int quarterTurns) {
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            int tx = x;
            int ty = y;
            if (quarterTurns == 1) {
                tx = height - 1 - y;
                ty = x;
            } else if (quarterTurns == 2) {
                tx = width - 1 - x;
                ty = height - 1 - y;
            } else if (quarterTurns == 3) {
                tx = y;
                ty = width - 1 - x;
            }
            std::memcpy(target + static_cast<std::ptrdiff_t>(ty) * targetStride + tx * size,
                        source + static_cast<std::ptrdiff_t>(y) * sourceStride + x * size,
                        static_cast<std::size_t>(size));
        }
    }
}

class VideoTrackEncoder final : public TrackEncoder {
public:
    explicit VideoTrackEncoder(const VideoOutputSettings& settings) { open(settings); }

    const AVCodecContext& context() const override { return *codec_; }

    void setQuarterTurns(int turns) { quarterTurns_ = ((turns % 4) + 4) % 4; }

    int encode(const SampleBuffer& sample, const PacketSink& sink) override {
        if (!sample.imageBuffer) {
            return AVERROR(EINVAL);
        }
        ffshim::FramePtr frame;
        int result = picture(*sample.imageBuffer, frame);
        if (result < 0) {
            return result;
        }
        const MediaTime pts = sample.presentationTime();
        frame->pts = std::llround(pts.seconds() * 1000000.0);
        const double duration = sample.duration().seconds();
        durations_[frame->pts] =
            std::isfinite(duration) && duration > 0 ? std::llround(duration * 1000000.0) : 0;
        if ((result = avcodec_send_frame(codec_.get(), frame.get())) < 0) {
            return result;
        }
        return drain(sink);
    }

    int flush(const PacketSink& sink) override {
        const int result = avcodec_send_frame(codec_.get(), nullptr);
        if (result < 0 && result != AVERROR_EOF) {
            return result;
        }
        return drain(sink);
    }

private:
    void open(const VideoOutputSettings& settings) {
        const bool hevc = settings.codec == VideoCodecType::hevc;
        const AVCodec* codec = avcodec_find_encoder_by_name(hevc ? "libx265" : "libx264");
        if (codec == nullptr) {
            throw WriterInputError(std::string("The ") + (hevc ? "HEVC" : "H.264") +
                                   " encoder is not installed.");
        }
        codec_.reset(avcodec_alloc_context3(codec));
        if (!codec_) {
            throw std::bad_alloc();
        }
        const bool tenBit = hevc && settings.profile == HEVCProfile::main10;
        // x264 takes NV12 as decoders deliver it, so most pictures need no
        // conversion; H.264 stays 8-bit for the widest playback.
        codec_->pix_fmt =
            hevc ? (tenBit ? AV_PIX_FMT_YUV420P10LE : AV_PIX_FMT_YUV420P) : AV_PIX_FMT_NV12;
        codec_->width = settings.width;
        codec_->height = settings.height;
        codec_->time_base = microseconds;
        const double rate =
            settings.expectedSourceFrameRate > 0 ? settings.expectedSourceFrameRate : 30;
        codec_->framerate = av_d2q(rate, 100000);
        codec_->sample_aspect_ratio = AVRational{1, 1};
        // Average bitrate with a VBV that allows 1.5x peaks over two seconds.
        codec_->bit_rate = settings.averageBitRate;
        codec_->rc_max_rate = settings.averageBitRate + settings.averageBitRate / 2;
        codec_->rc_buffer_size = static_cast<int>(
            std::min<std::int64_t>(settings.averageBitRate * 2, std::numeric_limits<int>::max()));
        const double keyInterval = settings.maxKeyFrameIntervalDuration.value_or(2.0);
        codec_->gop_size = std::max(1, static_cast<int>(std::lround(rate * keyInterval)));
        codec_->max_b_frames = settings.allowFrameReordering ? (hevc ? 4 : 3) : 0;
        codec_->color_primaries = primaries(settings.colorProperties);
        codec_->color_trc = transfer(settings.colorProperties);
        codec_->colorspace = matrix(settings.colorProperties);
        codec_->color_range = AVCOL_RANGE_MPEG;
        codec_->thread_count = 0;
        codec_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;

        std::string params = hevc ? "log-level=error" : "";
        if (hevc) {
            av_opt_set(codec_->priv_data, "preset", "fast", 0);
            av_opt_set(codec_->priv_data, "profile", tenBit ? "main10" : "main", 0);
            if (!settings.allowFrameReordering) {
                params += ":bframes=0:open-gop=0";
            }
            av_opt_set(codec_->priv_data, "x265-params", params.c_str(), 0);
        } else {
            av_opt_set(codec_->priv_data, "preset", "faster", 0);
        }
        const int result = avcodec_open2(codec_.get(), codec, nullptr);
        if (result < 0) {
            throw WriterInputError(reason(result));
        }
    }

    // The encoder's picture for a decoded buffer: the buffer itself when its
    // format and size already fit, otherwise turned, scaled into the frame
    // keeping its aspect ratio, and converted.
    int picture(const PixelBuffer& pixels, ffshim::FramePtr& out) {
        const AVPixelFormat format = sourceFormat(pixels.format());
        const PixelBuffer* source = &pixels;
        std::shared_ptr<PixelBuffer> turned;
        if (quarterTurns_ != 0) {
            turned = turn(pixels);
            if (!turned) {
                return AVERROR(ENOMEM);
            }
            source = turned.get();
        }
        out.reset(av_frame_alloc());
        if (!out) {
            return AVERROR(ENOMEM);
        }
        out->format = codec_->pix_fmt;
        out->width = codec_->width;
        out->height = codec_->height;
        int result = av_frame_get_buffer(out.get(), 0);
        if (result < 0) {
            return result;
        }
        if (format == codec_->pix_fmt && source->width() == codec_->width &&
            source->height() == codec_->height && !isFullRange(pixels.format())) {
            for (int plane = 0; plane < 2; ++plane) {
                av_image_copy_plane(out->data[plane], out->linesize[plane],
                                    source->planeData(plane), source->bytesPerRow(plane),
                                    plane == 0 ? source->planeWidth(0) : source->planeWidth(1) * 2,
                                    source->planeHeight(plane));
            }
            return 0;
        }
        return scale(*source, format, isFullRange(pixels.format()), *out);
    }

    std::shared_ptr<PixelBuffer> turn(const PixelBuffer& pixels) const {
        const bool sideways = quarterTurns_ % 2 == 1;
        auto turned =
            PixelBuffer::create(pixels.format(), sideways ? pixels.height() : pixels.width(),
                                sideways ? pixels.width() : pixels.height());
        if (!turned) {
            return nullptr;
        }
        const int sampleSize = bitsPerComponent(pixels.format()) > 8 ? 2 : 1;
        for (int plane = 0; plane < 2; ++plane) {
            turnPlane(pixels.planeData(plane), pixels.bytesPerRow(plane), pixels.planeWidth(plane),
                      pixels.planeHeight(plane), turned->planeData(plane),
                      turned->bytesPerRow(plane), plane == 0 ? sampleSize : sampleSize * 2,
                      quarterTurns_);
        }
        turned->setColorTags(pixels.colorTags());
        return turned;
    }

    int scale(const PixelBuffer& source, AVPixelFormat format, bool fullRange, AVFrame& out) {
        // Fit inside the frame keeping the aspect ratio; a difference of a
        // pixel or two (from rounding sizes to even numbers) is stretched
        // rather than shown as a black line.
        const double fit = std::min(static_cast<double>(out.width) / source.width(),
                                    static_cast<double>(out.height) / source.height());
        int width = std::min(out.width, static_cast<int>(std::lround(source.width() * fit)) & ~1);
        int height =
            std::min(out.height, static_cast<int>(std::lround(source.height() * fit)) & ~1);
        if (out.width - width <= 2) {
            width = out.width;
        }
        if (out.height - height <= 2) {
            height = out.height;
        }
        const AVPixelFormat target = static_cast<AVPixelFormat>(out.format);
        if (width != out.width || height != out.height) {
            fillBlack(out);
        }
        scaler_ = sws_getCachedContext(scaler_, source.width(), source.height(), format, width,
                                       height, target, SWS_BICUBIC, nullptr, nullptr, nullptr);
        if (scaler_ == nullptr) {
            return AVERROR(EINVAL);
        }
        const int* coefficients = sws_getCoefficients(SWS_CS_ITU709);
        sws_setColorspaceDetails(scaler_, coefficients, fullRange ? 1 : 0, coefficients, 0, 0,
                                 1 << 16, 1 << 16);
        const std::uint8_t* sourcePlanes[4] = {source.planeData(0), source.planeData(1), nullptr,
                                               nullptr};
        const int sourceStrides[4] = {source.bytesPerRow(0), source.bytesPerRow(1), 0, 0};
        std::uint8_t* targetPlanes[4] = {};
        const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(target);
        const int left = (out.width - width) / 2;
        const int top = (out.height - height) / 2;
        for (int plane = 0; plane < 4 && out.data[plane] != nullptr; ++plane) {
            const int shiftX = plane == 0 ? 0 : descriptor->log2_chroma_w;
            const int shiftY = plane == 0 ? 0 : descriptor->log2_chroma_h;
            const int step = descriptor->comp[plane == 0 ? 0 : 1].step;
            targetPlanes[plane] =
                out.data[plane] + (top >> shiftY) * out.linesize[plane] + (left >> shiftX) * step;
        }
        sws_scale(scaler_, sourcePlanes, sourceStrides, 0, source.height(), targetPlanes,
                  out.linesize);
        return 0;
    }

    static void fillBlack(AVFrame& frame) {
        ptrdiff_t strides[4] = {};
        for (int plane = 0; plane < 4; ++plane) {
            strides[plane] = frame.linesize[plane];
        }
        av_image_fill_black(frame.data, strides, static_cast<AVPixelFormat>(frame.format),
                            AVCOL_RANGE_MPEG, frame.width, frame.height);
    }

    int drain(const PacketSink& sink) {
        const ffshim::PacketPtr packet(av_packet_alloc());
        if (!packet) {
            return AVERROR(ENOMEM);
        }
        while (true) {
            int result = avcodec_receive_packet(codec_.get(), packet.get());
            if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) {
                return 0;
            }
            if (result < 0) {
                return result;
            }
            const auto duration = durations_.find(packet->pts);
            if (duration != durations_.end()) {
                packet->duration = duration->second;
                durations_.erase(duration);
            }
            result = sink(*packet);
            av_packet_unref(packet.get());
            if (result < 0) {
                return result;
            }
        }
    }

    ffshim::CodecContextPtr codec_;
    SwsContext* scaler_ = nullptr;
    std::map<std::int64_t, std::int64_t> durations_; // pts -> duration, microseconds
    int quarterTurns_ = 0;

public:
    ~VideoTrackEncoder() override { sws_freeContext(scaler_); }
};

} // namespace

std::unique_ptr<TrackEncoder> makeVideoEncoder(const VideoOutputSettings& settings) {
    return std::make_unique<VideoTrackEncoder>(settings);
}

void setPictureQuarterTurns(TrackEncoder& encoder, int quarterTurns) {
    if (auto* video = dynamic_cast<VideoTrackEncoder*>(&encoder)) {
        video->setQuarterTurns(quarterTurns);
    }
}

} // namespace corvane::platform
