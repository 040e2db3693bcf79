#include "CorvaneKit/video/VideoExporter.h"

#include "CorvaneKit/core/CorvaneError.h"
#include "CorvaneKit/core/OutputNaming.h"
#include "CorvaneKit/platform/foundation/Cancellation.h"
#include "CorvaneKit/platform/foundation/FileIdentity.h"
#include "CorvaneKit/platform/foundation/FilePath.h"
#include "CorvaneKit/platform/foundation/PlatformError.h"
#include "CorvaneKit/video/VideoBackend.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace corvane {
namespace {

// The share of an export the writing takes; the metadata merge (a stream
// copy of the written file) takes the rest.
constexpr double writingShare = 0.95;

// Passes fractions on scaled into [from, to], never going back.
class ProgressScale {
public:
    ProgressScale(const VideoExportProgress& sink, double from, double to)
        : sink_(sink), from_(from), to_(to) {}

    VideoExportProgress callback() const {
        if (!sink_) {
            return {};
        }
        auto state = std::make_shared<Monotonic>();
        return [sink = sink_, from = from_, to = to_, state](double fraction) {
            const double value = from + (to - from) * std::clamp(fraction, 0.0, 1.0);
            const std::lock_guard held(state->lock);
            if (value > state->last) {
                state->last = value;
                sink(value);
            }
        };
    }

private:
    struct Monotonic {
        std::mutex lock;
        double last = -1;
    };
    const VideoExportProgress& sink_;
    double from_;
    double to_;
};

bool hasUsableTrim(const VideoExportJob& job) {
    return job.trimRange().startSeconds < job.trimRange().endSeconds;
}

// An error about the hidden output (or any hidden temporary file of the
// export) is told about the source the user chose.
bool namesHiddenFile(const CorvaneError& error, const std::filesystem::path& outputURL) {
    return !error.url().empty() &&
           (error.url() == outputURL ||
            platform::lastPathComponent(error.url()).starts_with(outputnaming::temporaryPrefix));
}

// The job as the merge must see it: tracks the route's container refused are
// left out like the ones the user excluded, so that their tags are not
// looked for in the output.
VideoExportJob withoutDroppedTracks(const VideoExportJob& job,
                                    const std::vector<std::string>& dropped) {
    if (dropped.empty()) {
        return job;
    }
    VideoExportSettings settings = job.settings();
    settings.excludedTracks.insert(dropped.begin(), dropped.end());
    return VideoExportJob(job.id(), job.asset(), job.destinationURL(), job.trimRange(), settings);
}

// Track choices carry over from video to video, as the other settings do:
// one that names no track of this source is dropped from its job, so that it
// changes nothing for it (a copy leaving a track out takes another route).
// When the tracks cannot be listed the job stays as it is, and the route
// reports what is wrong with the source.
VideoExportJob withChoicesItHas(const VideoExportJob& job,
                                const VideoExporter::Paths::Tracks& sourceTracks) {
    const std::set<std::string>& excluded = job.settings().excludedTracks;
    if (excluded.empty() || !sourceTracks) {
        return job;
    }
    std::vector<VideoMetadataEntry> tracks;
    try {
        tracks = sourceTracks(job.asset().sourceURL);
    } catch (const std::exception&) {
        return job;
    }
    VideoExportSettings settings = job.settings();
    std::erase_if(settings.excludedTracks, [&tracks](const std::string& label) {
        return std::none_of(
            tracks.begin(), tracks.end(),
            [&label](const VideoMetadataEntry& track) { return track.scope == label; });
    });
    if (settings.excludedTracks.size() == excluded.size()) {
        return job;
    }
    return VideoExportJob(job.id(), job.asset(), job.destinationURL(), job.trimRange(), settings);
}

} // namespace

VideoExportResult exportVideo(const VideoExportJob& job, const std::filesystem::path& outputURL,
                              const VideoExportProgress& progress, std::stop_token token) {
    static const VideoExporter exporter(VideoExporter::production());
    return exporter.exportVideo(job, outputURL, progress, token);
}

VideoExporter::VideoExporter(Paths paths) : paths_(std::move(paths)) {}

VideoExportResult VideoExporter::exportVideo(const VideoExportJob& job, const Path& outputURL,
                                             const VideoExportProgress& progress,
                                             const std::stop_token& token) const {
    try {
        return exportOwned(withChoicesItHas(job, paths_.sourceTracks), outputURL, progress, token);
    } catch (const CorvaneError& error) {
        if (namesHiddenFile(error, outputURL)) {
            throw error.naming(job.asset().sourceURL);
        }
        throw;
    } catch (const platform::PlatformError& error) {
        // The media engine's readers give a nameless text for data they
        // cannot read (a source cut short above all): say which file it is.
        if (error.code() == platform::PlatformError::Code::coderReadCorrupt ||
            error.code() == platform::PlatformError::Code::fileReadCorruptFile) {
            throw CorvaneError::cannotDecode(job.asset().sourceURL);
        }
        throw;
    }
}

