// Lossless export speed: the whole export the application runs for a
// passthrough job (route, tags and chapters, the output check) against
// `ffmpeg -map 0 -c copy` of the same cut, on
// - a 60 s 1080p H.264 + AAC file at 8 Mb/s (a key frame every 2 s), whole
//   and its 30 s cut 20.3-50.3 s;
// - a 180 s 1080p file at about 18 Mb/s (about 400 MB), whole and cut to
//   30.3-170 s;
// each as MPEG-4 and as Matroska, written into the same container. ffmpeg
// takes the cut as input options (`-ss S -to E`), which also start at the key
// frame before it. Both run as a program of their own, start-up included:
// ours first inspecting the source as the import does and then exporting,
// then exporting alone from the description the import made (as the
// application exports a file imported earlier); ours also runs inside this
// process, inspection and export, as in the application (no program
// start-up). Reported per case, best of the rounds: wall and CPU time (user
// and system) and ours divided by ffmpeg's, as a program, as a program
// exporting alone ("ex") and in-process ("in"); then, from one more run of
// each under `strace -f -c` (ours inspecting too), the count of read and
// write calls (read, pread64, readv and write, pwrite64, writev).
//
// Usage: remux_vs_ffmpeg_copy [folder] [rounds]
//        remux_vs_ffmpeg_copy --one SOURCE START END OUTPUT
//        remux_vs_ffmpeg_copy --export SOURCE START END OUTPUT WIDTH HEIGHT DURATION RATE
//                             BYTES CODEC AUDIO
// The sources are made once in the folder (default: the temporary folder)
// with the ffmpeg tool and reused by later runs; put it on /dev/shm to keep
// the disk out of the figures. --one runs a single export (END 0: the whole
// file), as the strace counts do; --export the same from a description.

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

VideoExportJob jobFor(const fs::path& source, double start, double end,
                      const VideoDescriptor& descriptor) {
    const ImportedVideoAsset asset{platform::Uuid::random(),   source,     source.parent_path(),
                                   ImportKind::looseFile,      source.filename().string(),
                                   descriptor,                 std::nullopt};
    const VideoTrimRange range =
        end > 0 ? VideoTrimRange{start, end} : VideoTrimRange{0, descriptor.durationSeconds()};
    return VideoExportJob(std::nullopt, asset, source.parent_path(), range,
                          VideoExportSettings(VideoExportMode::passthrough));
}

bool exportDescribed(const fs::path& source, double start, double end, const fs::path& output,
                     const VideoDescriptor& descriptor) {
    try {
        exportVideo(jobFor(source, start, end, descriptor), output, {}, {});
        return true;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "export failed: %s\n", error.what());
        return false;
    }
}

// As the application exports: the source was inspected when it was imported.
bool exportOnce(const fs::path& source, double start, double end, const fs::path& output) {
    try {
        return exportDescribed(source, start, end, output, VideoInspector::inspect(source, {}));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "inspection failed: %s\n", error.what());
        return false;
    }
}

// The words that hand a program the source's description, as the import
// made it, and those that take it back.
std::vector<std::string> describedWords(const VideoDescriptor& descriptor) {
    return {std::to_string(descriptor.pixelSize().width),
            std::to_string(descriptor.pixelSize().height),
            std::to_string(descriptor.durationSeconds()),
            std::to_string(descriptor.nominalFrameRate()),
            std::to_string(descriptor.fileSize()),
            descriptor.codecName(),
            descriptor.hasAudio() ? "1" : "0"};
}

