// Lossless export speed: the whole export the application runs for a
// passthrough job (route, tags and chapters, the output check) against
// `ffmpeg -map 0 -c copy` of the same cut, on
// - a 60 s 1080p H.264 + AAC file at 8 Mb/s (a key frame every 2 s), whole
//   and its 30 s cut 20.3-50.3 s;
// - a 180 s 1080p file at about 18 Mb/s (about 400 MB), whole and cut to
//   30.3-170 s;
// each as MPEG-4 and as Matroska, written into the same container. ffmpeg
// takes the cut as input options (`-ss S -to E`), which also start at the key
// frame before it. Both run as a program of their own, start-up included;
// ours also runs inside this process, as in the application (no program
// start-up). Reported per case, best of the rounds: wall and CPU time (user
// and system) and ours divided by ffmpeg's, as a program and in-process; then, from one more run of
// each under `strace -f -c`, the count of read and write calls (read, pread64,
// readv and write, pwrite64, writev).
//
// Usage: remux_vs_ffmpeg_copy [folder] [rounds]
//        remux_vs_ffmpeg_copy --one SOURCE START END OUTPUT
// The sources are made once in the folder (default: the temporary folder)
// with the ffmpeg tool and reused by later runs; put it on /dev/shm to keep
// the disk out of the figures. --one runs a single export (END 0: the whole
// file), as the strace counts do.

#include "BenchSupport.h"
#include "CorvaneKit/video/VideoExporter.h"
#include "CorvaneKit/video/VideoInspector.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace corvane;

[[noreturn]] void fail(const std::string& what) {
    std::fprintf(stderr, "%s\n", what.c_str());
    std::exit(1);
}

fs::path made(const fs::path& folder, const std::string& name,
              const std::vector<std::string>& arguments) {
    const fs::path path = bench::cachedFFmpegOutput(folder, name, arguments);
    if (path.empty()) {
        fail("ffmpeg could not make " + name);
    }
    return path;
}

// The MPEG-4 sources, each beside its Matroska twin.
std::vector<fs::path> makeSources(const fs::path& folder) {
    const fs::path minute =
        made(folder, "remux-bench-1080p-60s.mp4",
             {"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30:duration=60", "-f", "lavfi",
              "-i", "sine=frequency=440:sample_rate=48000:duration=60", "-c:v", "libx264",
              "-preset", "veryfast", "-b:v", "8M", "-x264-params",
              "keyint=60:min-keyint=60:scenecut=0", "-c:a", "aac", "-b:a", "192k"});
    const fs::path piece =
        made(folder, "remux-bench-1080p-20s-18M.mp4",
             {"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30:duration=20", "-f", "lavfi",
              "-i", "sine=frequency=440:sample_rate=48000:duration=20", "-c:v", "libx264",
              "-preset", "ultrafast", "-b:v", "18M", "-maxrate", "18M", "-bufsize", "36M",
              "-x264-params", "keyint=60:min-keyint=60:scenecut=0:nal-hrd=cbr", "-c:a", "aac",
              "-b:a", "192k"});
    const fs::path large = made(folder, "remux-bench-1080p-180s.mp4",
                                {"-stream_loop", "8", "-i", piece.string(), "-map", "0", "-c",
                                 "copy", "-t", "180"});
    std::vector<fs::path> sources;
    for (const fs::path& source : {minute, large}) {
        sources.push_back(source);
        const std::string twin = source.stem().string() + ".mkv";
        sources.push_back(made(folder, twin, {"-i", source.string(), "-map", "0", "-c", "copy"}));
    }
    return sources;
}

VideoExportJob jobFor(const fs::path& source, double start, double end) {
    const VideoDescriptor descriptor = VideoInspector::inspect(source, {});
    const ImportedVideoAsset asset{platform::Uuid::random(),   source,     source.parent_path(),
                                   ImportKind::looseFile,      source.filename().string(),
                                   descriptor,                 std::nullopt};
    const VideoTrimRange range =
        end > 0 ? VideoTrimRange{start, end} : VideoTrimRange{0, descriptor.durationSeconds()};
    return VideoExportJob(std::nullopt, asset, source.parent_path(), range,
                          VideoExportSettings(VideoExportMode::passthrough));
}

bool exportOnce(const fs::path& source, double start, double end, const fs::path& output) {
    try {
        exportVideo(jobFor(source, start, end), output, {}, {});
        return true;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "export failed: %s\n", error.what());
        return false;
    }
}

std::vector<std::string> ffmpegCopy(const fs::path& source, double start, double end,
                                    const fs::path& output) {
    std::vector<std::string> words{"ffmpeg", "-nostdin", "-v", "error", "-y"};
    if (end > 0) {
        words.insert(words.end(), {"-ss", std::to_string(start), "-to", std::to_string(end)});
    }
    words.insert(words.end(), {"-i", source.string(), "-map", "0", "-c", "copy", output.string()});
    return words;
}

struct Figures {
    double wall = std::numeric_limits<double>::infinity();
    double cpu = std::numeric_limits<double>::infinity();
};

void keepBest(Figures& best, double wall, double cpu) {
    best.wall = std::min(best.wall, wall);
    best.cpu = std::min(best.cpu, cpu);
}

