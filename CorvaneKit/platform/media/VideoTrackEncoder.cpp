/*
 * Encodes decoded video pictures to H.264 through libx264 or to HEVC through libx265, as a
 * TrackEncoder made by makeVideoEncoder. The constructor configures and opens the codec once from
 * VideoOutputSettings. Each encode call then turns the picture by the current number of quarter
 * turns, and either lends its planes to a frame or scales and converts it into a new one. It
 * stamps the frame with a microsecond pts and passes it to sendAndDrain. Each frame's duration
 * waits in durations_, keyed by its pts, until completePacket copies it onto the packet with that
 * pts. Quarter turns are read on every picture, so setPictureQuarterTurns affects only the
 * pictures encoded after it.
 */
#include "CorvaneKit/platform/media/AssetWriter.h"
#include "CorvaneKit/platform/media/TrackEncoder.h"

extern "C" {
#include <libavutil/opt.h>
}

#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <utility>

namespace corvane::platform {
namespace {

// The codec's time base: every pts and duration below is a whole number of microseconds, so 1/30 s
// becomes 33333.
constexpr AVRational microseconds{1, 1000000};

// Only two source layouts come out of this: two-plane 4:2:0 with 16-bit samples for deeper
// formats, and 8-bit NV12 otherwise. turn, share and scale all read exactly two planes, which fits
// both.
AVPixelFormat sourceFormat(PixelFormat format) {
    return bitsPerComponent(format) > 8 ? AV_PIX_FMT_P010LE : AV_PIX_FMT_NV12;
}

// An absent value falls to BT.709, the same as itu709_2 does; transfer and matrix below follow the
// same rule.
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
            // One clockwise turn makes the target height wide and width tall, and source column x
            // becomes target row x. For example, in a 4x2 source, (0,0) lands at (1,0) and (3,1)
            // at (0,3). Any other count, including 0, copies each element to the same place.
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
            // Strides are in bytes and may exceed width times size. The row index is widened
            // before it is multiplied, so large planes do not overflow int.
            std::memcpy(target + static_cast<std::ptrdiff_t>(ty) * targetStride + tx * size,
                        source + static_cast<std::ptrdiff_t>(y) * sourceStride + x * size,
                        static_cast<std::size_t>(size));
        }
    }
}

// libx265 refuses pictures narrower or shorter than this.
constexpr int hevcSmallestSide = 16;

// The encoder's frame: the size asked, except that HEVC frames are scaled up
// evenly until their shorter side is the smallest libx265 takes, so that a
// tiny video still exports with its shape.
std::pair<int, int> frameSize(const VideoOutputSettings& settings) {
    // Clamped to 1 so that a zero or negative side cannot divide by zero in grown.
    const int shorter = std::max(1, std::min(settings.width, settings.height));
    if (settings.codec != VideoCodecType::hevc || shorter >= hevcSmallestSide) {
        return {settings.width, settings.height};
    }
    // Rounds each side up in proportion, then up to an even number. For 10x6, the width is
    // ceil(160/6)=27, made 28, and the height is ceil(96/6)=16, giving 28x16; 8x4 gives 32x16.
    const auto grown = [shorter](int side) {
        const int scaled = (side * hevcSmallestSide + shorter - 1) / shorter;
        return scaled + scaled % 2;
    };
    return {grown(settings.width), grown(settings.height)};
}

// Owns the open codec through TrackEncoder and one cached scaler. It cannot be copied, because the
// destructor frees scaler_.
class VideoTrackEncoder final : public TrackEncoder {
public:
    explicit VideoTrackEncoder(const VideoOutputSettings& settings) { configure(settings); }
    ~VideoTrackEncoder() override { sws_freeContext(scaler_); }
    VideoTrackEncoder(const VideoTrackEncoder&) = delete;
    VideoTrackEncoder& operator=(const VideoTrackEncoder&) = delete;

    // Brings any integer into 0..3, so -1 becomes 3 and 5 becomes 1.
    void setQuarterTurns(int turns) { quarterTurns_ = ((turns % 4) + 4) % 4; }

