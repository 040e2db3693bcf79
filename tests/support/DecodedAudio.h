#pragma once

// What a test learns by decoding the sound of a written file.

#include "CorvaneKit/ffshim/FFmpegPtr.h"
#include "CorvaneKit/ffshim/ffshim.h"

#include <cstddef>
#include <filesystem>
#include <vector>

namespace corvane::testsupport {

struct DecodedSound {
    // The sum of squares of each channel, in the decoder's channel order.
    std::vector<double> energy;
    double seconds = 0; // of samples decoded
};

// Decodes the file's best audio stream (planar float sound only); nothing
// when it cannot be read.
inline DecodedSound decodeSound(const std::filesystem::path& path) {
    AVFormatContext* raw = nullptr;
    if (ffshim_open_input(path.c_str(), &raw, nullptr) < 0) {
        return {};
    }
    const ffshim::InputContextPtr input(raw);
    const int stream = av_find_best_stream(input.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (stream < 0) {
        return {};
    }
    const AVCodec* decoder = avcodec_find_decoder(input->streams[stream]->codecpar->codec_id);
    ffshim::CodecContextPtr context(avcodec_alloc_context3(decoder));
    if (decoder == nullptr || !context ||
        avcodec_parameters_to_context(context.get(), input->streams[stream]->codecpar) < 0 ||
        avcodec_open2(context.get(), decoder, nullptr) < 0 ||
        context->sample_fmt != AV_SAMPLE_FMT_FLTP) {
        return {};
    }
    DecodedSound sound;
    std::vector<double>& energy = sound.energy;
    energy.assign(static_cast<std::size_t>(context->ch_layout.nb_channels), 0.0);
    const ffshim::PacketPtr packet(av_packet_alloc());
    const ffshim::FramePtr frame(av_frame_alloc());
    while (av_read_frame(input.get(), packet.get()) >= 0) {
        if (packet->stream_index == stream &&
            avcodec_send_packet(context.get(), packet.get()) >= 0) {
            while (avcodec_receive_frame(context.get(), frame.get()) >= 0) {
                sound.seconds += static_cast<double>(frame->nb_samples) / frame->sample_rate;
                for (int c = 0; c < frame->ch_layout.nb_channels; ++c) {
                    const auto* samples = reinterpret_cast<const float*>(frame->extended_data[c]);
                    for (int i = 0; i < frame->nb_samples; ++i) {
                        energy[static_cast<std::size_t>(c)] += samples[i] * samples[i];
                    }
                }
            }
        }
        av_packet_unref(packet.get());
    }
    return sound;
}

// The sum of squares of each decoded channel of the file's best audio
// stream, in the decoder's channel order; empty when it cannot be read.
inline std::vector<double> channelEnergy(const std::filesystem::path& path) {
    return decodeSound(path).energy;
}

} // namespace corvane::testsupport
