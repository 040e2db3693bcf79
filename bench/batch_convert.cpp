// The batch tool: runs the image engine as the application does (discovery,
// inspection, planning with a reserved set, then the batch converter) and
// prints one line per input left out at import and per result, the counts
// (which add up to the inputs), and time and memory figures.
//
// batch_convert [--format ID] [--quality Q] [--resize RULE] [--upscale]
//               [--metadata strip|preserve] [--color preserve|srgb|tonemap]
//               [--dest DIR] [--name NAME] PATH...
// RULE: original, percentage=P, maxWidth=N, maxHeight=N, maxLongEdge=N,
//       maxShortEdge=N or fitWithin=WxH. Ctrl-C cancels the batch cleanly.

#include "CommandLineTool.h"
#include "CorvaneKit/core/CorvaneError.h"
#include "CorvaneKit/image/BatchConverter.h"
#include "CorvaneKit/image/ConversionRouter.h"
#include "CorvaneKit/image/FormatCatalog.h"
#include "CorvaneKit/image/ImageInspector.h"
#include "CorvaneKit/image/ImportDiscovery.h"
#include "CorvaneKit/image/OutputPlanner.h"
#include "CorvaneKit/platform/foundation/FilePath.h"
#include "CorvaneKit/platform/imageio/ImageLibrary.h"

#include <charconv>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <optional>
#include <pthread.h>
#include <signal.h>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unordered_set>
#include <vector>

namespace {

using namespace corvane;
namespace fs = std::filesystem;

// `dest` and `name` stay empty unless `--dest` or `--name` is given. `paths` keeps inputs in the
// order they appear on the command line.
struct Options {
    ConversionSettings settings;
    std::optional<fs::path> dest;
    std::optional<std::string> name;
    std::vector<fs::path> paths;
};

// Prints the problem and the full usage, then exits with status 2. Because it never returns,
// callers can fall through after calling it without building a value.
[[noreturn]] void usage(const std::string& problem) {
    std::cerr << "batch_convert: " << problem << "\n"
              << "usage: batch_convert [--format ID] [--quality Q] [--resize RULE] [--upscale]\n"
                 "       [--metadata strip|preserve] [--color preserve|srgb|tonemap]\n"
                 "       [--dest DIR] [--name NAME] PATH...\n"
                 "RULE: original, percentage=P, maxWidth=N, maxHeight=N, maxLongEdge=N,\n"
                 "      maxShortEdge=N or fitWithin=WxH\n";
    std::exit(2);
}

// Returns the parsed value or ends the program through usage, naming the field in the message, as
// in "bad quality: abc".
template <typename Number> Number number(std::string_view text, const std::string& what) {
    const std::optional<Number> value = bench::parseNumber<Number>(text);
    if (!value) {
        usage("bad " + what + ": " + std::string(text));
    }
    return *value;
}

// Splits the rule at the first '='. For example, "fitWithin=1920x1080" becomes kind "fitWithin"
// and value "1920x1080", which is then split at 'x' into width 1920 and height 1080.
ResizeRule resizeRule(const std::string& text) {
    if (text == "original") {
        return ResizeRule::original();
    }
    const auto equals = text.find('=');
    if (equals == std::string::npos) {
        usage("bad resize rule: " + text);
    }
    const std::string kind = text.substr(0, equals);
    const std::string_view value = std::string_view(text).substr(equals + 1);
    if (kind == "percentage") {
        return ResizeRule::percentage(number<double>(value, "percentage"));
    }
    if (kind == "fitWithin") {
        const auto x = value.find('x');
        if (x == std::string_view::npos) {
            usage("bad box: " + std::string(value));
        }
        return ResizeRule::fitWithin(
            PixelSize(number<std::int64_t>(value.substr(0, x), "width"),
                      number<std::int64_t>(value.substr(x + 1), "height")));
    }
    // The value is parsed before the kind is checked. So "foo=bar" is reported as "bad foo: bar",
    // while "foo=5" reaches the final "bad resize rule" message.
    const auto side = number<std::int64_t>(value, kind);
    if (kind == "maxWidth") {
        return ResizeRule::maxWidth(side);
    }
    if (kind == "maxHeight") {
        return ResizeRule::maxHeight(side);
    }
    if (kind == "maxLongEdge") {
        return ResizeRule::maxLongEdge(side);
    }
    if (kind == "maxShortEdge") {
        return ResizeRule::maxShortEdge(side);
    }
    usage("bad resize rule: " + text);
}

// The application's settings when nothing is stored: PNG, original size, no
// upscaling, quality 0.82, metadata and appearance kept, beside the source.
ConversionSettings defaultSettings() {
    ConversionSettings settings;
    settings.outputFormatID = "public.png";
    settings.resizeRule = ResizeRule::original();
    settings.allowUpscaling = false;
    settings.quality = 0.82;
    settings.metadataPolicy = MetadataPolicy::preserveWhenSupported;
    settings.colorPolicy = ColorPolicy::preserveAppearance;
    settings.outputRule = OutputRule::sourceDirectory();
    return settings;
}

Options parse(int argc, char** argv) {
    // Starts from the application defaults and overrides them in argument order, so a repeated
    // option keeps its last value.
    Options options{defaultSettings(), std::nullopt, std::nullopt, {}};
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Consumes the next argument by advancing `i`. When no argument is left, it ends the
        // program with "needs a value".
        const auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                usage(arg + " needs a value");
            }
            return argv[++i];
        };
        if (arg == "--format") {
            options.settings.outputFormatID = value();
        } else if (arg == "--quality") {
            options.settings.quality = number<double>(value(), "quality");
        } else if (arg == "--resize") {
            options.settings.resizeRule = resizeRule(value());
        } else if (arg == "--upscale") {
            options.settings.allowUpscaling = true;
        } else if (arg == "--metadata") {
            const std::string policy = value();
            if (policy != "strip" && policy != "preserve") {
                usage("bad metadata policy: " + policy);
            }
            options.settings.metadataPolicy = policy == "strip"
                                                  ? MetadataPolicy::stripPrivateData
                                                  : MetadataPolicy::preserveWhenSupported;
        } else if (arg == "--color") {
            const std::string policy = value();
            if (policy == "preserve") {
                options.settings.colorPolicy = ColorPolicy::preserveAppearance;
            } else if (policy == "srgb") {
                options.settings.colorPolicy = ColorPolicy::convertToSRGB;
            } else if (policy == "tonemap") {
                options.settings.colorPolicy = ColorPolicy::toneMapToSDR;
            } else {
                usage("bad colour policy: " + policy);
            }
        } else if (arg == "--dest") {
            // The settings only record that a custom directory is used, holding an empty path. The
            // standardized directory itself travels separately in `options.dest` to the planner.
            options.dest = platform::standardizedPath(value());
            options.settings.outputRule = OutputRule::customDirectory({});
        } else if (arg == "--name") {
            options.name = value();
        } else if (arg.starts_with("--")) {
            usage("unknown option " + arg);
        } else {
            options.paths.emplace_back(arg);
        }
    }
    if (options.paths.empty()) {
        usage("no PATH given");
    }
    return options;
}

