// The video export tool: runs the video engine as the application does
// (inspection, planning with a reserved set, one export after another into a
// hidden file, then the commit under a free name) and prints one line per
// job, the counts, and time and memory figures.
//
// video_export [--mode passthrough|h264|hevc] [--container original|mp4|mov|mkv]
//              [--resolution original|2160p|1080p|720p] [--bitrate BPS]
//              [--trim START:END] [--no-subtitles] [--exclude-tag SCOPE:KEY]...
//              [--exclude-track LABEL]... [--dest DIR] [--name NAME] FILE...
// SCOPE is a listing's scope label ("File", "audio 1", "Chapter 2"). Files
// go beside their source unless --dest names a folder; nothing is ever
// replaced. Ctrl-C cancels cleanly: the running export stops, its hidden file
// is removed, and the jobs not yet run are reported cancelled.

#include "CommandLineTool.h"
#include "CorvaneKit/core/OutputNaming.h"
#include "CorvaneKit/platform/foundation/Cancellation.h"
#include "CorvaneKit/platform/foundation/FilePath.h"
#include "CorvaneKit/platform/foundation/Text.h"
#include "CorvaneKit/platform/foundation/Uuid.h"
#include "CorvaneKit/video/VideoBackend.h"
#include "CorvaneKit/video/VideoExporter.h"
#include "CorvaneKit/video/VideoInspector.h"
#include "CorvaneKit/video/VideoMetadata.h"
#include "CorvaneKit/video/VideoOutputPlanner.h"

#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <optional>
#include <pthread.h>
#include <signal.h>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <vector>

namespace {

using namespace corvane;
namespace fs = std::filesystem;

// The parsed command line, shared by every file of the batch. The optional fields stay empty
// unless their option is given.
struct Options {
    VideoExportMode mode = VideoExportMode::passthrough;
    VideoExportResolution resolution = VideoExportResolution::original;
    std::optional<std::int64_t> bitrate;
    std::optional<VideoOutputContainer> container;
    // Start and end in seconds, applied alike to every file. Without it, each file is exported
    // whole.
    std::optional<std::pair<double, double>> trim;
    bool subtitles = true;
    // Identities built by tagIdentity, not the text as typed.
    std::set<std::string> excludedTags;
    std::set<std::string> excludedTracks;
    std::optional<fs::path> dest;
    std::optional<std::string> name;
    std::vector<fs::path> files;
};

// Exits with 2, which sets bad arguments apart from the 1 that main returns for failed or
// cancelled exports.
[[noreturn]] void usage(const std::string& problem) {
    std::cerr << "video_export: " << problem << "\n"
              << "usage: video_export [--mode passthrough|h264|hevc]\n"
                 "       [--container original|mp4|mov|mkv] [--resolution "
                 "original|2160p|1080p|720p]\n"
                 "       [--bitrate BPS] [--trim START:END] [--no-subtitles]\n"
                 "       [--exclude-tag SCOPE:KEY]... [--exclude-track LABEL]...\n"
                 "       [--dest DIR] [--name NAME] FILE...\n";
    std::exit(2);
}

// Parses with bench::parseNumber. Any text it rejects ends the program through usage, so callers
// always get a value.
template <typename Number> Number number(std::string_view text, const std::string& what) {
    const std::optional<Number> value = bench::parseNumber<Number>(text);
    if (!value) {
        usage("bad " + what + ": " + std::string(text));
    }
    return *value;
}

VideoExportMode mode(const std::string& text) {
    const auto parsed = videoExportModeFromStoredText(text);
    if (!parsed) {
        usage("bad mode: " + text);
    }
    return *parsed;
}

// Maps each label to its resolution. Any other text reaches usage, which never returns, so no
// value is needed after it.
VideoExportResolution resolution(const std::string& text) {
    if (text == "original") {
        return VideoExportResolution::original;
    }
    if (text == "2160p") {
        return VideoExportResolution::uhd4K;
    }
    if (text == "1080p") {
        return VideoExportResolution::hd1080;
    }
    if (text == "720p") {
        return VideoExportResolution::hd720;
    }
    usage("bad resolution: " + text);
}

VideoOutputContainer container(const std::string& text) {
    const auto parsed = videoOutputContainerFromStoredText(text);
    if (!parsed) {
        usage("bad container: " + text);
    }
    return *parsed;
}

// Splits at the first colon. For example, "10:25.5" gives {10, 25.5}. No order between start and
// end is checked here.
std::pair<double, double> trim(const std::string& text) {
    const auto colon = text.find(':');
    if (colon == std::string::npos) {
        usage("bad trim: " + text);
    }
    const std::string_view all(text);
    return {number<double>(all.substr(0, colon), "trim start"),
            number<double>(all.substr(colon + 1), "trim end")};
}

// "SCOPE:KEY" as the identity the settings store: scopes hold no colon.
std::string tagIdentity(const std::string& text) {
    // Splits at the first colon, so a key may itself hold colons. The scope is kept as typed and
    // the key is lowercased, joined by a newline. For example, "audio 1:Title" becomes "audio
    // 1\ntitle". A colon at either end, or no colon at all, is refused.
    const auto colon = text.find(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) {
        usage("bad tag: " + text);
    }
    return text.substr(0, colon) + "\n" + platform::asciiLowercased(text.substr(colon + 1));
}

// Walks the arguments once. The value lambda advances i past the argument it consumes, so an
// option's value is never taken as a file. Files keep their command-line order, which fixes their
// numbering in nameFor.
Options parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                usage(arg + " needs a value");
            }
            return argv[++i];
        };
        if (arg == "--mode") {
            options.mode = mode(value());
        } else if (arg == "--container") {
            options.container = container(value());
        } else if (arg == "--resolution") {
            options.resolution = resolution(value());
        } else if (arg == "--bitrate") {
            options.bitrate = number<std::int64_t>(value(), "bitrate");
        } else if (arg == "--trim") {
            options.trim = trim(value());
        } else if (arg == "--no-subtitles") {
            options.subtitles = false;
        } else if (arg == "--exclude-tag") {
            options.excludedTags.insert(tagIdentity(value()));
        } else if (arg == "--exclude-track") {
            options.excludedTracks.insert(value());
        } else if (arg == "--dest") {
            options.dest = platform::standardizedPath(value());
        } else if (arg == "--name") {
            options.name = value();
        } else if (arg.starts_with("--")) {
            usage("unknown option " + arg);
        } else {
            options.files.push_back(platform::standardizedPath(arg));
        }
    }
    if (options.files.empty()) {
        usage("no FILE given");
    }
    return options;
}