// Read and write calls of a program run under strace -f -c.
struct Calls {
    long reads = 0;
    long writes = 0;
};

Calls countCalls(std::vector<std::string> words, const fs::path& report) {
    std::vector<std::string> traced{"strace",
                                    "-f",
                                    "-c",
                                    "-e",
                                    "trace=read,pread64,readv,write,pwrite64,writev",
                                    "-o",
                                    report.string()};
    traced.insert(traced.end(), words.begin(), words.end());
    if (!bench::runProgram(traced)) {
        fail("strace could not run " + words.front());
    }
    Calls calls;
    std::ifstream lines(report);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::vector<std::string> columns;
        for (std::string word; fields >> word;) {
            columns.push_back(word);
        }
        if (columns.size() < 5 || columns.front().find_first_not_of("0123456789.") != std::string::npos) {
            continue;
        }
        const long count = std::atol(columns[3].c_str());
        const std::string& name = columns.back();
        if (name == "read" || name == "pread64" || name == "readv") {
            calls.reads += count;
        } else if (name == "write" || name == "pwrite64" || name == "writev") {
            calls.writes += count;
        }
    }
    fs::remove(report);
    return calls;
}

struct Case {
    const char* name;
    double start;
    double end; // 0: the whole file
};

} // namespace

int main(int argc, char** argv) {
    if (argc == 6 && std::string(argv[1]) == "--one") {
        return exportOnce(argv[2], std::atof(argv[3]), std::atof(argv[4]), argv[5]) ? 0 : 1;
    }
    const fs::path folder = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path();
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const std::vector<fs::path> sources = makeSources(folder);
    const fs::path self = fs::canonical("/proc/self/exe");

    std::printf("%-38s %8s %8s %8s %8s %6s %6s %8s %8s %6s %6s %9s %9s %9s %9s\n", "case",
                "wall", "ff wall", "cpu", "ff cpu", "wall x", "cpu x", "in wall", "in cpu",
                "wall x", "cpu x", "reads", "ff reads", "writes", "ff writes");
    for (std::size_t at = 0; at < sources.size(); ++at) {
        const fs::path& source = sources[at];
        const bool minute = at < 2;
        const Case cases[] = {{"whole", 0, 0},
                              minute ? Case{"cut 20.3-50.3 s", 20.3, 50.3}
                                     : Case{"cut 30.3-170 s", 30.3, 170.0}};
        const std::string extension = source.extension().string();
        const fs::path ours = folder / ("remux-bench-ours" + extension);
        const fs::path theirs = folder / ("remux-bench-ffmpeg" + extension);
        for (const Case& item : cases) {
            Figures mine;
            Figures inProcess;
            Figures ffmpeg;
            const std::vector<std::string> ourExport{self.string(), "--one", source.string(),
                                                     std::to_string(item.start),
                                                     std::to_string(item.end), ours.string()};
            for (int round = 0; round < rounds; ++round) {
                fs::remove(ours);
                std::optional<bench::ProgramUse> ourUse;
                const std::optional<double> wall = bench::secondsOf([&] {
                    ourUse = bench::runProgram(ourExport);
                    return ourUse.has_value();
                });
                if (!wall) {
                    fail("our export failed");
                }
                keepBest(mine, *wall, ourUse->cpuSeconds);
                fs::remove(ours);

                const double cpuBefore = bench::processCpuSeconds();
                const std::optional<double> inside =
                    bench::secondsOf([&] { return exportOnce(source, item.start, item.end, ours); });
                if (!inside) {
                    fail("our export failed");
                }
                keepBest(inProcess, *inside, bench::processCpuSeconds() - cpuBefore);
                fs::remove(ours);

                fs::remove(theirs);
                std::optional<bench::ProgramUse> use;
                const std::optional<double> theirWall = bench::secondsOf([&] {
                    use = bench::runProgram(ffmpegCopy(source, item.start, item.end, theirs));
                    return use.has_value();
                });
                if (!theirWall) {
                    fail("ffmpeg failed");
                }
                keepBest(ffmpeg, *theirWall, use->cpuSeconds);
                fs::remove(theirs);
            }
            const Calls ourCalls = countCalls(ourExport, folder / "strace-ours.txt");
            fs::remove(ours);
            const Calls theirCalls = countCalls(ffmpegCopy(source, item.start, item.end, theirs),
                                                folder / "strace-ffmpeg.txt");
            fs::remove(theirs);
            const std::string name = source.filename().string() + " " + item.name;
            std::printf("%-38s %8.3f %8.3f %8.3f %8.3f %6.2f %6.2f %8.3f %8.3f %6.2f %6.2f %9ld "
                        "%9ld %9ld %9ld\n",
                        name.c_str(), mine.wall, ffmpeg.wall, mine.cpu, ffmpeg.cpu,
                        mine.wall / ffmpeg.wall, mine.cpu / ffmpeg.cpu, inProcess.wall,
                        inProcess.cpu, inProcess.wall / ffmpeg.wall, inProcess.cpu / ffmpeg.cpu,
                        ourCalls.reads, theirCalls.reads, ourCalls.writes, theirCalls.writes);
            std::fflush(stdout);
        }
    }
    return 0;
}
