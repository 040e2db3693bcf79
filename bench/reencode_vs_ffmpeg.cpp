// Re-encode speed: the re-encoder (reader -> asset writer -> MP4) on a 60 s
// 1080p30 H.264 + AAC file, to H.264 and to HEVC at the default bitrate,
// against the ffmpeg tool with the same encoder settings (preset, average
// bitrate, VBV, key-frame interval, B-frames, automatic threads, AAC at
// 192 kb/s). Reported per case: wall time, frames per second, peak resident
// memory, and ours divided by ffmpeg's.
//
// Usage: reencode_vs_ffmpeg [folder]
// The source is made once in the folder (default: the temporary folder) with
// the ffmpeg tool and reused by later runs.

#include "CorvaneKit/ffshim/ffshim_media.h"
#include "CorvaneKit/video/AVFoundationVideoExporter.h"
#include "CorvaneKit/video/FFmpegCancellation.h"
#include "CorvaneKit/video/FFmpegMediaError.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace corvane;
using Clock = std::chrono::steady_clock;

constexpr int frames = 1800;

// Runs a program; returns its peak resident memory in KiB, or -1 on failure.
long run(std::vector<std::string> words) {
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    pid_t child = 0;
    if (::posix_spawnp(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        return -1;
    }
    int status = 0;
    rusage usage{};
    if (::wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        return -1;
    }
    return usage.ru_maxrss;
}

fs::path makeSource(const fs::path& folder) {
    const fs::path source = folder / "reencode-bench-1080p-60s.mp4";
    if (fs::exists(source)) {
        return source;
    }
    std::printf("making %s ...\n", source.c_str());
    const fs::path partial = folder / "reencode-bench-1080p-60s.partial.mp4";
    if (run({"ffmpeg",
             "-nostdin",
             "-v",
             "error",
             "-y",
             "-f",
             "lavfi",
             "-i",
             "testsrc2=size=1920x1080:rate=30:duration=60",
             "-f",
             "lavfi",
             "-i",
             "sine=frequency=440:sample_rate=48000:duration=60",
             "-ac",
             "2",
             "-c:v",
             "libx264",
             "-preset",
             "veryfast",
             "-b:v",
             "12M",
             "-g",
             "60",
             "-pix_fmt",
             "yuv420p",
             "-c:a",
             "aac",
             "-b:a",
             "192k",
             partial.string()}) < 0) {
        return {};
    }
    fs::rename(partial, source);
    return source;
}

// One stream of the source through the bridge's decoder.
class BenchReader : public VideoSampleReading {
public:
    BenchReader(const fs::path& path, bool audio) {
        ffshim_media_options options;
        options.decodeAudio = audio;
        options.decodeVideo = !audio;
        std::int32_t error = 0;
        media_.reset(
            ffshim_media_open_with(path.c_str(), options, cancellation_.pointer(), &error));
        if (!media_) {
            throw FFmpegMediaError(ffmpegErrorMessage(error, "Could not open"));
        }
        const ffshim_stream_info info = ffshim_media_info(media_.get());
        descriptor_ = VideoDescriptor(PixelSize(info.width, info.height), info.duration_seconds,
                                      info.frame_rate, 0, "H.264", info.channels > 0);
    }
    const VideoDescriptor& descriptor() const override { return descriptor_; }
    double rotationDegrees() const override { return 0; }
    int bitDepth() const override { return 8; }
    platform::AffineTransform transform(std::int32_t) const override { return {}; }
    void cancel() noexcept override { cancellation_.cancel(); }
    void seek(double seconds, std::stop_token token) override {
        checkBridgeResult(ffshim_media_seek(media_.get(), seconds), "Could not seek", token);
    }
    std::shared_ptr<const platform::SampleBuffer> nextSample(std::stop_token token) override {
        std::int32_t error = 0;
        auto sample = ffshim_media_next_sample(media_.get(), &error);
        checkBridgeResult(error, "Could not decode", token);
        return sample;
    }

private:
    FFmpegCancellation cancellation_;
    ffshim_media_ptr media_;
    VideoDescriptor descriptor_;
};

long peakResidentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return -1;
}

void resetPeakResident() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

struct Figures {
    double seconds = 0;
    long peakKiB = 0;
};

Figures ours(const fs::path& source, const fs::path& output, VideoExportMode mode) {
    BenchReader video(source, false);
    BenchReader audio(source, true);
    ImportedVideoAsset asset{platform::Uuid::random(),
                             source,
                             source.parent_path(),
                             ImportKind::looseFile,
                             source.filename().string(),
                             video.descriptor(),
                             std::nullopt};
    const VideoExportSettings settings(mode, VideoExportResolution::original, std::nullopt,
                                       VideoOutputContainer::mp4, {}, {}, false);
    const VideoExportJob job(std::nullopt, asset, output, VideoTrimRange{0, 60}, settings);
    fs::remove(output);
    resetPeakResident();
    const auto start = Clock::now();
    AVFoundationVideoExporter::encode(job, output, video, &audio, {});
    return {std::chrono::duration<double>(Clock::now() - start).count(), peakResidentKiB()};
}

Figures theirs(const fs::path& source, const fs::path& output, VideoExportMode mode) {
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
                                   "192k"};
    if (hevc) {
        words.insert(words.end(), {"-x265-params", "log-level=error"});
    }
    words.push_back(output.string());
    fs::remove(output);
    const auto start = Clock::now();
    const long peak = run(words);
    return {std::chrono::duration<double>(Clock::now() - start).count(), peak};
}

} // namespace

int main(int argc, char** argv) {
    const fs::path folder = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path();
    const fs::path source = makeSource(folder);
    if (source.empty()) {
        std::fprintf(stderr, "could not make the source\n");
        return 1;
    }
    std::printf("%-6s %10s %8s %10s | %10s %8s %10s | %6s\n", "codec", "ours s", "fps", "peak MiB",
                "ffmpeg s", "fps", "peak MiB", "ratio");
    for (const VideoExportMode mode : {VideoExportMode::h264, VideoExportMode::hevc}) {
        const char* name = mode == VideoExportMode::hevc ? "HEVC" : "H.264";
        const Figures mine = ours(source, folder / "reencode-bench-ours.mp4", mode);
        const Figures peer = theirs(source, folder / "reencode-bench-ffmpeg.mp4", mode);
        std::printf("%-6s %10.2f %8.1f %10.1f | %10.2f %8.1f %10.1f | %6.2f\n", name, mine.seconds,
                    frames / mine.seconds, mine.peakKiB / 1024.0, peer.seconds,
                    frames / peer.seconds, peer.peakKiB / 1024.0, mine.seconds / peer.seconds);
        std::fflush(stdout);
    }
    fs::remove(folder / "reencode-bench-ours.mp4");
    fs::remove(folder / "reencode-bench-ffmpeg.mp4");
    return 0;
}