    // A sample without a picture gets EINVAL before the codec is touched. If building the picture
    // fails, its error code is returned and nothing is sent.
    int encode(const SampleBuffer& sample, const PacketSink& sink) override {
        if (!sample.imageBuffer) {
            return AVERROR(EINVAL);
        }
        ffshim::FramePtr frame;
        int result = picture(sample.imageBuffer, frame);
        if (result < 0) {
            return result;
        }
        const MediaTime pts = sample.presentationTime();
        frame->pts = std::llround(pts.seconds() * 1000000.0);
        const double duration = sample.duration().seconds();
        // A non-finite or non-positive duration is stored as 0. A repeated pts overwrites the
        // earlier entry.
        durations_[frame->pts] =
            std::isfinite(duration) && duration > 0 ? std::llround(duration * 1000000.0) : 0;
        return sendAndDrain(frame.get(), sink);
    }

private:
    // The frame's own duration goes with its packet, so that the last frame
    // of a cut keeps its shortened length.
    void completePacket(AVPacket& packet) override {
        // A packet whose pts has no entry keeps the duration the codec gave it. Each entry is
        // erased once used, so the map does not grow over a long export.
        const auto duration = durations_.find(packet.pts);
        if (duration != durations_.end()) {
            packet.duration = duration->second;
            durations_.erase(duration);
        }
    }

    void configure(const VideoOutputSettings& settings) {
        const bool hevc = settings.codec == VideoCodecType::hevc;
        // open runs last, after every context field and private option below is set.
        AVCodecContext& codec =
            allocate(hevc ? "libx265" : "libx264", AV_CODEC_ID_NONE, hevc ? "HEVC" : "H.264");
        // An absent profile means 8-bit. H.264 ignores the profile setting.
        const bool tenBit = hevc && settings.profile == HEVCProfile::main10;
        // x264 takes NV12 as decoders deliver it, so most pictures go to it
        // as they are; H.264 stays 8-bit for the widest playback.
        codec.pix_fmt =
            hevc ? (tenBit ? AV_PIX_FMT_YUV420P10LE : AV_PIX_FMT_YUV420P) : AV_PIX_FMT_NV12;
        const auto [width, height] = frameSize(settings);
        codec.width = width;
        codec.height = height;
        codec.time_base = microseconds;
        // A missing or non-positive expected rate falls back to 30 fps. av_d2q keeps the numerator
        // and denominator within 100000.
        const double rate =
            settings.expectedSourceFrameRate > 0 ? settings.expectedSourceFrameRate : 30;
        codec.framerate = av_d2q(rate, 100000);
        codec.sample_aspect_ratio = AVRational{1, 1};
        // Average bitrate with a VBV that allows 1.5x peaks over two seconds.
        codec.bit_rate = settings.averageBitRate;
        // At 4,000,000 bps, the peak is 6,000,000 and the buffer is 8,000,000 bits. The buffer is
        // capped at INT_MAX because the field is an int.
        codec.rc_max_rate = settings.averageBitRate + settings.averageBitRate / 2;
        codec.rc_buffer_size = static_cast<int>(
            std::min<std::int64_t>(settings.averageBitRate * 2, std::numeric_limits<int>::max()));
        const double keyInterval = settings.maxKeyFrameIntervalDuration.value_or(2.0);
        // A key frame comes every rate times interval frames, and at least every frame: 29.97 fps
        // over the default 2 s gives 60.
        codec.gop_size = std::max(1, static_cast<int>(std::lround(rate * keyInterval)));
        codec.max_b_frames = settings.allowFrameReordering ? (hevc ? 4 : 3) : 0;
        codec.color_primaries = primaries(settings.colorProperties);
        codec.color_trc = transfer(settings.colorProperties);
        codec.colorspace = matrix(settings.colorProperties);
        // Output is always limited range. scale converts full-range sources into it, which is why
        // picture never shares those.
        codec.color_range = AVCOL_RANGE_MPEG;
        // 0 lets libavcodec choose the thread count itself.
        codec.thread_count = 0;
        // Puts the parameter sets in the codec's extradata, where MP4-family muxers read them,
        // rather than only in-band.
        codec.flags |= AV_CODEC_FLAG_GLOBAL_HEADER;

        // x265 parameters are colon-separated, so every addition starts with ':'. libx264 is given
        // no such string.
        std::string params = hevc ? "log-level=error" : "";
        if (hevc) {
            av_opt_set(codec.priv_data, "preset", "fast", 0);
            av_opt_set(codec.priv_data, "profile", tenBit ? "main10" : "main", 0);
            if (!settings.allowFrameReordering) {
                // Repeats the no-reordering choice in x265's own parameters and also turns off
                // open GOPs.
                params += ":bframes=0:open-gop=0";
            }
            av_opt_set(codec.priv_data, "x265-params", params.c_str(), 0);
        } else {
            av_opt_set(codec.priv_data, "preset", "faster", 0);
        }
        open();
    }