VideoExportResult VideoExporter::exportOwned(const VideoExportJob& job, const Path& outputURL,
                                             const VideoExportProgress& progress,
                                             const std::stop_token& token) const {
    if (destinationTaken(outputURL, job.asset().sourceURL)) {
        throw CorvaneError::cannotCreateDestination(outputURL);
    }
    const VideoExportResult written =
        route(job, outputURL, ProgressScale(progress, 0, writingShare).callback(), token);
    const VideoOutputTimeline timeline = written.outputTimeline.value_or(VideoOutputTimeline{
        job.trimRange().startSeconds, job.trimRange().endSeconds, std::nullopt});
    const platform::HeldFile checked = platform::HeldFile::at(outputURL);
    platform::removingOnFailure(outputURL, [&] {
        paths_.applyMetadata(withoutDroppedTracks(job, written.droppedTracks), outputURL,
                             timeline.start, timeline.end, written.startsOnWholePicture, token);
    });
    // A merge that wrote a new file may have left out what the route wrote
    // and checked (a track the user unchecked): the check then looks at the
    // file the user gets.
    if (!checked.isAt(outputURL)) {
        checkOutput(job, outputURL, written.outputTimeline, false, token);
    }
    const std::int64_t size = platform::removingOnFailure(outputURL, [&] {
        return static_cast<std::int64_t>(std::filesystem::file_size(outputURL));
    });
    auto finished = std::make_shared<const platform::HeldFile>(platform::HeldFile::at(outputURL));
    if (progress) {
        progress(1.0);
    }
    // A stop that came with the last report still wins: the finished file
    // goes, and only while the name still holds it.
    if (token.stop_requested()) {
        finished->removeAt(outputURL);
        throw platform::CancellationError();
    }
    VideoExportResult result(outputURL, written.durationSeconds, size, written.pixelSize,
                             written.codecName);
    result.droppedTracks = written.droppedTracks;
    result.outputFile = std::move(finished);
    return result;
}

VideoExportResult VideoExporter::route(const VideoExportJob& job, const Path& outputURL,
                                       const VideoExportProgress& progress,
                                       const std::stop_token& token) const {
    const VideoExportSettings& settings = job.settings();
    const bool copy = settings.mode == VideoExportMode::passthrough;
    if (copy && !settings.excludedTracks.empty()) {
        return exportWithFFmpeg(job, outputURL, progress, token);
    }
    const int subtitles = paths_.prepareSubtitles(job, token);
    const bool matroska = VideoBackend::isMKV(job.asset().sourceURL);
    if (subtitles >= 1 && !matroska) {
        return copy ? exportWithFFmpeg(job, outputURL, progress, token)
                    : exportWithFFmpegMuxing(job, outputURL, progress, token);
    }
    if (matroska || (copy && VideoBackend::requiresFFmpeg(job.asset().sourceURL, settings))) {
        return exportWithFFmpeg(job, outputURL, progress, token);
    }
    return paths_.exportSession(
        job, outputURL,
        [this, &job, &outputURL, &progress, &token] {
            return exportWithFFmpegMuxing(job, outputURL, progress, token);
        },
        progress, token);
}

VideoExportResult VideoExporter::exportWithFFmpeg(const VideoExportJob& job, const Path& outputURL,
                                                  const VideoExportProgress& progress,
                                                  const std::stop_token& token) const {
    if (destinationTaken(outputURL, job.asset().sourceURL)) {
        throw CorvaneError::cannotCreateDestination(outputURL);
    }
    if (!hasUsableTrim(job)) {
        throw CorvaneError::invalidTrimRange(job.asset().sourceURL);
    }
    const bool copy = job.settings().mode == VideoExportMode::passthrough;
    std::optional<VideoOutputTimeline> timeline;
    if (copy) {
        timeline = paths_.remux(job, outputURL, progress, token);
    } else {
        paths_.transcodeWithFFmpegReader(job, outputURL, progress, token);
    }
    VideoExportResult result = checkOutput(job, outputURL, timeline, false, token);
    result.startsOnWholePicture = !copy;
    return result;
}

VideoExportResult VideoExporter::exportWithFFmpegMuxing(const VideoExportJob& job,
                                                        const Path& outputURL,
                                                        const VideoExportProgress& progress,
                                                        const std::stop_token& token) const {
    if (destinationTaken(outputURL, job.asset().sourceURL)) {
        throw CorvaneError::cannotCreateDestination(outputURL);
    }
    if (!hasUsableTrim(job)) {
        throw CorvaneError::invalidTrimRange(job.asset().sourceURL);
    }
    paths_.encodeWithSystemReaders(job, outputURL, progress, token);
    VideoExportResult result = checkOutput(job, outputURL, std::nullopt, false, token);
    result.startsOnWholePicture = true;
    return result;
}

VideoExportResult VideoExporter::checkOutput(const VideoExportJob& job, const Path& outputURL,
                                             std::optional<VideoOutputTimeline> timeline,
                                             bool byContent, const std::stop_token& token) const {
    return platform::removingOnFailure(outputURL, [&] {
        platform::checkCancellation(token);
        return VideoOutputCheck::check(
            {paths_.inspect, paths_.videoSpan, paths_.inspectMeasuring, paths_.sourcePictures}, job,
            outputURL, timeline, byContent, token, timeline ? timeline->sourceVideo : std::nullopt);
    });
}

bool VideoExporter::destinationTaken(const Path& url, const Path& sourceURL) {
    struct stat link {};
    if (::lstat(url.c_str(), &link) == 0) {
        return true;
    }
    std::error_code error;
    const Path output = std::filesystem::weakly_canonical(url, error);
    if (error) {
        return false;
    }
    const Path source = std::filesystem::weakly_canonical(sourceURL, error);
    return !error && output == source;
}

} // namespace corvane
