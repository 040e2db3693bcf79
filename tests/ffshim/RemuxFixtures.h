#pragma once

// Media for the stream-copy and metadata tests, made by the ffmpeg tool on
// first use and kept in the fixture cache (MediaFixtures.h), and a reader
// that lists what a written file holds.

#include "CorvaneKit/ffshim/FFmpegPtr.h"
#include "CorvaneKit/ffshim/ffshim.h"

extern "C" {
#include <libavutil/display.h>
}
#include "DecodeFixtures.h"
#include "MediaFixtures.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace corvane::testing {

// 20 s of 160x120 H.264 at 25 frames per second with a key frame exactly
// every 2 s and B-frames, AAC audio, SRT cues from 8 to 13 s and from 14 to
// 15 s, chapters 0-5 s and 5-20 s, a title, and Matroska statistics tags with
// and without a language suffix.
inline std::filesystem::path keyEveryTwoSeconds() {
    const auto cues = cachedText("cues-8-13.srt", "1\n00:00:08,000 --> 00:00:13,000\nCrossing\n\n"
                                                  "2\n00:00:14,000 --> 00:00:15,000\nLater\n");
    const auto chapters =
        cachedText("chapters.txt", ";FFMETADATA1\ntitle=Fixture\n"
                                   "[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=5000\ntitle=Intro\n"
                                   "[CHAPTER]\nTIMEBASE=1/1000\nSTART=5000\nEND=20000\n"
                                   "title=Body\n");
    return cachedFFmpegOutput("gop2.mkv", {"-f",
                                           "lavfi",
                                           "-i",
                                           "testsrc2=size=160x120:rate=25:duration=20",
                                           "-f",
                                           "lavfi",
                                           "-i",
                                           "sine=frequency=440:sample_rate=48000:duration=20",
                                           "-i",
                                           cues.string(),
                                           "-i",
                                           chapters.string(),
                                           "-map",
                                           "0:v",
                                           "-map",
                                           "1:a",
                                           "-map",
                                           "2:s",
                                           "-map_metadata",
                                           "3",
                                           "-map_chapters",
                                           "3",
                                           "-c:v",
                                           "libx264",
                                           "-x264-params",
                                           "keyint=50:min-keyint=50:scenecut=0:bframes=2",
                                           "-c:a",
                                           "aac",
                                           "-c:s",
                                           "srt",
                                           "-metadata:s:v:0",
                                           "BPS-eng=123456",
                                           "-metadata:s:v:0",
                                           "NUMBER_OF_FRAMES-eng=500",
                                           "-metadata:s:a:0",
                                           "title=Commentary"});
}

// The key frame fixture's picture and sound in MPEG-4, whose sample tables
// let a cut be read from near its ends.
inline std::filesystem::path keyEveryTwoSecondsMp4() {
    return cachedFFmpegOutput("gop2.mp4", {"-i", keyEveryTwoSeconds().string(), "-map", "0:v",
                                           "-map", "0:a", "-c", "copy"});
}

// 20 s of 160x120 H.264 at 25 frames per second with a key frame every 5 s
// and B-frames, and AAC, in Matroska with cues.
inline std::filesystem::path keyEveryFiveSecondsMkv() {
    return cachedFFmpegOutput(
        "gop5.mkv",
        {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=20", "-f", "lavfi", "-i",
         "sine=frequency=440:sample_rate=48000:duration=20", "-c:v", "libx264", "-x264-params",
         "keyint=125:min-keyint=125:scenecut=0:bframes=2", "-c:a", "aac"});
}

// The same packets written as to a pipe: no cues, so nothing to seek by.
inline std::filesystem::path keyEveryFiveSecondsWithoutCues() {
    return cachedFFmpegOutput("gop5-no-cues.mkv", {"-i", keyEveryFiveSecondsMkv().string(), "-c",
                                                   "copy", "-seekable", "0"});
}