    // The encoder's picture for a decoded buffer: the buffer itself, shared
    // and not copied, when its format and size already fit; otherwise
    // turned, scaled onto the frame, and converted.
    int picture(std::shared_ptr<const PixelBuffer> pixels, ffshim::FramePtr& out) {
        // The format is read before turning; turn keeps the format, so the value still holds
        // afterwards.
        const AVPixelFormat format = sourceFormat(pixels->format());
        const bool fullRange = isFullRange(pixels->format());
        if (quarterTurns_ != 0) {
            // From here on, the turned copy stands in for the decoder's buffer, so a turned
            // picture can be shared only as that copy.
            pixels = turn(*pixels);
            if (!pixels) {
                return AVERROR(ENOMEM);
            }
        }
        out.reset(av_frame_alloc());
        if (!out) {
            return AVERROR(ENOMEM);
        }
        // The format and size go on the frame first, because av_frame_get_buffer needs them and a
        // shared frame must report the codec's geometry.
        out->format = codec_->pix_fmt;
        out->width = codec_->width;
        out->height = codec_->height;
        // Only H.264 can share: sourceFormat yields NV12 or P010LE, and neither HEVC planar format
        // matches those, so HEVC always scales. A 10-bit source sent to H.264 also scales, down to
        // NV12.
        if (format == codec_->pix_fmt && pixels->width() == codec_->width &&
            pixels->height() == codec_->height && !fullRange) {
            return share(std::move(pixels), *out);
        }
        const int result = av_frame_get_buffer(out.get(), 0);
        return result < 0 ? result : scale(*pixels, format, fullRange, *out);
    }

    // Points the frame at the buffer's planes; the frame keeps the buffer
    // alive for as long as the encoder holds it. The encoder only reads them.
    static int share(std::shared_ptr<const PixelBuffer> pixels, AVFrame& frame) {
        // The shared_ptr is kept on the heap as the buffer's opaque. The release callback deletes
        // it, which drops this reference once the last frame reference to the buffer goes.
        auto owner = std::make_unique<std::shared_ptr<const PixelBuffer>>(std::move(pixels));
        const PixelBuffer& buffer = **owner;
        auto* first = const_cast<std::uint8_t*>(buffer.planeData(0));
        // The size spans plane 0 only. Because the opaque keeps the whole PixelBuffer, plane 1
        // stays valid for as long as plane 0 does.
        const std::size_t size =
            static_cast<std::size_t>(buffer.bytesPerRow(0)) * buffer.planeHeight(0);
        frame.buf[0] = av_buffer_create(
            first, size,
            [](void* opaque, std::uint8_t*) {
                std::unique_ptr<std::shared_ptr<const PixelBuffer>> released(
                    static_cast<std::shared_ptr<const PixelBuffer>*>(opaque));
            },
            owner.get(), AV_BUFFER_FLAG_READONLY);
        // On failure, owner still holds the pointer and frees it on return. It is released only
        // after the callback has taken charge of it, so it is deleted exactly once.
        if (frame.buf[0] == nullptr) {
            return AVERROR(ENOMEM);
        }
        static_cast<void>(owner.release());
        // Plane 0 is luma and plane 1 is interleaved chroma.
        for (int plane = 0; plane < 2; ++plane) {
            frame.data[plane] = const_cast<std::uint8_t*>(buffer.planeData(plane));
            frame.linesize[plane] = buffer.bytesPerRow(plane);
        }
        return 0;
    }

