#pragma once

// Small media files for the decoding tests, made by the ffmpeg command-line
// tool the first time a test asks for one and kept in the fixture cache (see
// MediaFixtures.h). Every file is at most 320 pixels wide and 4 seconds long.

#include "CorvaneKit/ffshim/ffshim_media.h"
#include "MediaFixtures.h"
#include "tests/support/TempDir.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iterator>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace corvane::testing {

// How each fixture is made: the ffmpeg arguments after the inputs' "-y".
struct DecodeFixture {
    const char* name;
    std::vector<std::string> arguments;
};

inline const std::vector<std::string>& stereoTone() {
    static const std::vector<std::string> input{"-f", "lavfi", "-i",
                                                "sine=frequency=440:sample_rate=48000:duration=2"};
    return input;
}

inline std::vector<std::string> joined(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const auto& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

// 2 s of moving test picture at 25 frames per second, 160x120.
inline std::vector<std::string> testPicture(const std::string& extra = {}) {
    return {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=2" + extra};
}

inline const std::vector<DecodeFixture>& decodeFixtures() {
    static const std::vector<DecodeFixture> fixtures{
        // H.264 with B-frames, a key frame every 10 frames, BT.709 tags and stereo AAC.
        {"h264.mp4", joined({testPicture(),
                             stereoTone(),
                             {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-x264-params",
                              "keyint=10:min-keyint=10:scenecut=0:bframes=2", "-color_primaries",
                              "bt709", "-color_trc", "bt709", "-colorspace", "bt709", "-c:a", "aac",
                              "-ac", "2", "-shortest"}})},
        // The same in Matroska, whose millisecond timestamps make the audio jitter.
        {"h264.mkv", joined({testPicture(),
                             stereoTone(),
                             {"-c:v", "libx264", "-pix_fmt", "yuv420p", "-x264-params",
                              "keyint=10:min-keyint=10:scenecut=0:bframes=2", "-c:a", "aac", "-ac",
                              "2", "-shortest"}})},
        // HEVC with open GOPs: CRA pictures every 10 frames, leading pictures after them.
        {"hevc.mkv",
         joined({testPicture(),
                 {"-c:v", "libx265", "-x265-params",
                  "log-level=none:keyint=10:min-keyint=10:scenecut=0:open-gop=1:bframes=3"}})},
        // Flat white, full range, 8 bits, BT.601 tags.
        {"white-full.mkv",
         {"-f", "lavfi", "-i", "color=c=white:size=64x48:rate=10:duration=1", "-c:v", "libx264",
          "-vf", "scale=out_range=full,format=yuvj420p", "-color_range", "pc", "-color_primaries",
          "smpte170m", "-color_trc", "smpte170m", "-colorspace", "smpte170m"}},
        // Flat white, 10-bit HEVC with HLG and BT.2020 tags.
        {"white-hlg10.mkv",
         {"-f", "lavfi", "-i", "color=c=white:size=64x48:rate=10:duration=1", "-c:v", "libx265",
          "-pix_fmt", "yuv420p10le", "-x265-params", "log-level=none", "-color_primaries", "bt2020",
          "-color_trc", "arib-std-b67", "-colorspace", "bt2020nc"}},
        // Odd picture size (lossless FFV1 keeps it), PQ and P3 tags in 10 bits.
        {"odd-pq.mkv",
         {"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=10:duration=1", "-vf",
          "scale=63:47,format=yuv420p10le", "-c:v", "ffv1", "-color_primaries", "smpte432",
          "-color_trc", "smpte2084", "-colorspace", "bt2020nc"}},
        // Source of rotated.mp4, which is shown turned a quarter turn clockwise.
        {"rotated-source.mp4", joined({testPicture(), {"-c:v", "libx264", "-t", "1"}})},
        // Starts 1.4 s into its own timeline.
        {"late-start.mkv", joined({testPicture(),
                                   {"-c:v", "libx264", "-x264-params", "keyint=10:scenecut=0",
                                    "-output_ts_offset", "1.4"}})},
        // 5.1 and 7.1 AAC beside a small picture.
        {"surround51.mp4",
         {"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=10:duration=1", "-f", "lavfi", "-i",
          "sine=frequency=440:sample_rate=48000:duration=1", "-filter_complex",
          "[1:a]pan=5.1|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0[a]", "-map", "0:v", "-map", "[a]",
          "-c:v", "libx264", "-c:a", "aac"}},
        {"surround71.mp4",
         {"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=10:duration=1", "-f", "lavfi", "-i",
          "sine=frequency=440:sample_rate=48000:duration=1", "-filter_complex",
          "[1:a]pan=7.1|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0|c6=c0|c7=c0[a]", "-map", "0:v", "-map",
          "[a]", "-c:v", "libx264", "-c:a", "aac"}},
        // The cover picture the next two files carry.
        {"cover.png", {"-f", "lavfi", "-i", "color=c=red:size=64x48", "-frames:v", "1"}},
    };
    return fixtures;
}

// The path of a fixture, made on first use.
inline std::filesystem::path decodeFixture(const std::string& name) {
    static std::recursive_mutex lock;
    static std::map<std::string, std::filesystem::path> made;
    std::lock_guard guard(lock);
    if (auto found = made.find(name); found != made.end()) {
        return found->second;
    }
    std::vector<std::string> arguments;
    for (const DecodeFixture& fixture : decodeFixtures()) {
        if (name == fixture.name) {
            arguments = fixture.arguments;
        }
    }
    if (name == "rotated.mp4") {
        arguments = {"-i",
                     decodeFixture("rotated-source.mp4").string(),
                     "-c",
                     "copy",
                     "-metadata:s:v:0",
                     "rotate=270"};
    } else if (name == "extras.mkv" || name == "cover-audio.mkv") {
        // Matroska with an SRT subtitle track and cover art; the second file has
        // no video at all besides the cover.
        const std::filesystem::path subtitles =
            cachedText("cues.srt", "1\n00:00:00,500 --> 00:00:01,500\nHello\n");
        const bool withVideo = name == "extras.mkv";
        if (withVideo) {
            arguments = testPicture();
        }
        arguments.insert(arguments.end(), stereoTone().begin(), stereoTone().end());
        arguments.insert(arguments.end(), {"-i", subtitles.string()});
        const std::string audioInput = withVideo ? "1:a" : "0:a";
        const std::string subtitleInput = withVideo ? "2:s" : "1:s";
        if (withVideo) {
            arguments.insert(arguments.end(), {"-map", "0:v", "-c:v", "libx264"});
        }
        arguments.insert(arguments.end(),
                         {"-map", audioInput, "-map", subtitleInput, "-c:a", "flac", "-ac", "2",
                          "-c:s", "srt", "-attach", decodeFixture("cover.png").string(),
                          "-metadata:s:t", "mimetype=image/png", "-metadata:s:t",
                          "filename=cover.png"});
    } else if (name == "audio-only.mkv") {
        arguments = joined({stereoTone(), {"-c:a", "flac"}});
    }
    if (arguments.empty()) {
        throw std::runtime_error("no such fixture: " + name);
    }
    const std::filesystem::path path = cachedFFmpegOutput(name, arguments);
    made.emplace(name, path);
    return path;
}

inline std::vector<char> readBytes(const std::filesystem::path& path) {
    const std::string bytes = corvane::testsupport::readFile(path);
    return {bytes.begin(), bytes.end()};
}

inline void writeBytes(const std::filesystem::path& path, const std::vector<char>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

using SamplePtr = std::shared_ptr<const platform::SampleBuffer>;

struct DecodedMedia {
    std::vector<SamplePtr> video;
    std::vector<SamplePtr> audio;
    // 0 when the media ended, else the failure that stopped the decoding.
    int error = 0;
};

// Every sample until the end or the first failure (at most limit samples).
inline DecodedMedia decodeAll(ffshim_media* media, int limit = 5000) {
    DecodedMedia decoded;
    for (int count = 0; count < limit; ++count) {
        std::int32_t error = 0;
        SamplePtr sample = ffshim_media_next_sample(media, &error);
        if (!sample) {
            decoded.error = error;
            return decoded;
        }
        const bool isVideo = sample->formatDescription &&
                             sample->formatDescription->mediaType == platform::MediaType::video;
        (isVideo ? decoded.video : decoded.audio).push_back(std::move(sample));
    }
    ADD_FAILURE() << "decoding did not end";
    return decoded;
}

inline std::vector<double> presentationSeconds(const std::vector<SamplePtr>& samples) {
    std::vector<double> times;
    for (const SamplePtr& sample : samples) {
        times.push_back(sample->presentationTime().seconds());
    }
    return times;
}

struct OpenedMedia {
    ffshim_media_ptr media;
    std::int32_t error = 0;
};

inline OpenedMedia openMedia(const std::filesystem::path& path, bool decode = true,
                             bool decodeAudio = true, bool decodeVideo = true,
                             ffshim_cancel_flag* flag = nullptr) {
    OpenedMedia opened;
    opened.media.reset(
        ffshim_media_open(path.c_str(), decode, decodeAudio, decodeVideo, flag, &opened.error));
    return opened;
}

} // namespace corvane::testing