// The same picture and cues, but the cues have no duration (as picture-based
// subtitles do): each lasts until the next.
inline std::filesystem::path openEndedCues() {
    const auto cues = cachedText("cues-8-13.srt", "1\n00:00:08,000 --> 00:00:13,000\nCrossing\n\n"
                                                  "2\n00:00:14,000 --> 00:00:15,000\nLater\n");
    return cachedFFmpegOutput("open-cues.mkv",
                              {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=20",
                               "-i", cues.string(), "-map", "0", "-map", "1", "-c:v", "libx264",
                               "-x264-params", "keyint=50:min-keyint=50:scenecut=0", "-c:s", "srt",
                               "-bsf:s", "setts=duration=0"});
}

// The key frame fixture's picture from 3 s on, copied from the middle of a
// group of pictures: it starts with frames that are no key frames.
inline std::filesystem::path startsWithoutKeyFrame() {
    return cachedFFmpegOutput("no-leading-key.mkv",
                              {"-i", keyEveryTwoSeconds().string(), "-ss", "3", "-map", "0:v", "-c",
                               "copy", "-copyinkf"});
}

// Matroska with a font attachment.
inline std::filesystem::path withFontAttachment() {
    const auto font = cachedText("font.ttf", "not really a font");
    return cachedFFmpegOutput(
        "font.mkv", {"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=10:duration=2", "-c:v",
                     "libx264", "-attach", font.string(), "-metadata:s:t",
                     "mimetype=application/x-truetype-font", "-metadata:s:t", "filename=f.ttf"});
}

// MPEG-4 with a PNG cover beside H.264 and AAC, 4 s, a key frame every second.
inline std::filesystem::path withCoverArt() {
    return cachedFFmpegOutput("cover.mp4", {"-f",
                                            "lavfi",
                                            "-i",
                                            "testsrc2=size=160x120:rate=25:duration=4",
                                            "-f",
                                            "lavfi",
                                            "-i",
                                            "sine=duration=4",
                                            "-i",
                                            decodeFixture("cover.png").string(),
                                            "-map",
                                            "0",
                                            "-map",
                                            "1",
                                            "-map",
                                            "2",
                                            "-c:v",
                                            "libx264",
                                            "-x264-params",
                                            "keyint=25:min-keyint=25:scenecut=0",
                                            "-c:a",
                                            "aac",
                                            "-c:v:1",
                                            "png",
                                            "-disposition:v:1",
                                            "attached_pic"});
}

// A QuickTime file whose picture is shown turned a quarter turn.
inline std::filesystem::path rotatedMov() {
    return cachedFFmpegOutput("rotated.mov",
                              {"-i", decodeFixture("rotated-source.mp4").string(), "-c", "copy",
                               "-metadata:s:v:0", "rotate=90", "-f", "mov"});
}

// Runs a program and returns what it wrote to stderr, or nothing when it did
// not exit with 0.
inline std::optional<std::string> standardErrorOf(std::vector<std::string> words) {
    std::array<int, 2> pipeEnds{};
    if (::pipe(pipeEnds.data()) != 0) {
        return std::nullopt;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 2);
    posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    pid_t child = 0;
    const int spawned = ::posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeEnds[1]);
    std::string output;
    std::array<char, 4096> chunk{};
    ssize_t count = 0;
    while (spawned == 0 && (count = ::read(pipeEnds[0], chunk.data(), chunk.size())) > 0) {
        output.append(chunk.data(), static_cast<std::size_t>(count));
    }
    ::close(pipeEnds[0]);
    int status = 0;
    if (spawned != 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        return std::nullopt;
    }
    return output;
}

// What ffmpeg reports when it decodes every stream of the file: empty for a
// clean file, nothing when it could not run.
inline std::optional<std::string> decodeErrors(const std::filesystem::path& path) {
    return standardErrorOf({"ffmpeg", "-nostdin", "-v", "error", "-i", path.string(), "-map", "0:v",
                            "-map", "0:a?", "-f", "null", "-"});
}

