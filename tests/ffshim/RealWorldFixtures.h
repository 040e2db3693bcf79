#pragma once

// Small files that reproduce what real-world videos do to the decoding:
// Matroska blocks that all claim to be key frames, MP4 edit lists that cut
// frames away, auxiliary monochrome pictures beside the main one, anamorphic
// pixels and variable frame rates. Made on first use and kept in the fixture
// cache (see MediaFixtures.h).

#include "DecodeFixtures.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace corvane::testing {

namespace ebml {

// An EBML variable-length number at `position`: its value (with the length
// marker kept for element IDs) and its length in bytes; 0 length when it does
// not fit in the data.
struct Number {
    std::uint64_t value = 0;
    std::size_t length = 0;
};

inline Number readNumber(const std::vector<char>& data, std::size_t position, bool keepMarker) {
    if (position >= data.size()) {
        return {};
    }
    const auto first = static_cast<std::uint8_t>(data[position]);
    std::size_t length = 1;
    std::uint8_t marker = 0x80;
    while (length <= 8 && (first & marker) == 0) {
        ++length;
        marker >>= 1;
    }
    if (length > 8 || position + length > data.size()) {
        return {};
    }
    std::uint64_t value = keepMarker ? first : (first & (marker - 1));
    for (std::size_t index = 1; index < length; ++index) {
        value = (value << 8) | static_cast<std::uint8_t>(data[position + index]);
    }
    return {value, length};
}

constexpr std::uint64_t segmentID = 0x18538067;
constexpr std::uint64_t clusterID = 0x1F43B675;
constexpr std::uint64_t blockGroupID = 0xA0;
constexpr std::uint64_t simpleBlockID = 0xA3;
constexpr std::uint64_t referenceBlockID = 0xFB;
constexpr std::uint8_t voidID = 0xEC;

// Marks every block between begin and end as a key frame: the key flag of
// each SimpleBlock is set, and each ReferenceBlock of a BlockGroup becomes a
// Void element of the same size.
inline void markEveryBlockKey(std::vector<char>& data, std::size_t begin, std::size_t end) {
    std::size_t position = begin;
    while (position < end) {
        const Number id = readNumber(data, position, true);
        const Number size = readNumber(data, position + id.length, false);
        if (id.length == 0 || size.length == 0) {
            return;
        }
        const std::size_t body = position + id.length + size.length;
        const bool unknownSize = size.value == (std::uint64_t{1} << (7 * size.length)) - 1;
        const std::size_t bodyEnd =
            unknownSize ? end : std::min<std::size_t>(end, body + size.value);
        if (id.value == segmentID || id.value == clusterID || id.value == blockGroupID) {
            markEveryBlockKey(data, body, bodyEnd);
        } else if (id.value == simpleBlockID) {
            const Number track = readNumber(data, body, false);
            const std::size_t flags = body + track.length + 2;
            if (track.length != 0 && flags < bodyEnd) {
                data[flags] = static_cast<char>(static_cast<std::uint8_t>(data[flags]) | 0x80);
            }
        } else if (id.value == referenceBlockID) {
            data[position] = static_cast<char>(voidID);
        }
        position = bodyEnd;
    }
}

} // namespace ebml

// H.264 at 25 frames per second with a real key frame every second, in which
// every Matroska block says it is a key frame.
inline std::filesystem::path everyBlockKeyMatroska() {
    const std::filesystem::path honest = cachedFFmpegOutput(
        "gop.mkv", {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=4", "-c:v",
                    "libx264", "-x264-params", "keyint=25:min-keyint=25:scenecut=0:bframes=0"});
    const std::filesystem::path path = honest.parent_path() / "every-block-key.mkv";
    publish(path, [&honest](const std::filesystem::path& output) {
        std::vector<char> data = readBytes(honest);
        ebml::markEveryBlockKey(data, 0, data.size());
        writeBytes(output, data);
        return true;
    });
    return path;
}

// 2 s of H.264 with B-frames cut at 0.5 s by a stream copy, whose edit list
// is then shortened by 15 %: the last frames stay in the file but are never
// shown, as in files trimmed by an editor that rewrites only the edit list.
inline std::filesystem::path editListMP4() {
    const std::filesystem::path source = cachedFFmpegOutput(
        "edit-source.mp4", {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=2", "-c:v",
                            "libx264", "-x264-params", "keyint=10:bframes=2"});
    const std::filesystem::path cut =
        cachedFFmpegOutput("edit-cut.mp4", {"-ss", "0.5", "-i", source.string(), "-c", "copy"});
    const std::filesystem::path path = cut.parent_path() / "edit-list-shortened.mp4";
    publish(path, [&cut](const std::filesystem::path& output) {
        std::vector<char> data = readBytes(cut);
        const std::string bytes(data.begin(), data.end());
        const std::size_t box = bytes.find("elst");
        // Version 0, one entry: its segment duration is the 32 bits after the
        // version, flags and entry count.
        if (box == std::string::npos || box + 16 > data.size() || data[box + 4] != 0) {
            return false;
        }
        const std::size_t field = box + 12;
        std::uint32_t duration = 0;
        for (std::size_t index = 0; index < 4; ++index) {
            duration = (duration << 8) | static_cast<std::uint8_t>(data[field + index]);
        }
        duration -= duration * 15 / 100;
        for (std::size_t index = 0; index < 4; ++index) {
            data[field + index] = static_cast<char>((duration >> (8 * (3 - index))) & 0xFF);
        }
        writeBytes(output, data);
        return true;
    });
    return path;
}

// A grey 'depth' stream first, at a higher bit rate than the colour picture
// second, so FFmpeg's own guess takes the grey one.
inline std::filesystem::path auxiliaryFirstMatroska() {
    return cachedFFmpegOutput(
        "aux-first.mkv",
        {"-f",     "lavfi",   "-i",           "testsrc2=size=160x120:rate=10:duration=1",
         "-f",     "lavfi",   "-i",           "testsrc2=size=160x120:rate=10:duration=1",
         "-map",   "1:v",     "-map",         "0:v",
         "-c:v:0", "ffv1",    "-pix_fmt:v:0", "gray",
         "-c:v:1", "libx264", "-pix_fmt:v:1", "yuv420p"});
}

// 352x288 pixels that are 12:11 wide: shown 384x288.
inline std::filesystem::path anamorphicMP4() {
    return cachedFFmpegOutput("anamorphic.mp4",
                              {"-f", "lavfi", "-i", "testsrc2=size=352x288:rate=10:duration=1",
                               "-vf", "setsar=12/11", "-c:v", "libx264"});
}

// A phone-like variable rate: 30 frames 1/60 s apart, then 30 frames 1/20 s
// apart: 60 frames in 2 s, 30 per second on average.
inline std::filesystem::path variableRateMP4() {
    return cachedFFmpegOutput("variable-rate.mp4",
                              {"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=60:duration=1", "-vf",
                               "setpts='if(lt(N,30),N/60,0.5+(N-30)/20)/TB'", "-fps_mode",
                               "passthrough", "-video_track_timescale", "600", "-c:v", "libx264",
                               "-frames:v", "60"});
}

} // namespace corvane::testing
