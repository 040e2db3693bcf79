#include "CorvaneKit/ffshim/FFmpegPtr.h"
#include "CorvaneKit/ffshim/ffshim_exclusive_file.h"
#include "CorvaneKit/ffshim/ffshim_output.h"
#include "CorvaneKit/ffshim/ffshim_pipe.h"
#include "CorvaneKit/ffshim/ffshim_subtitle_input.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <unistd.h>

namespace {

using namespace corvane::ffshim;

constexpr int ioBufferSize = 32768;

// An output context together with the file it writes; closing the file
// before freeing the context. Custom I/O belongs to its ExclusiveFile.
struct CloseOutput {
    void operator()(AVFormatContext* context) const {
        if (context->pb != nullptr && (context->oformat->flags & AVFMT_NOFILE) == 0 &&
            (context->flags & AVFMT_FLAG_CUSTOM_IO) == 0) {
            avio_closep(&context->pb);
        }
        avformat_free_context(context);
    }
};
using OutputContextPtr = std::unique_ptr<AVFormatContext, CloseOutput>;

struct FreeSubtitleInput {
    void operator()(ffshim_subtitle_input* input) const { ffshim_subtitle_input_free(input); }
};
using SubtitleInputPtr = std::unique_ptr<ffshim_subtitle_input, FreeSubtitleInput>;

int readPipe(void* opaque, std::uint8_t* buffer, int size) {
    return ffshim_pipe_read(opaque, buffer, size);
}

// Everything the remux owns; members are released in reverse order, so the
// demuxer closes before the custom I/O it reads from, and the muxer before
// the file it writes (removed unless the remux finished it).
struct RemuxState {
    CustomIOContextPtr io;
    InputContextPtr input;
    // The fragments' clock starts late by the first picture's time (the
    // writer's room for the sound's priming); it is taken off every packet
    // so that the first picture and the first sound start at 0.
    double lateBy = 0;
    // The rate the pictures are declared at; 0/1 for the fragments' own.
    AVRational pictureRate{0, 1};
    // How long the range lasts, on the output's clock; nothing lasts past it.
    double rangeLength = std::numeric_limits<double>::infinity();
    ExclusiveFile file;
    OutputContextPtr output;
    SubtitleInputPtr subtitles;
    PacketPtr packet;
    PacketPtr cue;
};

int openPipeInput(RemuxState& state, ffshim_pipe* pipe, ffshim_cancel_flag* flag) {
    AVMemoryPtr<std::uint8_t> buffer(static_cast<std::uint8_t*>(av_malloc(ioBufferSize)));
    if (!buffer) {
        return FFSHIM_ENOMEM;
    }
    state.io.reset(
        avio_alloc_context(buffer.get(), ioBufferSize, 0, pipe, readPipe, nullptr, nullptr));
    if (!state.io) {
        return FFSHIM_ENOMEM;
    }
    static_cast<void>(buffer.release()); // the I/O context owns it now
    AVFormatContext* raw = avformat_alloc_context();
    if (raw == nullptr) {
        return FFSHIM_ENOMEM;
    }
    raw->pb = state.io.get();
    raw->flags |= AVFMT_FLAG_CUSTOM_IO;
    raw->interrupt_callback = AVIOInterruptCB{ffshim_interrupt_callback, flag};
    const int result = avformat_open_input(&raw, "", av_find_input_format("mov"), nullptr);
    state.input.reset(raw);
    if (result < 0) {
        return result;
    }
    const int found = avformat_find_stream_info(state.input.get(), nullptr);
    if (found < 0) {
        return found;
    }
    for (unsigned index = 0; index < state.input->nb_streams; ++index) {
        const AVStream& stream = *state.input->streams[index];
        if (stream.codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
            stream.start_time != AV_NOPTS_VALUE && stream.start_time > 0) {
            state.lateBy = static_cast<double>(stream.start_time) * av_q2d(stream.time_base);
            break;
        }
    }
    return found;
}

// Takes the fragments' lateness off a packet: its presentation time, and
// for sound its decoding time too (pictures were decoded from 0 already).
// False for a packet of sound that ends before 0 (the encoder's priming),
// which Matroska cannot store and whose decoded samples are silence.
bool moveBack(const RemuxState& state, const AVStream& source, AVPacket& packet) {
    const auto ticks = std::llround(state.lateBy / av_q2d(source.time_base));
    const bool picture = source.codecpar->codec_type == AVMEDIA_TYPE_VIDEO;
    if (packet.pts != AV_NOPTS_VALUE) {
        packet.pts = picture ? std::max<std::int64_t>(packet.pts - ticks, 0) : packet.pts - ticks;
    }
    if (packet.dts != AV_NOPTS_VALUE && !picture) {
        packet.dts -= ticks;
    }
    const bool matroska = std::strcmp(state.output->oformat->name, "matroska") == 0;
    return !(matroska && !picture && packet.pts != AV_NOPTS_VALUE &&
             packet.pts + packet.duration <= 0);
}

// The fragments keep no length for a picture, and none for the last sound
// cut short at the range's end; the muxer would give each a frame of the
// declared rate or of the sound's coding, and a Matroska source may declare
// its average rate, which a still stretch slows far below its rate where
// it moves. A picture without a length lasts a frame of the declared rate,
// and nothing lasts past the range's end.
void keepWithinRange(const RemuxState& state, const AVStream& source, const AVStream& target,
                     AVPacket& packet) {
    if (packet.pts == AV_NOPTS_VALUE) {
        return;
    }
    const AVRational rate = target.avg_frame_rate;
    if (packet.duration <= 0 && source.codecpar->codec_type == AVMEDIA_TYPE_VIDEO && rate.num > 0 &&
        rate.den > 0) {
        packet.duration = av_rescale_q(1, av_inv_q(rate), source.time_base);
    }
    if (packet.duration <= 0 || !std::isfinite(state.rangeLength)) {
        return;
    }
    const std::int64_t end = std::llround(state.rangeLength / av_q2d(source.time_base));
    if (packet.pts < end) {
        packet.duration = std::min(packet.duration, end - packet.pts);
    }
}

int copySideData(const AVStream& source, AVStream& target) {
    for (int index = 0; index < source.nb_side_data; ++index) {
        const AVPacketSideData& data = source.side_data[index];
        std::uint8_t* copy = av_stream_new_side_data(&target, data.type, data.size);
        if (copy == nullptr) {
            return FFSHIM_ENOMEM;
        }
        std::memcpy(copy, data.data, data.size);
    }
    return 0;
}

// The fragments' own average rate is measured over their first second, in
// which the first picture may be held from 0 until the second begins (so a
// 25 fps video would measure 24.5, and Matroska writes it as every frame's
// default duration): the pictures are declared at the given rate instead.
int addPipeStream(AVFormatContext& output, const AVStream& source, AVRational pictureRate) {
    AVStream* target = avformat_new_stream(&output, nullptr);
    if (target == nullptr) {
        return FFSHIM_ENOMEM;
    }
    int result = avcodec_parameters_copy(target->codecpar, source.codecpar);
    if (result < 0) {
        return result;
    }
    const bool hevcOutsideMatroska = source.codecpar->codec_id == AV_CODEC_ID_HEVC &&
                                     std::strcmp(output.oformat->name, "matroska") != 0;
    target->codecpar->codec_tag = hevcOutsideMatroska ? MKTAG('h', 'v', 'c', '1') : 0;
    target->time_base = source.time_base;
    const bool declared = source.codecpar->codec_type == AVMEDIA_TYPE_VIDEO && pictureRate.num > 0;
    target->avg_frame_rate = declared ? pictureRate : source.avg_frame_rate;
    copySampleAspectRatio(source, *target);
    target->disposition = source.disposition;
    if ((result = av_dict_copy(&target->metadata, source.metadata, 0)) < 0) {
        return result;
    }
    // FFmpeg 5.1 keeps the display matrix out of the codec parameters.
    return copySideData(source, *target);
}

int openOutput(RemuxState& state, const char* outputPath, const char* formatName,
               ffshim_cancel_flag* flag) {
    const char* muxer = ffshim_known_muxer(formatName);
    if (muxer == nullptr) {
        return AVERROR_MUXER_NOT_FOUND;
    }
    AVFormatContext* raw = nullptr;
    const int result = avformat_alloc_output_context2(&raw, nullptr, muxer, outputPath);
    state.output.reset(raw);
    if (result < 0) {
        return result;
    }
    state.output->interrupt_callback = AVIOInterruptCB{ffshim_interrupt_callback, flag};
    state.output->avoid_negative_ts = 0;
    state.output->max_interleave_delta = 1000000;
    for (unsigned index = 0; index < state.input->nb_streams; ++index) {
        const int added =
            addPipeStream(*state.output, *state.input->streams[index], state.pictureRate);
        if (added < 0) {
            return added;
        }
    }
    return 0;
}

// Creates the output file exclusively and writes the header into it.
int writeHeader(RemuxState& state, const char* outputPath, ffshim_cancel_flag* flag) {
    int result = state.file.create(outputPath);
    if (result < 0 || (result = state.file.attach(state.output.get(), flag)) < 0) {
        return result;
    }
    return avformat_write_header(state.output.get(), nullptr);
}

int writeCue(RemuxState& state) {
    const int result = av_interleaved_write_frame(state.output.get(), state.cue.get());
    if (result < 0) {
        return result;
    }
    return ffshim_subtitle_input_next(state.subtitles.get(), state.cue.get());
}

// Copies pipe packets until the pipe ends, placing each waiting cue before
// the first packet that does not come before it. Returns the read code that
// ended the loop, or a write failure.
int copyPackets(RemuxState& state, const ffshim_cancel_flag* flag, int& cueState) {
    while (!ffshim_cancel_flag_is_set(flag)) {
        AVPacket& packet = *state.packet;
        const int read = av_read_frame(state.input.get(), &packet);
        if (read < 0) {
            return read;
        }
        const AVStream& source = *state.input->streams[packet.stream_index];
        if (!moveBack(state, source, packet)) {
            av_packet_unref(&packet);
            continue;
        }
        keepWithinRange(state, source, *state.output->streams[packet.stream_index], packet);
        const std::int64_t time = packet.dts != AV_NOPTS_VALUE ? packet.dts : packet.pts;
        while (cueState == 1 &&
               av_compare_ts(state.cue->pts,
                             state.output->streams[state.cue->stream_index]->time_base, time,
                             source.time_base) <= 0) {
            if ((cueState = writeCue(state)) < 0) {
                return cueState;
            }
        }
        av_packet_rescale_ts(&packet, source.time_base,
                             state.output->streams[packet.stream_index]->time_base);
        packet.pos = -1;
        const int written = av_interleaved_write_frame(state.output.get(), &packet);
        if (written < 0) {
            return written;
        }
    }
    return FFSHIM_EXIT;
}

int finishOutput(RemuxState& state, int cueState) {
    while (cueState == 1) {
        if ((cueState = writeCue(state)) < 0) {
            return cueState;
        }
    }
    return av_write_trailer(state.output.get());
}

int remux(RemuxState& state, ffshim_pipe* pipe, ffshim_cancel_flag* flag, const char* outputPath,
          const char* formatName, const char* subtitleSourcePath, double trimStart,
          double trimEnd) {
    state.packet.reset(av_packet_alloc());
    state.cue.reset(av_packet_alloc());
    if (!state.packet || !state.cue) {
        return FFSHIM_ENOMEM;
    }
    int result = openPipeInput(state, pipe, flag);
    if (result < 0 || (result = openOutput(state, outputPath, formatName, flag)) < 0) {
        return result;
    }
    if (subtitleSourcePath != nullptr) {
        state.subtitles.reset(ffshim_subtitle_input_open(subtitleSourcePath, state.output.get(),
                                                         flag, &result, trimStart, trimEnd));
        if (result < 0) {
            return result;
        }
    }
    result = writeHeader(state, outputPath, flag);
    if (result < 0) {
        return result;
    }
    int cueState = ffshim_subtitle_input_next(state.subtitles.get(), state.cue.get());
    if (cueState < 0) {
        return cueState;
    }
    result = copyPackets(state, flag, cueState);
    if (ffshim_cancel_flag_is_set(flag)) {
        return FFSHIM_EXIT;
    }
    if (result != AVERROR_EOF) {
        return result;
    }
    result = finishOutput(state, cueState);
    if (result >= 0 && (result = state.file.flush()) >= 0) {
        state.file.keep();
    }
    return result;
}

} // namespace