double bootSeconds() {
    timespec now{};
    // CLOCK_BOOTTIME keeps counting while the system is suspended. The seconds and nanoseconds are
    // joined into one value, so 12 s plus 500000000 ns gives 12.5.
    clock_gettime(CLOCK_BOOTTIME, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

void printResult(const ConversionResult& result) {
    const std::string source = result.sourceURL.string();
    // A result is completed, failed or, in any other case, reported as cancelled. Stdout is
    // flushed after each line so the lines appear as the batch runs.
    if (const auto* done = std::get_if<ConversionResult::Completed>(&result.outcome)) {
        std::printf("completed %s -> %s %lldx%lld %lld\n", source.c_str(),
                    done->result.outputURL.c_str(),
                    static_cast<long long>(done->result.pixelSize.width),
                    static_cast<long long>(done->result.pixelSize.height),
                    static_cast<long long>(done->result.fileSize));
    } else if (const auto* failed = std::get_if<ConversionResult::Failed>(&result.outcome)) {
        std::printf("failed %s: %s\n", source.c_str(), failed->message.c_str());
    } else {
        std::printf("cancelled %s\n", source.c_str());
    }
    std::fflush(stdout);
}

// The planned jobs, each name promised to no other output of the batch.
std::vector<ResolvedConversionJob> planAll(const std::vector<ImportedAsset>& assets,
                                           const ImageFormat& format, const Options& options,
                                           long long& failures) {
    std::vector<ResolvedConversionJob> jobs;
    // Each planned destination is added to the set in standardized form before the next asset is
    // planned. Later assets therefore get names no earlier output of this batch holds, even when
    // the same path is spelled differently.
    OutputPlanner::ReservedPaths reserved;
    for (const ImportedAsset& asset : assets) {
        try {
            ResolvedConversionJob job = OutputPlanner::plan(asset, format, options.settings,
                                                            options.dest, reserved, options.name);
            reserved.insert(platform::standardizedPath(job.destinationURL()).string());
            jobs.push_back(std::move(job));
        } catch (const std::exception& error) {
            std::printf("failed %s: %s\n", asset.sourceURL.c_str(), error.what());
            ++failures;
        }
    }
    return jobs;
}

// Prints `skipped SOURCE: REASON` for every input that import left out (a
// file no allowed decoder reads, an unreadable or vanished file), so the
// count line adds up to the inputs. Returns how many there were.
long long reportSkippedInputs(const std::vector<DiscoveredInput>& inputs,
                              const std::vector<ImportedAsset>& assets) {
    // Inputs are matched to assets by the exact string of their source path.
    std::unordered_set<std::string> imported;
    for (const ImportedAsset& asset : assets) {
        imported.insert(asset.sourceURL.string());
    }
    long long skipped = 0;
    for (const DiscoveredInput& input : inputs) {
        if (imported.contains(input.sourceURL.string())) {
            continue;
        }
        std::string reason = "not imported";
        try {
            // Inspecting the input again is only a way to recover a reason. If it succeeds, the
            // reason stays "not imported". An exception that is not a CorvaneError leaves this
            // function and is caught in main.
            ImageInspector::inspect(input.sourceURL);
        } catch (const CorvaneError& error) {
            reason = error.message();
        }
        std::printf("skipped %s: %s\n", input.sourceURL.c_str(), reason.c_str());
        ++skipped;
    }
    std::fflush(stdout);
    return skipped;
}

} // namespace

int main(int argc, char** argv) {
    const Options options = parse(argc, argv);

    // Ctrl-C cancels the batch.
    std::stop_source cancel = bench::cancelOnInterrupt();

    if (!platform::initializeImageLibrary()) {
        std::cerr << "batch_convert: the image library could not start\n";
        return 1;
    }
    // WebP is included in the catalog, so its format ID can be chosen with `--format`.
    const FormatCatalog catalog(/*includeWebP=*/true);
    const std::optional<ImageFormat> format = catalog.format(options.settings.outputFormatID);
    if (!format) {
        // An ID the catalog does not know is reported with the engine's unsupported-output
        // message, and the program exits with 1 before any file is read.
        std::cerr << "batch_convert: "
                  << CorvaneError::unsupportedOutput(options.settings.outputFormatID).message()
                  << "\n";
        return 1;
    }

    std::vector<ResolvedConversionJob> jobs;
    long long planningFailures = 0;
    long long importSkips = 0;
    const double importStart = bootSeconds();
    // Any exception from discovery, asset building or skip reporting ends the program with 1.
    // Per-asset planning errors are already caught inside planAll.
    try {
        const auto inputs = ImportDiscovery::discover(options.paths, cancel.get_token());
        const auto assets = ImportDiscovery::makeAssets(inputs, cancel.get_token());
        importSkips = reportSkippedInputs(inputs, assets);
        jobs = planAll(assets, *format, options, planningFailures);
    } catch (const std::exception& error) {
        std::cerr << "batch_convert: " << error.what() << "\n";
        return 1;
    }
    // The timing goes to stderr, so stdout holds only the per-input lines and the count line.
    std::fprintf(stderr, "import and planning %.3f s, %zu jobs\n", bootSeconds() - importStart,
                 jobs.size());

    // The converter routes each job between the two backends and draws on one shared pixel budget
    // of the default capacity.
    const BatchConverter converter(ConversionRouter{ImageIOBackend(), WebPBackend()},
                                   std::make_shared<PixelBudget>(PixelBudget::defaultCapacity()));
    // The totals are taken from the most recent progress report, not tallied from the results.
    BatchProgress last;
    const double start = bootSeconds();
    const auto results = converter.convert(
        jobs,
        [&last](const BatchProgress& progress) {
            last = progress;
            printResult(*progress.latestResult);
        },
        cancel.get_token());
    const double wall = bootSeconds() - start;

    // Planning failures are added to failed and import skips to skipped, so the three counts add
    // up to the number of inputs.
    std::printf("%lld completed, %lld failed, %lld skipped\n",
                static_cast<long long>(last.completed),
                static_cast<long long>(last.failed) + planningFailures,
                static_cast<long long>(last.skipped) + importSkips);
    std::printf("wall %.3f s, %.2f images/s, peak RSS %.0f MB\n", wall,
                wall > 0 ? static_cast<double>(results.size()) / wall : 0.0,
                bench::peakRSSMegabytes());
    // The exit status is 1 when any input failed or was skipped at any stage, and 0 otherwise.
    return last.failed + planningFailures > 0 || last.skipped + importSkips > 0 ? 1 : 0;
}
