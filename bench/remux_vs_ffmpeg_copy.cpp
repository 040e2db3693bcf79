// Stream-copy speed: the bridge's lossless remux of a 60 s 1080p H.264 + AAC
// MPEG-4 file (a key frame every 2 s), whole and trimmed to 20.3-40 s and
// to 50.3-58 s (the copy reads the file from its start),
// against `ffmpeg -c copy` doing the same (the trim as input options
// `-ss 20.3 -to 40`, which also starts at the key frame before the cut).
// Both write MPEG-4 into the same folder. Reported per case: the median wall
// time over the rounds, and ours divided by ffmpeg's.
//
// Usage: remux_vs_ffmpeg_copy [folder] [rounds]
// The source is made once in the folder (default: the temporary folder) with
// the ffmpeg tool and reused by later runs.

#include "BenchSupport.h"
#include "CorvaneKit/ffshim/ffshim_remux.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

fs::path makeSource(const fs::path& folder) {
    const fs::path source = bench::cachedFFmpegOutput(
        folder, "remux-bench-1080p-60s.mp4",
        {"-f",   "lavfi",   "-i",           "testsrc2=size=1920x1080:rate=30:duration=60",
         "-f",   "lavfi",   "-i",           "sine=frequency=440:sample_rate=48000:duration=60",
         "-c:v", "libx264", "-preset",      "veryfast",
         "-b:v", "8M",      "-x264-params", "keyint=60:min-keyint=60:scenecut=0",
         "-c:a", "aac",     "-b:a",         "192k"});
    if (source.empty()) {
        std::fprintf(stderr, "ffmpeg could not make the source\n");
        std::exit(1);
    }
    return source;
}

double secondsOf(const std::function<bool()>& work, const fs::path& output) {
    fs::remove(output);
    const std::optional<double> seconds = bench::secondsOf(work);
    if (!seconds) {
        std::fprintf(stderr, "a run failed writing %s\n", output.c_str());
        std::exit(1);
    }
    fs::remove(output);
    return *seconds;
}

struct Case {
    const char* name;
    bool wholeFile;
    double start;
    double end;
};

} // namespace

int main(int argc, char** argv) {
    const fs::path folder = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path();
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    const fs::path source = makeSource(folder);
    const fs::path ours = folder / "remux-bench-ours.mp4";
    const fs::path theirs = folder / "remux-bench-ffmpeg.mp4";

    const Case cases[] = {{"whole file", true, 0, 0},
                          {"trim 20.3-40 s", false, 20.3, 40.0},
                          {"trim 50.3-58 s", false, 50.3, 58.0}};
    std::printf("%-16s %12s %12s %8s\n", "case", "ours (s)", "ffmpeg (s)", "ratio");
    for (const Case& item : cases) {
        std::vector<double> oursTimes;
        std::vector<double> theirTimes;
        for (int round = 0; round < rounds; ++round) {
            oursTimes.push_back(secondsOf(
                [&] {
                    return ffshim_remux_trim(source.c_str(), ours.c_str(), "mp4", item.wholeFile,
                                             true, nullptr, nullptr, nullptr, item.start,
                                             item.end) == 0;
                },
                ours));
            std::vector<std::string> words{"ffmpeg", "-nostdin", "-v", "error", "-y"};
            if (!item.wholeFile) {
                words.insert(words.end(),
                             {"-ss", std::to_string(item.start), "-to", std::to_string(item.end)});
            }
            words.insert(words.end(),
                         {"-i", source.string(), "-map", "0", "-c", "copy", theirs.string()});
            theirTimes.push_back(
                secondsOf([&] { return bench::runProgram(words).has_value(); }, theirs));
        }
        const double a = bench::median(oursTimes);
        const double b = bench::median(theirTimes);
        std::printf("%-16s %12.3f %12.3f %8.2f\n", item.name, a, b, a / b);
    }
    return 0;
}
