#include "CorvaneKit/ffshim/ffshim_subtitle_input.h"

#include "CorvaneKit/ffshim/FFmpegPtr.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace {

using namespace corvane::ffshim;

constexpr int encodeBufferSize = 1048576;
constexpr AVRational microseconds{1, 1000000};
constexpr const char* droppedStreamTags[] = {"DURATION", "NUMBER_OF_FRAMES", "NUMBER_OF_BYTES"};

struct FreeSubtitle {
    void operator()(AVSubtitle* subtitle) const { avsubtitle_free(subtitle); }
};

bool isMatroska(const AVFormatContext* output) {
    return std::strcmp(output->oformat->name, "matroska") == 0;
}

// Disposition and tags of a source stream, without the statistics that the
// Matroska demuxer reports as tags and that no longer hold once cues are cut.
int copyStreamFacts(const AVStream& source, AVStream& target) {
    target.disposition = source.disposition;
    const int result = av_dict_copy(&target.metadata, source.metadata, 0);
    if (result < 0) {
        return result;
    }
    for (const char* key : droppedStreamTags) {
        av_dict_set(&target.metadata, key, nullptr, 0);
    }
    return 0;
}

// A text subtitle format converts to the output's own: ASS keeps styling in
// Matroska; MOV and MP4 store only mov_text.
const AVCodec* conversionEncoder(const AVFormatContext& output) {
    return avcodec_find_encoder(isMatroska(&output) ? AV_CODEC_ID_ASS : AV_CODEC_ID_MOV_TEXT);
}

} // namespace

struct ffshim_subtitle_input {
    InputContextPtr input;
    AVFormatContext* output = nullptr;
    std::vector<CodecContextPtr> decoders;
    std::vector<CodecContextPtr> encoders;
    std::vector<int> map;
    AVMemoryPtr<std::uint8_t> encodeBuffer;
    std::uint32_t subtitleCount = 0;
    double startTime = 0;
    double trimStart = 0;
    double trimEnd = 0;
};

const char* ffshim_known_muxer(const char* formatName) noexcept {
    static constexpr const char* known[] = {"matroska", "mov", "mp4", "3gp"};
    if (formatName == nullptr) {
        return nullptr;
    }
    for (const char* name : known) {
        if (std::strcmp(name, formatName) == 0) {
            return name;
        }
    }
    return nullptr;
}

