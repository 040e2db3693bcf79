#pragma once

// Owning handles for FFmpeg objects. Only the bridge (ffshim/) and the media
// stand-ins (platform/media/) include this header: it pulls in FFmpeg's.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/frame.h>
#include <libavutil/mem.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <memory>

namespace corvane::ffshim {

struct CloseInput {
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
struct FreeFormatContext {
    void operator()(AVFormatContext* context) const { avformat_free_context(context); }
};
struct FreeCodecContext {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct FreeFrame {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct FreePacket {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct FreeDictionary {
    void operator()(AVDictionary* dictionary) const { av_dict_free(&dictionary); }
};
struct FreeScaler {
    void operator()(SwsContext* context) const { sws_freeContext(context); }
};
struct FreeResampler {
    void operator()(SwrContext* context) const { swr_free(&context); }
};
// An AVIOContext opened with avio_open or avio_open2.
struct CloseIO {
    void operator()(AVIOContext* context) const { avio_closep(&context); }
};
// An AVIOContext made with avio_alloc_context over a buffer from av_malloc.
struct FreeCustomIO {
    void operator()(AVIOContext* context) const {
        av_freep(&context->buffer);
        avio_context_free(&context);
    }
};
struct FreeAVMemory {
    void operator()(void* block) const { av_free(block); }
};

// A format context opened with avformat_open_input.
using InputContextPtr = std::unique_ptr<AVFormatContext, CloseInput>;
// An output context, or an input context that was never opened.
using FormatContextPtr = std::unique_ptr<AVFormatContext, FreeFormatContext>;
using CodecContextPtr = std::unique_ptr<AVCodecContext, FreeCodecContext>;
using FramePtr = std::unique_ptr<AVFrame, FreeFrame>;
using PacketPtr = std::unique_ptr<AVPacket, FreePacket>;
using DictionaryPtr = std::unique_ptr<AVDictionary, FreeDictionary>;
using ScalerPtr = std::unique_ptr<SwsContext, FreeScaler>;
using ResamplerPtr = std::unique_ptr<SwrContext, FreeResampler>;
using IOContextPtr = std::unique_ptr<AVIOContext, CloseIO>;
using CustomIOContextPtr = std::unique_ptr<AVIOContext, FreeCustomIO>;
template <typename T> using AVMemoryPtr = std::unique_ptr<T, FreeAVMemory>;

// An AVChannelLayout value that releases what it owns (custom orders).
class OwnedChannelLayout {
public:
    OwnedChannelLayout() = default;
    OwnedChannelLayout(const OwnedChannelLayout&) = delete;
    OwnedChannelLayout& operator=(const OwnedChannelLayout&) = delete;
    ~OwnedChannelLayout() { av_channel_layout_uninit(&layout_); }

    AVChannelLayout* get() { return &layout_; }
    const AVChannelLayout* get() const { return &layout_; }
    // Replaces the held layout by a copy of source; returns FFmpeg's code.
    int copyFrom(const AVChannelLayout& source) {
        return av_channel_layout_copy(&layout_, &source);
    }

private:
    AVChannelLayout layout_{};
};

} // namespace corvane::ffshim