struct ProbedPacket {
    double pts = 0; // seconds; NaN without one
    double dts = 0;
    double duration = 0;
    bool key = false;
};

struct ProbedStream {
    std::string type;  // av_get_media_type_string
    std::string codec; // avcodec_get_name
    std::uint32_t codecTag = 0;
    bool attachedPicture = false;
    double rotation = 0; // av_display_rotation_get, counter-clockwise
    std::map<std::string, std::string> tags;
    std::vector<ProbedPacket> packets;
};

struct ProbedChapter {
    double start = 0;
    double end = 0;
    std::map<std::string, std::string> tags;
};

struct ProbedFile {
    int error = 0;
    double startTime = 0;
    std::map<std::string, std::string> tags;
    std::vector<ProbedStream> streams;
    std::vector<ProbedChapter> chapters;
};

inline std::map<std::string, std::string> tagsOf(const AVDictionary* dictionary) {
    std::map<std::string, std::string> tags;
    const AVDictionaryEntry* entry = nullptr;
    while ((entry = av_dict_get(dictionary, "", entry, AV_DICT_IGNORE_SUFFIX)) != nullptr) {
        tags[entry->key] = entry->value;
    }
    return tags;
}

inline double probedSeconds(std::int64_t time, AVRational timeBase) {
    return time == AV_NOPTS_VALUE ? std::nan("") : static_cast<double>(time) * av_q2d(timeBase);
}

// Streams, tags, chapters and every packet of a file.
inline ProbedFile probe(const std::filesystem::path& path) {
    ProbedFile file;
    AVFormatContext* raw = nullptr;
    file.error = ffshim_open_input(path.c_str(), &raw, nullptr);
    const ffshim::InputContextPtr context(raw);
    if (file.error < 0) {
        return file;
    }
    file.startTime = context->start_time == AV_NOPTS_VALUE
                         ? 0.0
                         : static_cast<double>(context->start_time) / 1e6;
    file.tags = tagsOf(context->metadata);
    for (unsigned index = 0; index < context->nb_streams; ++index) {
        const AVStream* stream = context->streams[index];
        ProbedStream probed;
        const char* type = av_get_media_type_string(stream->codecpar->codec_type);
        probed.type = type != nullptr ? type : "unknown";
        probed.codec = avcodec_get_name(stream->codecpar->codec_id);
        probed.codecTag = stream->codecpar->codec_tag;
        probed.attachedPicture = (stream->disposition & AV_DISPOSITION_ATTACHED_PIC) != 0;
        const std::uint8_t* matrix =
            av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr);
        if (matrix != nullptr) {
            probed.rotation =
                av_display_rotation_get(reinterpret_cast<const std::int32_t*>(matrix));
        }
        probed.tags = tagsOf(stream->metadata);
        file.streams.push_back(std::move(probed));
    }
    for (unsigned index = 0; index < context->nb_chapters; ++index) {
        const AVChapter* chapter = context->chapters[index];
        file.chapters.push_back({probedSeconds(chapter->start, chapter->time_base),
                                 probedSeconds(chapter->end, chapter->time_base),
                                 tagsOf(chapter->metadata)});
    }
    const ffshim::PacketPtr packet(av_packet_alloc());
    while (av_read_frame(context.get(), packet.get()) >= 0) {
        const AVRational timeBase = context->streams[packet->stream_index]->time_base;
        file.streams[static_cast<std::size_t>(packet->stream_index)].packets.push_back(
            {probedSeconds(packet->pts, timeBase), probedSeconds(packet->dts, timeBase),
             static_cast<double>(packet->duration) * av_q2d(timeBase),
             (packet->flags & AV_PKT_FLAG_KEY) != 0});
        av_packet_unref(packet.get());
    }
    return file;
}

} // namespace corvane::testing
