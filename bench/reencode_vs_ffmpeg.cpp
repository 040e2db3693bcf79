// Re-encode speed: the re-encoder as an export runs it (the media engine's
// readers -> asset writer -> MP4) on a 60 s 1080p30 H.264 + AAC file, to H.264
// and to HEVC at the default bitrate, against the ffmpeg tool with the same
// encoder settings (preset, average bitrate, VBV, key-frame interval,
// B-frames, pixel format, automatic threads, AAC at 192 kb/s, 48 kHz stereo).
// The two alternate over the rounds so that both see the same machine load.
// Reported per case: the median wall time, frames per second, the median CPU
// time (user and system, which a loaded machine disturbs less than the wall
// time), the largest peak resident memory, and ours divided by ffmpeg's
// wall time.
//
// Usage: reencode_vs_ffmpeg [folder] [rounds] [h264|hevc]
// The source is made once in the folder (default: the temporary folder) with
// the ffmpeg tool and reused by later runs.

#include "BenchSupport.h"
#include "CorvaneKit/video/AVFoundationSampleReader.h"
#include "CorvaneKit/video/AVFoundationVideoExporter.h"
#include "CorvaneKit/video/VideoInspector.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace corvane;

constexpr int frames = 1800;

fs::path makeSource(const fs::path& folder) {
    return bench::cachedFFmpegOutput(
        folder, "reencode-bench-1080p-60s.mp4",
        {"-f",      "lavfi",    "-i",       "testsrc2=size=1920x1080:rate=30:duration=60",
         "-f",      "lavfi",    "-i",       "sine=frequency=440:sample_rate=48000:duration=60",
         "-ac",     "2",        "-c:v",     "libx264",
         "-preset", "veryfast", "-b:v",     "12M",
         "-g",      "60",       "-pix_fmt", "yuv420p",
         "-c:a",    "aac",      "-b:a",     "192k"});
}

struct Figures {
    std::vector<double> seconds;
    std::vector<double> cpuSeconds;
    long peakKiB = 0;

    void add(double run, double cpu, long peak) {
        seconds.push_back(run);
        cpuSeconds.push_back(cpu);
        peakKiB = std::max(peakKiB, peak);
    }
};

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::exit(1);
}

void ours(const fs::path& source, const fs::path& output, VideoExportMode mode, Figures& figures) {
    const VideoDescriptor descriptor = VideoInspector::inspect(source, {});
    const auto video =
        AVFoundationSampleReader::open(source, platform::MediaType::video, descriptor, {});
    const auto audio =
        AVFoundationSampleReader::open(source, platform::MediaType::audio, descriptor, {});
    if (!video || !audio) {
        fail("the source lacks a track");
    }
    ImportedVideoAsset asset{
        platform::Uuid::random(),   source,     source.parent_path(), ImportKind::looseFile,
        source.filename().string(), descriptor, std::nullopt};
    const VideoExportSettings settings(mode, VideoExportResolution::original, std::nullopt,
                                       VideoOutputContainer::mp4, {}, {}, false);
    const VideoExportJob job(std::nullopt, asset, output, VideoTrimRange{0, 60}, settings);
    fs::remove(output);
    bench::resetPeakResident();
    const double cpuBefore = bench::processCpuSeconds();
    const auto seconds = bench::secondsOf([&] {
        try {
            AVFoundationVideoExporter::encode(job, output, *video, audio.get(), {});
            return true;
        } catch (const std::exception& error) {
            std::fprintf(stderr, "ours failed: %s\n", error.what());
            return false;
        }
    });
    if (!seconds) {
        fail("the re-encode failed");
    }
    figures.add(*seconds, bench::processCpuSeconds() - cpuBefore, bench::peakResidentKiB());
}

// The ffmpeg tool with the encoder settings the asset writer uses for an
// unsegmented export (see VideoTrackEncoder).
void theirs(const fs::path& source, const fs::path& output, VideoExportMode mode,
            Figures& figures) {
    const bool hevc = mode == VideoExportMode::hevc;
    const std::int64_t bitrate = hevc ? 6'220'800 : 9'953'280;
    std::vector<std::string> words{"ffmpeg",
                                   "-nostdin",
                                   "-v",
                                   "error",
                                   "-y",
                                   "-i",
                                   source.string(),
                                   "-c:v",
                                   hevc ? "libx265" : "libx264",
                                   "-preset",
                                   hevc ? "fast" : "faster",
                                   "-b:v",
                                   std::to_string(bitrate),
                                   "-maxrate",
                                   std::to_string(bitrate + bitrate / 2),
                                   "-bufsize",
                                   std::to_string(bitrate * 2),
                                   "-g",
                                   "60",
                                   "-bf",
                                   hevc ? "4" : "3",
                                   "-pix_fmt",
                                   hevc ? "yuv420p" : "nv12",
                                   "-c:a",
                                   "aac",
                                   "-b:a",
                                   "192k",
                                   "-ar",
                                   "48000",
                                   "-ac",
                                   "2"};
    if (hevc) {
        words.insert(words.end(), {"-x265-params", "log-level=error"});
    }
    words.push_back(output.string());
    fs::remove(output);
    std::optional<bench::ProgramUse> use;
    const auto seconds = bench::secondsOf([&] {
        use = bench::runProgram(words);
        return use.has_value();
    });
    if (!seconds || !use) {
        fail("ffmpeg failed");
    }
    figures.add(*seconds, use->cpuSeconds, use->peakKiB);
}

} // namespace

int main(int argc, char** argv) {
    const fs::path folder = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path();
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const std::string only = argc > 3 ? argv[3] : "";
    const fs::path source = makeSource(folder);
    if (source.empty()) {
        fail("could not make the source");
    }
    const fs::path mine = folder / "reencode-bench-ours.mp4";
    const fs::path peer = folder / "reencode-bench-ffmpeg.mp4";
    std::printf("%-6s %8s %7s %7s %9s | %8s %7s %7s %9s | %6s\n", "codec", "ours s", "fps", "cpu s",
                "peak MiB", "ffmpeg s", "fps", "cpu s", "peak MiB", "ratio");
    for (const VideoExportMode mode : {VideoExportMode::h264, VideoExportMode::hevc}) {
        const char* name = mode == VideoExportMode::hevc ? "hevc" : "h264";
        if (!only.empty() && only != name) {
            continue;
        }
        Figures a;
        Figures b;
        for (int round = 0; round < rounds; ++round) {
            ours(source, mine, mode, a);
            theirs(source, peer, mode, b);
        }
        const double x = bench::median(a.seconds);
        const double y = bench::median(b.seconds);
        std::printf("%-6s %8.2f %7.1f %7.1f %9.1f | %8.2f %7.1f %7.1f %9.1f | %6.2f\n", name, x,
                    frames / x, bench::median(a.cpuSeconds), a.peakKiB / 1024.0, y, frames / y,
                    bench::median(b.cpuSeconds), b.peakKiB / 1024.0, x / y);
        std::fflush(stdout);
    }
    fs::remove(mine);
    fs::remove(peer);
    return 0;
}
