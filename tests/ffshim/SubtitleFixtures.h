#pragma once

// Sources with subtitle streams, fragmented MPEG-4 bytes as a segmented
// writer delivers them, and a reader of what the pipe remux wrote.

#include "CorvaneKit/ffshim/FFmpegPtr.h"
#include "CorvaneKit/ffshim/ffshim.h"
#include "MediaFixtures.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

namespace corvane::testing {

// Cues at 0.5-1.5 s, 8-13 s, 11-11.5 s and 12-14 s: against a 10-12 s trim
// the first ends before it, the second crosses its start, the third lies
// inside and the fourth starts at its end.
inline std::filesystem::path trimCuesSrt() {
    return cachedText("cues.srt", "1\n00:00:00,500 --> 00:00:01,500\nBefore\n\n"
                                  "2\n00:00:08,000 --> 00:00:13,000\nAcross\n\n"
                                  "3\n00:00:11,000 --> 00:00:11,500\nInside\n\n"
                                  "4\n00:00:12,000 --> 00:00:14,000\nAfter\n");
}

inline std::vector<std::string> tinyVideoInput(int seconds = 1) {
    return {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=" + std::to_string(seconds)};
}

// A one-second video with `count` copies of the trim cues as SRT streams, in
// the container named (ffmpeg's muxer name; mov and mp4 store them as mov_text).
inline std::filesystem::path sourceWithSrt(const std::string& name, const std::string& muxer,
                                           int count = 1) {
    std::vector<std::string> arguments = tinyVideoInput();
    for (int i = 0; i < count; ++i) {
        arguments.insert(arguments.end(), {"-i", trimCuesSrt().string()});
    }
    for (int i = 0; i <= count; ++i) {
        arguments.insert(arguments.end(), {"-map", std::to_string(i)});
    }
    const std::string codec = muxer == "matroska" ? "srt" : "mov_text";
    arguments.insert(arguments.end(), {"-c:v", "mpeg4", "-c:s", codec, "-f", muxer});
    return cachedFFmpegOutput(name, arguments);
}

// A Matroska source with one bitmap (PGS) subtitle stream, from a .sup file of
// three bare display sets: enough to be copied, which is all a remux does.
inline std::filesystem::path sourceWithPgs() {
    std::string sup;
    for (const std::uint32_t pts : {45000U, 180000U, 1125000U}) {
        const char header[] = {'P',
                               'G',
                               static_cast<char>(pts >> 24),
                               static_cast<char>(pts >> 16),
                               static_cast<char>(pts >> 8),
                               static_cast<char>(pts),
                               static_cast<char>(pts >> 24),
                               static_cast<char>(pts >> 16),
                               static_cast<char>(pts >> 8),
                               static_cast<char>(pts),
                               static_cast<char>(0x80),
                               0,
                               0};
        sup.append(header, sizeof(header));
    }
    std::vector<std::string> arguments = tinyVideoInput();
    arguments.insert(arguments.end(),
                     {"-i", cachedText("bitmap.sup", sup).string(), "-map", "0", "-map", "1",
                      "-c:v", "mpeg4", "-c:s", "copy", "-f", "matroska"});
    return cachedFFmpegOutput("bitmap.mkv", arguments);
}

// A Matroska source with an ASS stream and a font attachment.
inline std::filesystem::path sourceWithAssAndFont() {
    const std::filesystem::path ass = cachedText(
        "styled.ass", "[Script Info]\nScriptType: v4.00+\nPlayResX: 64\nPlayResY: 48\n\n"
                      "[V4+ Styles]\nFormat: Name, Fontname, Fontsize, PrimaryColour, "
                      "SecondaryColour, OutlineColour, BackColour, Bold, Italic, Underline, "
                      "StrikeOut, ScaleX, ScaleY, Spacing, Angle, BorderStyle, Outline, Shadow, "
                      "Alignment, MarginL, MarginR, MarginV, Encoding\n"
                      "Style: Default,Corvane Sans,20,&H00FFFFFF,&H000000FF,&H00000000,"
                      "&H00000000,0,0,0,0,100,100,0,0,1,1,0,2,10,10,10,1\n\n"
                      "[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, "
                      "MarginV, Effect, Text\n"
                      "Dialogue: 0,0:00:00.20,0:00:00.80,Default,,0,0,0,,{\\b1}Styled\n");
    const std::filesystem::path font = cachedText("corvane-sans.ttf", "not really a font");
    std::vector<std::string> arguments = tinyVideoInput();
    arguments.insert(arguments.end(),
                     {"-i", ass.string(), "-attach", font.string(), "-metadata:s:t",
                      "mimetype=application/x-truetype-font", "-map", "0", "-map", "1", "-c:v",
                      "mpeg4", "-c:s", "copy", "-f", "matroska"});
    return cachedFFmpegOutput("styled.mkv", arguments);
}

// A cue without duration at 5 s, then an ordinary one at 6-7 s.
inline std::filesystem::path sourceWithPointCue() {
    const std::filesystem::path srt =
        cachedText("point.srt", "1\n00:00:05,000 --> 00:00:05,000\nPoint\n\n2\n00:00:06,000 --> "
                                "00:00:07,000\nNormal\n");
    std::vector<std::string> arguments = tinyVideoInput();
    arguments.insert(arguments.end(), {"-i", srt.string(), "-map", "0", "-map", "1", "-c:v",
                                       "mpeg4", "-c:s", "srt", "-f", "matroska"});
    return cachedFFmpegOutput("point.mkv", arguments);
}

// Four seconds of 64x48 video at 10 fps with a key frame each second and 48
// kHz AAC, as fragmented MPEG-4 with an empty moov and one fragment per key
// frame: the byte stream a segmented writer delivers.
inline std::filesystem::path fragmentedMp4() {
    std::vector<std::string> arguments = tinyVideoInput(4);
    arguments.insert(arguments.end(),
                     {"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=4",
                      "-c:v", "libx264", "-preset", "ultrafast", "-bf", "0", "-g", "10", "-c:a",
                      "aac", "-movflags", "frag_keyframe+empty_moov+default_base_moof", "-f",
                      "mp4"});
    return cachedFFmpegOutput("fragmented.mp4", arguments);
}

struct ReadPacket {
    int stream = 0;
    AVMediaType type = AVMEDIA_TYPE_UNKNOWN;
    double seconds = 0;
    double duration = 0;
    std::string data;
};

struct ReadStream {
    AVMediaType type = AVMEDIA_TYPE_UNKNOWN;
    AVCodecID codec = AV_CODEC_ID_NONE;
    std::uint32_t tag = 0;
    std::string filename; // attachments
    double start = 0;     // NaN when the container gives none
    double duration = 0;  // NaN when the container gives none
};

struct ReadFile {
    int openResult = 0;
    double duration = 0; // of the whole file, NaN when unknown
    std::vector<ReadStream> streams;
    std::vector<ReadPacket> packets;

    std::vector<ReadPacket> packetsOf(AVMediaType type) const {
        std::vector<ReadPacket> found;
        for (const ReadPacket& packet : packets) {
            if (packet.type == type) {
                found.push_back(packet);
            }
        }
        return found;
    }
    // Earliest presentation time and latest end among the packets of a type.
    double start(AVMediaType type) const {
        double first = std::numeric_limits<double>::infinity();
        for (const ReadPacket& packet : packetsOf(type)) {
            first = std::min(first, packet.seconds);
        }
        return first;
    }
    double end(AVMediaType type) const {
        double last = -std::numeric_limits<double>::infinity();
        for (const ReadPacket& packet : packetsOf(type)) {
            last = std::max(last, packet.seconds + packet.duration);
        }
        return last;
    }
    int countStreams(AVMediaType type) const {
        int count = 0;
        for (const ReadStream& stream : streams) {
            count += stream.type == type ? 1 : 0;
        }
        return count;
    }
};

// The MP4 muxer fills the gaps between cues with empty mov_text samples.
inline bool isMovTextGapFiller(const AVStream& stream, const AVPacket& packet) {
    return stream.codecpar->codec_id == AV_CODEC_ID_MOV_TEXT && packet.size == 2 &&
           packet.data[0] == 0 && packet.data[1] == 0;
}

// Every stream and packet of a media file, times in seconds as stored, without
// the MP4 muxer's empty mov_text gap fillers.
inline ReadFile readMediaFile(const std::filesystem::path& path) {
    ReadFile file;
    AVFormatContext* raw = nullptr;
    file.openResult = ffshim_open_input(path.c_str(), &raw, nullptr);
    const ffshim::InputContextPtr input(raw);
    if (file.openResult < 0) {
        return file;
    }
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        const AVStream& stream = *input->streams[i];
        const AVDictionaryEntry* name = av_dict_get(stream.metadata, "filename", nullptr, 0);
        const auto seconds = [&stream](std::int64_t value) {
            return value == AV_NOPTS_VALUE ? std::numeric_limits<double>::quiet_NaN()
                                           : static_cast<double>(value) * av_q2d(stream.time_base);
        };
        file.streams.push_back({stream.codecpar->codec_type, stream.codecpar->codec_id,
                                stream.codecpar->codec_tag, name ? name->value : "",
                                seconds(stream.start_time), seconds(stream.duration)});
    }
    file.duration = input->duration == AV_NOPTS_VALUE
                        ? std::numeric_limits<double>::quiet_NaN()
                        : static_cast<double>(input->duration) / AV_TIME_BASE;
    const ffshim::PacketPtr packet(av_packet_alloc());
    while (av_read_frame(input.get(), packet.get()) >= 0) {
        const AVStream& stream = *input->streams[packet->stream_index];
        const std::int64_t time = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
        if (isMovTextGapFiller(stream, *packet)) {
            av_packet_unref(packet.get());
            continue;
        }
        file.packets.push_back({packet->stream_index, stream.codecpar->codec_type,
                                static_cast<double>(time) * av_q2d(stream.time_base),
                                static_cast<double>(packet->duration) * av_q2d(stream.time_base),
                                std::string(reinterpret_cast<const char*>(packet->data),
                                            static_cast<std::size_t>(packet->size))});
        av_packet_unref(packet.get());
    }
    return file;
}

} // namespace corvane::testing