namespace {

// Sets up decoder and encoder for a stream the output's muxer cannot store as
// it is; FFSHIM_UNREPRESENTABLE when it is no text format or no codec exists.
int openConversion(ffshim_subtitle_input& side, const AVStream& source, AVStream& target) {
    const AVCodecDescriptor* descriptor = avcodec_descriptor_get(source.codecpar->codec_id);
    const AVCodec* decoder = avcodec_find_decoder(source.codecpar->codec_id);
    const AVCodec* encoder = conversionEncoder(*side.output);
    if (descriptor == nullptr || (descriptor->props & AV_CODEC_PROP_TEXT_SUB) == 0 ||
        decoder == nullptr || encoder == nullptr) {
        return FFSHIM_UNREPRESENTABLE;
    }
    CodecContextPtr decoding(avcodec_alloc_context3(decoder));
    CodecContextPtr encoding(avcodec_alloc_context3(encoder));
    if (!decoding || !encoding) {
        return FFSHIM_ENOMEM;
    }
    int result = avcodec_parameters_to_context(decoding.get(), source.codecpar);
    if (result < 0) {
        return result;
    }
    decoding->pkt_timebase = source.time_base;
    if ((result = avcodec_open2(decoding.get(), decoder, nullptr)) < 0) {
        return result;
    }
    encoding->time_base = AVRational{1, 1000};
    if (decoding->subtitle_header_size > 0) {
        const auto size = static_cast<std::size_t>(decoding->subtitle_header_size);
        encoding->subtitle_header =
            static_cast<std::uint8_t*>(av_mallocz(size + AV_INPUT_BUFFER_PADDING_SIZE));
        if (encoding->subtitle_header == nullptr) {
            return FFSHIM_ENOMEM;
        }
        std::memcpy(encoding->subtitle_header, decoding->subtitle_header, size);
        encoding->subtitle_header_size = decoding->subtitle_header_size;
    }
    if ((result = avcodec_open2(encoding.get(), encoder, nullptr)) < 0) {
        return result;
    }
    if ((result = avcodec_parameters_from_context(target.codecpar, encoding.get())) < 0) {
        return result;
    }
    target.time_base = encoding->time_base;
    side.decoders[source.index] = std::move(decoding);
    side.encoders[source.index] = std::move(encoding);
    return 0;
}

int addSubtitleStream(ffshim_subtitle_input& side, const AVStream& source) {
    AVStream* target = avformat_new_stream(side.output, nullptr);
    if (target == nullptr) {
        return FFSHIM_ENOMEM;
    }
    target->time_base = source.time_base;
    int result = 0;
    if (avformat_query_codec(side.output->oformat, source.codecpar->codec_id,
                             FF_COMPLIANCE_NORMAL) < 1) {
        result = openConversion(side, source, *target);
    } else {
        result = avcodec_parameters_copy(target->codecpar, source.codecpar);
    }
    if (result < 0) {
        return result;
    }
    target->codecpar->codec_tag = 0;
    if ((result = copyStreamFacts(source, *target)) < 0) {
        return result;
    }
    side.map[source.index] = target->index;
    return 0;
}

// Attachments (fonts of ASS styling) travel with the subtitles into
// Matroska; they carry no packets.
int addAttachmentStream(ffshim_subtitle_input& side, const AVStream& source) {
    AVStream* target = avformat_new_stream(side.output, nullptr);
    if (target == nullptr) {
        return FFSHIM_ENOMEM;
    }
    const int result = avcodec_parameters_copy(target->codecpar, source.codecpar);
    if (result < 0) {
        return result;
    }
    target->codecpar->codec_tag = 0;
    return copyStreamFacts(source, *target);
}

int mapStreams(ffshim_subtitle_input& side) {
    for (unsigned index = 0; index < side.input->nb_streams; ++index) {
        AVStream& source = *side.input->streams[index];
        const AVMediaType type = source.codecpar->codec_type;
        int result = 0;
        if (type == AVMEDIA_TYPE_SUBTITLE) {
            ++side.subtitleCount;
            if (side.output != nullptr) {
                result = addSubtitleStream(side, source);
            }
        } else if (side.output != nullptr) {
            source.discard = AVDISCARD_ALL;
            if (type == AVMEDIA_TYPE_ATTACHMENT && isMatroska(side.output)) {
                result = addAttachmentStream(side, source);
            }
        }
        if (result < 0) {
            return result;
        }
    }
    return 0;
}

// Only counting (no cue is read) needs no probe of the packets: the tracks
// and their codec settings are in the header.
int openSide(ffshim_subtitle_input& side, const char* sourcePath, ffshim_cancel_flag* flag,
             bool counting) {
    AVFormatContext* raw = nullptr;
    const int result = counting ? ffshim_open_header(sourcePath, &raw, flag)
                                : ffshim_open_input(sourcePath, &raw, flag);
    side.input.reset(raw);
    if (result < 0) {
        return result;
    }
    if (side.input->start_time != AV_NOPTS_VALUE) {
        side.startTime = static_cast<double>(side.input->start_time) / AV_TIME_BASE;
    }
    const std::size_t count = side.input->nb_streams;
    side.map.assign(count, -1);
    side.decoders.resize(count);
    side.encoders.resize(count);
    return mapStreams(side);
}

} // namespace

ffshim_subtitle_input* ffshim_subtitle_input_open(const char* sourcePath, AVFormatContext* output,
                                                  ffshim_cancel_flag* flag, int* outError,
                                                  double trimStart, double trimEnd) noexcept {
    int error = 0;
    std::unique_ptr<ffshim_subtitle_input> side;
    try {
        side = std::make_unique<ffshim_subtitle_input>();
        side->output = output;
        side->trimStart = trimStart;
        side->trimEnd = trimEnd;
        error = openSide(*side, sourcePath, flag, false);
    } catch (const std::bad_alloc&) {
        error = FFSHIM_ENOMEM;
    }
    if (outError != nullptr) {
        *outError = error;
    }
    return error < 0 ? nullptr : side.release();
}

int ffshim_subtitle_input_count_in(const char* sourcePath, AVFormatContext* output,
                                   ffshim_cancel_flag* flag) noexcept {
    try {
        ffshim_subtitle_input side;
        side.output = output;
        const int error = openSide(side, sourcePath, flag, true);
        return error < 0 ? error : static_cast<int>(side.subtitleCount);
    } catch (const std::bad_alloc&) {
        return FFSHIM_ENOMEM;
    }
}

std::uint32_t ffshim_subtitle_input_count(const ffshim_subtitle_input* input) noexcept {
    return input == nullptr ? 0 : input->subtitleCount;
}

void ffshim_subtitle_input_free(ffshim_subtitle_input* input) noexcept {
    const std::unique_ptr<ffshim_subtitle_input> owned(input);
}

