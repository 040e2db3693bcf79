#pragma once

// Media with tags, tracks and chapters for the metadata listing and merge
// tests, made by the ffmpeg tool on first use (MediaFixtures.h).

#include "RemuxFixtures.h"

#include <filesystem>
#include <string>
#include <vector>

namespace corvane::testing {

inline std::filesystem::path chaptersTwoSeconds() {
    return cachedText("chapters-2s.txt",
                      ";FFMETADATA1\ntitle=Fixture\n"
                      "[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=2000\ntitle=One\n"
                      "[CHAPTER]\nTIMEBASE=1/1000\nSTART=2000\nEND=4000\ntitle=Two\n");
}

// 4 s of Matroska: H.264 (a key frame each second), two AAC tracks, an SRT
// track and chapters 0-2 s and 2-4 s, with tags on the file, the tracks and
// the chapters, and a camera's encoder tag.
inline std::filesystem::path multiTrackMkv() {
    const auto cues = cachedText("cue-1-2.srt", "1\n00:00:01,000 --> 00:00:02,000\nHi\n");
    const std::vector<std::string> inputs{
        "-f", "lavfi",       "-i", "testsrc2=size=160x120:rate=25:duration=4",
        "-f", "lavfi",       "-i", "sine=frequency=440:sample_rate=48000:duration=4",
        "-f", "lavfi",       "-i", "sine=frequency=880:sample_rate=48000:duration=4",
        "-i", cues.string(), "-i", chaptersTwoSeconds().string()};
    const std::vector<std::string> layout{
        "-map",          "0:v",     "-map",          "1:a",
        "-map",          "2:a",     "-map",          "3:s",
        "-map_metadata", "4",       "-map_chapters", "4",
        "-c:v",          "libx264", "-x264-params",  "keyint=25:min-keyint=25:scenecut=0",
        "-c:a",          "aac",     "-c:s",          "srt"};
    const std::vector<std::string> tags{"-metadata",       "comment=Shot on a Tuesday",
                                        "-metadata",       "encoder=CameraFirmware 1.0",
                                        "-metadata:s:a:0", "title=Main",
                                        "-metadata:s:a:1", "title=Director",
                                        "-metadata:s:s:0", "title=English"};
    return cachedFFmpegOutput("multi.mkv", joined({inputs, layout, tags}));
}

// The first 1 to 3 s of multiTrackMkv re-encoded, as a re-encoding export
// writes it: its picture and its first audio track, without any tags.
inline std::filesystem::path multiTrackReencoded() {
    return cachedFFmpegOutput("multi-reencoded.mp4",
                              {"-ss", "1", "-t", "2", "-i", multiTrackMkv().string(), "-map", "0:v",
                               "-map", "0:a:0", "-map_metadata", "-1", "-map_chapters", "-1",
                               "-c:v", "libx264", "-c:a", "aac"});
}

// A camera's QuickTime file with PCM audio, and its re-encode to MPEG-4
// (H.264 and AAC, no tags).
inline std::filesystem::path pcmMov() {
    return cachedFFmpegOutput(
        "pcm.mov", {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=2", "-f", "lavfi",
                    "-i", "sine=frequency=440:sample_rate=48000:duration=2", "-c:v", "libx264",
                    "-c:a", "pcm_s16le", "-metadata", "title=Camera"});
}

inline std::filesystem::path pcmReencoded() {
    return cachedFFmpegOutput("pcm-reencoded.mp4", {"-i", pcmMov().string(), "-map_metadata", "-1",
                                                    "-c:v", "libx264", "-c:a", "aac"});
}

// An export as a re-encode ending inside a frame writes it: 2 s of H.264
// with B-frames at 25 pictures a second, starting `start` seconds into its
// clock (an empty edit before it), whose media header says its picture
// lasts 1.97 s, while the last picture's own frame runs 30 ms longer.
inline std::filesystem::path endingInsideItsLastFrame(const std::string& start) {
    const std::filesystem::path made = cachedFFmpegOutput(
        "whole-frames-" + start + ".mp4",
        {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=2", "-c:v", "libx264",
         "-x264-params", "keyint=10:bframes=2", "-output_ts_offset", start});
    const std::filesystem::path path = made.parent_path() / "ending-inside-a-frame.mp4";
    publish(path, [&made](const std::filesystem::path& output) {
        std::vector<char> data = readBytes(made);
        const std::string bytes(data.begin(), data.end());
        // Version 0: after the version and flags, the creation and
        // modification times, the time scale, then the duration, 32 bits each.
        const std::size_t box = bytes.find("mdhd");
        if (box == std::string::npos || box + 24 > data.size() || data[box + 4] != 0) {
            return false;
        }
        const auto field = [&data](std::size_t at) {
            std::uint32_t value = 0;
            for (std::size_t index = 0; index < 4; ++index) {
                value = (value << 8) | static_cast<std::uint8_t>(data[at + index]);
            }
            return value;
        };
        const std::uint32_t scale = field(box + 16);
        const std::uint32_t duration = field(box + 20) - scale * 30 / 1000;
        for (std::size_t index = 0; index < 4; ++index) {
            data[box + 20 + index] = static_cast<char>((duration >> (8 * (3 - index))) & 0xFF);
        }
        writeBytes(output, data);
        return true;
    });
    return path;
}

// Two moving pictures in one Matroska file.
inline std::filesystem::path twoVideosMkv() {
    return cachedFFmpegOutput("two-videos.mkv",
                              {"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=10:duration=2", "-f",
                               "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=2", "-map", "0",
                               "-map", "1", "-c:v", "libx264"});
}

inline std::filesystem::path twoVideosReencoded() {
    return cachedFFmpegOutput("two-videos-reencoded.mkv",
                              {"-i", twoVideosMkv().string(), "-map", "0:v:0", "-c:v", "libx264"});
}

// QuickTime with chapters (written as a chapter text track).
inline std::filesystem::path chaptersMov() {
    return cachedFFmpegOutput("chapters.mov",
                              {"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=10:duration=4", "-i",
                               chaptersTwoSeconds().string(), "-map", "0", "-map_metadata", "1",
                               "-map_chapters", "1", "-c:v", "libx264"});
}

// QuickTime with a timecode track: a data track without a codec.
inline std::filesystem::path timecodeMov() {
    return cachedFFmpegOutput("timecode.mov",
                              {"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=10:duration=2",
                               "-c:v", "libx264", "-timecode", "01:00:00:00"});
}

// Cover art MPEG-4 (withCoverArt) re-encoded from 1 to 3 s without its cover.
inline std::filesystem::path coverArtReencoded() {
    return cachedFFmpegOutput("cover-reencoded.mp4",
                              {"-ss", "1", "-t", "2", "-i", withCoverArt().string(), "-map",
                               "0:v:0", "-map", "0:a", "-map_metadata", "-1", "-c:v", "libx264",
                               "-c:a", "aac"});
}

} // namespace corvane::testing
