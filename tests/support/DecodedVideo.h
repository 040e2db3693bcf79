#pragma once

// What a test learns by decoding the pictures of a file: every frame the
// file shows (edit lists applied, as players apply them), each with its time,
// an exact fingerprint of its pixels and a coarse grey thumbnail that lets a
// re-encoded picture be compared with its source.

#include "CorvaneKit/ffshim/FFmpegPtr.h"
#include "CorvaneKit/ffshim/ffshim.h"

extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <vector>

namespace corvane::testsupport {

struct DecodedPicture {
    double seconds = 0; // presentation time, on the file's own clock
    std::uint64_t fingerprint = 0;
    std::vector<std::uint8_t> thumbnail; // thumbnailSide x thumbnailSide grey levels
};

struct DecodedVideo {
    bool readable = false;
    int width = 0;  // as stored
    int height = 0; // as stored
    int errors = 0; // packets or frames the decoder refused
    std::vector<DecodedPicture> pictures;
};

inline constexpr int thumbnailSide = 16;

// The largest difference between two thumbnails' grey levels.
inline int thumbnailDistance(const DecodedPicture& a, const DecodedPicture& b) {
    int largest = std::numeric_limits<int>::max();
    if (a.thumbnail.size() == b.thumbnail.size()) {
        largest = 0;
        for (std::size_t i = 0; i < a.thumbnail.size(); ++i) {
            largest = std::max(largest, std::abs(int{a.thumbnail[i]} - int{b.thumbnail[i]}));
        }
    }
    return largest;
}

namespace detail {

inline std::uint64_t fingerprintOf(const AVFrame& frame) {
    std::uint64_t hash = 0xCBF29CE484222325ULL;
    const AVPixFmtDescriptor* format =
        av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame.format));
    for (int plane = 0; plane < 4 && frame.data[plane] != nullptr; ++plane) {
        const int shiftY = plane == 0 ? 0 : format->log2_chroma_h;
        const int bytes =
            av_image_get_linesize(static_cast<AVPixelFormat>(frame.format), frame.width, plane);
        const int rows = -((-frame.height) >> shiftY);
        for (int y = 0; y < rows; ++y) {
            const std::uint8_t* row =
                frame.data[plane] + static_cast<std::ptrdiff_t>(y) * frame.linesize[plane];
            for (int x = 0; x < bytes; ++x) {
                hash = (hash ^ row[x]) * 0x100000001B3ULL;
            }
        }
    }
    return hash;
}

} // namespace detail

// Decodes the best video stream of the file to its end.
inline DecodedVideo decodeVideo(const std::filesystem::path& path) {
    DecodedVideo video;
    AVFormatContext* raw = nullptr;
    if (ffshim_open_input(path.c_str(), &raw, nullptr) < 0) {
        return video;
    }
    const ffshim::InputContextPtr input(raw);
    const int index = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (index < 0) {
        return video;
    }
    const AVStream& stream = *input->streams[index];
    const AVCodec* decoder = avcodec_find_decoder(stream.codecpar->codec_id);
    const ffshim::CodecContextPtr context(avcodec_alloc_context3(decoder));
    if (decoder == nullptr || !context ||
        avcodec_parameters_to_context(context.get(), stream.codecpar) < 0 ||
        avcodec_open2(context.get(), decoder, nullptr) < 0) {
        return video;
    }
    video.readable = true;
    video.width = stream.codecpar->width;
    video.height = stream.codecpar->height;
    const ffshim::PacketPtr packet(av_packet_alloc());
    const ffshim::FramePtr frame(av_frame_alloc());
    ffshim::ScalerPtr scaler;
    const auto receive = [&] {
        while (avcodec_receive_frame(context.get(), frame.get()) >= 0) {
            if ((frame->flags & AV_FRAME_FLAG_CORRUPT) != 0 || frame->decode_error_flags != 0) {
                ++video.errors;
            }
            DecodedPicture picture;
            const std::int64_t time = frame->best_effort_timestamp;
            picture.seconds = time == AV_NOPTS_VALUE
                                  ? std::numeric_limits<double>::quiet_NaN()
                                  : static_cast<double>(time) * av_q2d(stream.time_base);
            picture.fingerprint = detail::fingerprintOf(*frame);
            scaler.reset(sws_getCachedContext(scaler.release(), frame->width, frame->height,
                                              static_cast<AVPixelFormat>(frame->format),
                                              thumbnailSide, thumbnailSide, AV_PIX_FMT_GRAY8,
                                              SWS_AREA, nullptr, nullptr, nullptr));
            picture.thumbnail.resize(thumbnailSide * thumbnailSide);
            std::uint8_t* planes[4] = {picture.thumbnail.data(), nullptr, nullptr, nullptr};
            const int strides[4] = {thumbnailSide, 0, 0, 0};
            if (scaler) {
                sws_scale(scaler.get(), frame->data, frame->linesize, 0, frame->height, planes,
                          strides);
            }
            video.pictures.push_back(std::move(picture));
            av_frame_unref(frame.get());
        }
    };
    while (av_read_frame(input.get(), packet.get()) >= 0) {
        if (packet->stream_index == index && avcodec_send_packet(context.get(), packet.get()) < 0) {
            ++video.errors;
        }
        av_packet_unref(packet.get());
        receive();
    }
    avcodec_send_packet(context.get(), nullptr);
    receive();
    return video;
}

} // namespace corvane::testsupport