// Every file is exported with the same settings.
VideoExportSettings settingsOf(const Options& options) {
    return VideoExportSettings(options.mode, options.resolution, options.bitrate, options.container,
                               options.excludedTags, options.excludedTracks, options.subtitles);
}

// CLOCK_BOOTTIME keeps counting through suspend, so a batch paused by sleep shows the full elapsed
// time.
double bootSeconds() {
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The custom name of the index-th of count files: unchanged for one file,
// followed by a hyphen and the position from 1 for several.
std::optional<std::string> nameFor(const Options& options, std::size_t index) {
    // With --name clip and three files, the names are clip-1, clip-2 and clip-3. One file keeps
    // clip, and no --name leaves naming to the planner.
    if (!options.name || options.files.size() == 1) {
        return options.name;
    }
    return *options.name + "-" + std::to_string(index + 1);
}

enum class Outcome { completed, failed, cancelled };

// Inspects, plans, exports into the hidden file and commits one file.
Outcome exportOne(const Options& options, std::size_t index, OutputPlanner::ReservedPaths& reserved,
                  const std::stop_token& token) {
    const fs::path& source = options.files[index];
    // Stays empty until planning succeeds, so the cancellation handler deletes only a hidden file
    // that was actually named.
    fs::path temporary;
    try {
        const VideoDescriptor descriptor = VideoInspector::inspect(source, token);
        const ImportedVideoAsset asset{platform::Uuid::random(),
                                       source,
                                       source.parent_path(),
                                       ImportKind::looseFile,
                                       platform::lastPathComponent(source),
                                       descriptor,
                                       std::nullopt};
        // Without --trim, the range is the whole duration found by the inspection.
        const auto [start, end] =
            options.trim.value_or(std::pair{0.0, descriptor.durationSeconds()});
        // With --dest, the folder reaches the planner as its own argument, next to the
        // custom-directory rule.
        const OutputRule rule =
            options.dest ? OutputRule::customDirectory({}) : OutputRule::sourceDirectory();
        const VideoExportJob job =
            OutputPlanner::planVideo(asset, settingsOf(options), rule, options.dest, reserved,
                                     nameFor(options, index), start, end);
        // The destination is reserved in the same standardized form as the set's other entries, so
        // later jobs in this batch are never planned onto it.
        reserved.insert(platform::standardizedPath(job.destinationURL()).string());
        temporary = OutputPlanner::temporaryURL(job);
        // The printed time covers the export and the commit, but not inspection or planning.
        const double began = bootSeconds();
        const VideoExportResult result = exportVideo(job, temporary, {}, token);
        // The printed output path is the one commitVideo returns.
        const fs::path output = OutputPlanner::commitVideo(temporary, job);
        std::printf(
            "completed %s -> %s %s %.3f %lld\n", source.c_str(), output.c_str(),
            VideoBackend::displayName(source, options.mode, job.settings().outputContainer).c_str(),
            bootSeconds() - began, static_cast<long long>(result.fileSize));
        std::fflush(stdout);
        return Outcome::completed;
    } catch (const platform::CancellationError&) {
        if (!temporary.empty()) {
            removeItemIgnoringErrors(temporary);
        }
        std::printf("cancelled %s\n", source.c_str());
    } catch (const std::exception& error) {
        std::printf("failed %s: %s\n", source.c_str(), error.what());
    }
    std::fflush(stdout);
    // A failure thrown after Ctrl-C counts as cancelled, not failed, so it is left out of the
    // failed count.
    return token.stop_requested() ? Outcome::cancelled : Outcome::failed;
}

} // namespace

int main(int argc, char** argv) {
    const Options options = parse(argc, argv);

    // Ctrl-C stops the running export and then the batch.
    std::stop_source cancel = bench::cancelOnInterrupt();

    // Shared by every job so that names chosen earlier in the batch stay taken.
    OutputPlanner::ReservedPaths reserved;
    long long completed = 0;
    long long failed = 0;
    const double start = bootSeconds();
    for (std::size_t index = 0; index < options.files.size(); ++index) {
        // After a stop, each remaining file is only reported as cancelled and is never inspected.
        if (cancel.stop_requested()) {
            std::printf("cancelled %s\n", options.files[index].c_str());
            continue;
        }
        switch (exportOne(options, index, reserved, cancel.get_token())) {
        case Outcome::completed:
            ++completed;
            break;
        case Outcome::failed:
            ++failed;
            break;
        case Outcome::cancelled:
            break;
        }
    }
    // Covers the whole batch, cancelled and failed files included.
    const double wall = bootSeconds() - start;
    std::printf("%lld completed, %lld failed\n", completed, failed);
    std::printf("wall %.3f s, peak RSS %.0f MB\n", wall, bench::peakRSSMegabytes());
    // Returns 1 when any file failed or the batch was interrupted, and 0 only when every file
    // completed.
    return failed > 0 || cancel.stop_requested() ? 1 : 0;
}