    std::shared_ptr<PixelBuffer> turn(const PixelBuffer& pixels) const {
        // An odd turn count swaps width and height.
        const bool sideways = quarterTurns_ % 2 == 1;
        auto turned =
            PixelBuffer::create(pixels.format(), sideways ? pixels.height() : pixels.width(),
                                sideways ? pixels.width() : pixels.height());
        if (!turned) {
            return nullptr;
        }
        // Samples deeper than 8 bits take 2 bytes. Plane 1 moves Cb/Cr pairs, so each of its
        // elements is twice the sample size.
        const int sampleSize = bitsPerComponent(pixels.format()) > 8 ? 2 : 1;
        for (int plane = 0; plane < 2; ++plane) {
            turnPlane(pixels.planeData(plane), pixels.bytesPerRow(plane), pixels.planeWidth(plane),
                      pixels.planeHeight(plane), turned->planeData(plane),
                      turned->bytesPerRow(plane), plane == 0 ? sampleSize : sampleSize * 2,
                      quarterTurns_);
        }
        // Keeps the source's colour tags on the turned copy.
        turned->setColorTags(pixels.colorTags());
        return turned;
    }

    // Scales the whole picture onto the whole frame. The frame is the
    // picture's display size (its stored size with the pixel aspect ratio
    // applied, turned, and rounded to even numbers), so filling it stretches
    // anamorphic pixels square and never letterboxes.
    int scale(const PixelBuffer& source, AVPixelFormat format, bool fullRange, AVFrame& out) {
        // Reuses the scaler while sizes and formats stay the same, and rebuilds it when they
        // change. out already has its planes from av_frame_get_buffer.
        scaler_ = sws_getCachedContext(scaler_, source.width(), source.height(), format, out.width,
                                       out.height, static_cast<AVPixelFormat>(out.format),
                                       SWS_BICUBIC, nullptr, nullptr, nullptr);
        if (scaler_ == nullptr) {
            return AVERROR(EINVAL);
        }
        // BT.709 coefficients are used on both sides, whatever the tags say. Only the source range
        // varies; the target is always limited range. Brightness is 0, and contrast and saturation
        // are 1<<16, which is 1.0 in 16.16 fixed point.
        const int* coefficients = sws_getCoefficients(SWS_CS_ITU709);
        sws_setColorspaceDetails(scaler_, coefficients, fullRange ? 1 : 0, coefficients, 0, 0,
                                 1 << 16, 1 << 16);
        const std::uint8_t* sourcePlanes[4] = {source.planeData(0), source.planeData(1), nullptr,
                                               nullptr};
        const int sourceStrides[4] = {source.bytesPerRow(0), source.bytesPerRow(1), 0, 0};
        // The frame's own planes: the scaler's vector code needs their
        // alignment.
        const int rows = sws_scale(scaler_, sourcePlanes, sourceStrides, 0, source.height(),
                                   out.data, out.linesize);
        // sws_scale gives the output height on success, so any non-negative count maps to 0.
        return rows < 0 ? rows : 0;
    }

    // Owned here and freed in the destructor.
    SwsContext* scaler_ = nullptr;
    std::map<std::int64_t, std::int64_t> durations_; // pts -> duration, microseconds
    // Always in 0..3, because setQuarterTurns normalises every value.
    int quarterTurns_ = 0;
};

} // namespace

std::unique_ptr<TrackEncoder> makeVideoEncoder(const VideoOutputSettings& settings) {
    return std::make_unique<VideoTrackEncoder>(settings);
}

void setPictureQuarterTurns(TrackEncoder& encoder, int quarterTurns) {
    // Encoders of any other class are left untouched.
    if (auto* video = dynamic_cast<VideoTrackEncoder*>(&encoder)) {
        video->setQuarterTurns(quarterTurns);
    }
}

} // namespace corvane::platform