int ffshim_pipe_remux(ffshim_pipe* pipe, const char* outputPath, const char* formatName,
                      const char* subtitleSourcePath, double trimStart, double trimEnd,
                      double frameRate) noexcept {
    if (pipe == nullptr) {
        return FFSHIM_EINVAL;
    }
    int result = FFSHIM_EINVAL;
    if (outputPath != nullptr && formatName != nullptr) {
        try {
            RemuxState state;
            if (frameRate > 0 && std::isfinite(frameRate)) {
                state.pictureRate = av_d2q(frameRate, 1001000);
            }
            if (trimEnd > trimStart) {
                state.rangeLength = trimEnd - trimStart;
            }
            result = remux(state, pipe, ffshim_pipe_cancel_flag(pipe), outputPath, formatName,
                           subtitleSourcePath, trimStart, trimEnd);
        } catch (const std::bad_alloc&) {
            result = FFSHIM_ENOMEM;
        }
    }
    // Demuxers turn an interrupted read into codes of their own; a set flag
    // always means the remux was cancelled, never that the media was bad.
    if (result < 0 && ffshim_cancel_flag_is_set(ffshim_pipe_cancel_flag(pipe))) {
        result = FFSHIM_EXIT;
    }
    ffshim_pipe_finish_reader(pipe, result);
    return result == FFSHIM_EXIT ? FFSHIM_PIPE_CANCELLED : result;
}

int ffshim_probe_subtitles(const char* sourcePath, const char* formatName,
                           ffshim_cancel_flag* flag) noexcept {
    OutputContextPtr output;
    if (formatName != nullptr) {
        const char* muxer = ffshim_known_muxer(formatName);
        if (muxer == nullptr) {
            return AVERROR_MUXER_NOT_FOUND;
        }
        AVFormatContext* raw = nullptr;
        const int result = avformat_alloc_output_context2(&raw, nullptr, muxer, nullptr);
        output.reset(raw);
        if (result < 0) {
            return result;
        }
    }
    return ffshim_subtitle_input_count_in(sourcePath, output.get(), flag);
}
