#include "CorvaneKit/platform/media/TrackEncoder.h"

#include "CorvaneKit/platform/media/AssetWriter.h"

#include <new>

namespace corvane::platform {

std::string encoderErrorText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof(text));
    return text;
}

AVCodecContext& TrackEncoder::allocate(const char* name, AVCodecID id, const char* displayName) {
    const AVCodec* codec =
        name != nullptr ? avcodec_find_encoder_by_name(name) : avcodec_find_encoder(id);
    if (codec == nullptr) {
        throw WriterInputError(std::string("The ") + displayName + " encoder is not installed.");
    }
    codec_.reset(avcodec_alloc_context3(codec));
    if (!codec_) {
        throw std::bad_alloc();
    }
    return *codec_;
}

void TrackEncoder::open() {
    const int result = avcodec_open2(codec_.get(), codec_->codec, nullptr);
    if (result < 0) {
        throw WriterInputError(encoderErrorText(result));
    }
}

int TrackEncoder::flush(const PacketSink& sink) {
    return sendAndDrain(nullptr, sink);
}

int TrackEncoder::sendAndDrain(const AVFrame* frame, const PacketSink& sink) {
    int result = avcodec_send_frame(codec_.get(), frame);
    // A second flush finds the encoder drained already.
    if (result < 0 && !(frame == nullptr && result == AVERROR_EOF)) {
        return result;
    }
    const ffshim::PacketPtr packet(av_packet_alloc());
    if (!packet) {
        return AVERROR(ENOMEM);
    }
    while (true) {
        result = avcodec_receive_packet(codec_.get(), packet.get());
        if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) {
            return 0;
        }
        if (result < 0) {
            return result;
        }
        completePacket(*packet);
        result = sink(*packet);
        av_packet_unref(packet.get());
        if (result < 0) {
            return result;
        }
    }
}

} // namespace corvane::platform