namespace {

// A cue cut to the window: [start, end) in seconds from the source's start.
struct KeptCue {
    double start = 0;
    double end = 0;
};

enum class CueVerdict { keep, drop, unrepresentable };

CueVerdict clipCue(double begin, double length, double trimStart, double trimEnd, KeptCue& cue) {
    if (length <= 0 && begin < trimStart) {
        return CueVerdict::unrepresentable;
    }
    if (begin >= trimEnd) {
        return CueVerdict::drop;
    }
    if (length > 0 && begin + length <= trimStart) {
        return CueVerdict::drop;
    }
    if (length <= 0) {
        cue = KeptCue{begin, begin};
    } else {
        cue = KeptCue{std::max(begin, trimStart), std::min(begin + length, trimEnd)};
    }
    return CueVerdict::keep;
}

bool isEmptyMovTextCue(const AVStream& stream, const AVPacket& packet) {
    return stream.codecpar->codec_id == AV_CODEC_ID_MOV_TEXT && packet.size >= 2 &&
           packet.data[0] == 0 && packet.data[1] == 0;
}

// Re-encodes the cue's text for the output, timed from the window start.
int convertCue(ffshim_subtitle_input& side, int index, const KeptCue& cue, AVPacket& packet) {
    AVSubtitle decoded{};
    int gotSubtitle = 0;
    int result =
        avcodec_decode_subtitle2(side.decoders[index].get(), &decoded, &gotSubtitle, &packet);
    const std::unique_ptr<AVSubtitle, FreeSubtitle> owned(&decoded);
    if (result < 0) {
        return result;
    }
    if (gotSubtitle == 0) {
        return AVERROR_INVALIDDATA;
    }
    decoded.pts = std::llround((cue.start - side.trimStart) * 1000000.0);
    decoded.start_display_time = 0;
    decoded.end_display_time =
        static_cast<std::uint32_t>(std::llround((cue.end - cue.start) * 1000.0));
    if (!side.encodeBuffer) {
        side.encodeBuffer.reset(static_cast<std::uint8_t*>(av_malloc(encodeBufferSize)));
        if (!side.encodeBuffer) {
            return FFSHIM_ENOMEM;
        }
    }
    const int size = avcodec_encode_subtitle(side.encoders[index].get(), side.encodeBuffer.get(),
                                             encodeBufferSize, &decoded);
    if (size < 1) {
        return size == 0 ? AVERROR_INVALIDDATA : size;
    }
    const int streamIndex = packet.stream_index;
    av_packet_unref(&packet);
    if ((result = av_new_packet(&packet, size)) < 0) {
        return result;
    }
    std::memcpy(packet.data, side.encodeBuffer.get(), static_cast<std::size_t>(size));
    packet.stream_index = streamIndex;
    packet.flags |= AV_PKT_FLAG_KEY;
    return 0;
}

void timeCue(const ffshim_subtitle_input& side, const KeptCue& cue, int outputIndex,
             AVPacket& packet) {
    packet.stream_index = outputIndex;
    packet.pts = packet.dts = std::llround((cue.start - side.trimStart) * 1000000.0);
    packet.duration = std::llround((cue.end - cue.start) * 1000000.0);
    av_packet_rescale_ts(&packet, microseconds, side.output->streams[outputIndex]->time_base);
    packet.pos = -1;
}

// 1 when the packet holds a kept cue, 0 when it was dropped, negative on failure.
int takeCue(ffshim_subtitle_input& side, AVPacket& packet) {
    const int index = packet.stream_index;
    const AVStream& stream = *side.input->streams[index];
    if (side.map[index] < 0 || isEmptyMovTextCue(stream, packet)) {
        return 0;
    }
    const std::int64_t timestamp = packet.pts != AV_NOPTS_VALUE ? packet.pts : packet.dts;
    if (timestamp == AV_NOPTS_VALUE) {
        return AVERROR_INVALIDDATA;
    }
    const double begin = static_cast<double>(timestamp) * av_q2d(stream.time_base) - side.startTime;
    const double length = static_cast<double>(packet.duration) * av_q2d(stream.time_base);
    KeptCue cue;
    switch (clipCue(begin, length, side.trimStart, side.trimEnd, cue)) {
    case CueVerdict::unrepresentable:
        return FFSHIM_UNREPRESENTABLE;
    case CueVerdict::drop:
        return 0;
    case CueVerdict::keep:
        break;
    }
    if (side.encoders[index]) {
        const int result = convertCue(side, index, cue, packet);
        if (result < 0) {
            return result;
        }
    }
    timeCue(side, cue, side.map[index], packet);
    return 1;
}

} // namespace

int ffshim_subtitle_input_next(ffshim_subtitle_input* input, AVPacket* packet) noexcept {
    if (input == nullptr || input->subtitleCount == 0 || input->output == nullptr) {
        return 0;
    }
    try {
        while (true) {
            const int read = av_read_frame(input->input.get(), packet);
            if (read == AVERROR_EOF) {
                return 0;
            }
            if (read < 0) {
                return read;
            }
            const int taken = takeCue(*input, *packet);
            if (taken != 0) {
                return taken;
            }
            av_packet_unref(packet);
        }
    } catch (const std::bad_alloc&) {
        return FFSHIM_ENOMEM;
    }
}