VideoDescriptor describedBy(char** words) {
    return VideoDescriptor(PixelSize(std::atoll(words[0]), std::atoll(words[1])),
                           std::atof(words[2]), std::atof(words[3]), std::atoll(words[4]), words[5],
                           std::string(words[6]) == "1");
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
    if (argc == 13 && std::string(argv[1]) == "--export") {
        return exportDescribed(argv[2], std::atof(argv[3]), std::atof(argv[4]), argv[5],
                               describedBy(argv + 6))
                   ? 0
                   : 1;
    }
    const fs::path folder = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path();
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    const std::vector<fs::path> sources = makeSources(folder);
    const fs::path self = fs::canonical("/proc/self/exe");

    std::printf("%-38s %8s %8s %8s %8s %6s %6s %8s %8s %6s %6s %8s %8s %6s %6s %9s %9s %9s %9s\n",
                "case", "wall", "ff wall", "cpu", "ff cpu", "wall x", "cpu x", "ex wall", "ex cpu",
                "wall x", "cpu x", "in wall", "in cpu", "wall x", "cpu x", "reads", "ff reads",
                "writes", "ff writes");
    // Runs a program that writes `output` and keeps its best figures.
    const auto timeProgram = [](const std::vector<std::string>& words, const fs::path& output,
                                Figures& best) {
        fs::remove(output);
        std::optional<bench::ProgramUse> use;
        const std::optional<double> wall = bench::secondsOf([&] {
            use = bench::runProgram(words);
            return use.has_value();
        });
        if (!wall) {
            fail(words.front() + " failed");
        }
        keepBest(best, *wall, use->cpuSeconds);
        fs::remove(output);
    };
    for (std::size_t at = 0; at < sources.size(); ++at) {
        const fs::path& source = sources[at];
        const bool minute = at < 2;
        const Case cases[] = {{"whole", 0, 0},
                              minute ? Case{"cut 20.3-50.3 s", 20.3, 50.3}
                                     : Case{"cut 30.3-170 s", 30.3, 170.0}};
        const std::string extension = source.extension().string();
        const fs::path ours = folder / ("remux-bench-ours" + extension);
        const fs::path theirs = folder / ("remux-bench-ffmpeg" + extension);
        const std::vector<std::string> described =
            describedWords(VideoInspector::inspect(source, {}));
        for (const Case& item : cases) {
            Figures mine;
            Figures exported;
            Figures inProcess;
            Figures ffmpeg;
            const std::vector<std::string> range{source.string(), std::to_string(item.start),
                                                 std::to_string(item.end), ours.string()};
            std::vector<std::string> ourExport{self.string(), "--one"};
            ourExport.insert(ourExport.end(), range.begin(), range.end());
            std::vector<std::string> describedExport{self.string(), "--export"};
            describedExport.insert(describedExport.end(), range.begin(), range.end());
            describedExport.insert(describedExport.end(), described.begin(), described.end());
            for (int round = 0; round < rounds; ++round) {
                timeProgram(ourExport, ours, mine);
                timeProgram(describedExport, ours, exported);

                const double cpuBefore = bench::processCpuSeconds();
                const std::optional<double> inside =
                    bench::secondsOf([&] { return exportOnce(source, item.start, item.end, ours); });
                if (!inside) {
                    fail("our export failed");
                }
                keepBest(inProcess, *inside, bench::processCpuSeconds() - cpuBefore);
                fs::remove(ours);

                timeProgram(ffmpegCopy(source, item.start, item.end, theirs), theirs, ffmpeg);
            }
            const Calls ourCalls = countCalls(ourExport, folder / "strace-ours.txt");
            fs::remove(ours);
            const Calls theirCalls = countCalls(ffmpegCopy(source, item.start, item.end, theirs),
                                                folder / "strace-ffmpeg.txt");
            fs::remove(theirs);
            const std::string name = source.filename().string() + " " + item.name;
            std::printf("%-38s %8.3f %8.3f %8.3f %8.3f %6.2f %6.2f %8.3f %8.3f %6.2f %6.2f %8.3f "
                        "%8.3f %6.2f %6.2f %9ld %9ld %9ld %9ld\n",
                        name.c_str(), mine.wall, ffmpeg.wall, mine.cpu, ffmpeg.cpu,
                        mine.wall / ffmpeg.wall, mine.cpu / ffmpeg.cpu, exported.wall, exported.cpu,
                        exported.wall / ffmpeg.wall, exported.cpu / ffmpeg.cpu, inProcess.wall,
                        inProcess.cpu, inProcess.wall / ffmpeg.wall, inProcess.cpu / ffmpeg.cpu,
                        ourCalls.reads, theirCalls.reads, ourCalls.writes, theirCalls.writes);
            std::fflush(stdout);
        }
    }
    return 0;
}
