#include "CorvaneKit/video/VideoExporter.h"

#include "CorvaneKit/core/CorvaneError.h"
#include "CorvaneKit/core/OutputNaming.h"
#include "CorvaneKit/platform/foundation/Cancellation.h"
#include "CorvaneKit/video/VideoBackend.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <sys/stat.h>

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

// Runs work; on any failure removes the output before rethrowing.
template <typename Work> auto removingOnFailure(const std::filesystem::path& url, Work&& work) {
    try {
        return work();
    } catch (...) {
        VideoExporter::removePartialOutput(url);
        throw;
    }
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
    if (destinationTaken(outputURL, job.asset().sourceURL)) {
        throw CorvaneError::cannotCreateDestination(outputURL);
    }
    const VideoExportResult written = removingOnFailure(outputURL, [&] {
        return route(job, outputURL, ProgressScale(progress, 0, writingShare).callback(), token);
    });
    const VideoOutputTimeline timeline = written.outputTimeline.value_or(
        VideoOutputTimeline{job.trimRange().startSeconds, job.trimRange().endSeconds});
    const std::int64_t size = removingOnFailure(outputURL, [&] {
        paths_.applyMetadata(job, outputURL, timeline.start, timeline.end, token);
        return static_cast<std::int64_t>(std::filesystem::file_size(outputURL));
    });
    if (progress) {
        progress(1.0);
    }
    return VideoExportResult(outputURL, written.durationSeconds, size, written.pixelSize,
                             written.codecName);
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
        removePartialOutput(outputURL);
        throw CorvaneError::invalidTrimRange(job.asset().sourceURL);
    }
    const bool copy = job.settings().mode == VideoExportMode::passthrough;
    const std::optional<VideoOutputTimeline> timeline =
        removingOnFailure(outputURL, [&]() -> std::optional<VideoOutputTimeline> {
            if (!copy) {
                paths_.transcodeWithFFmpegReader(job, outputURL, progress, token);
                platform::checkCancellation(token);
                return std::nullopt;
            }
            const VideoOutputTimeline copied = paths_.remux(job, outputURL, progress, token);
            platform::checkCancellation(token);
            return copied;
        });
    // With tracks left out the copy keeps the source's container whatever the
    // output is named, so a Matroska body may sit under an MP4 or MOV name:
    // only FFmpeg, reading by content, can inspect it.
    const bool byContent = copy && !job.settings().excludedTracks.empty() &&
                           VideoBackend::isMKV(job.asset().sourceURL) &&
                           !VideoBackend::isMKV(outputURL);
    return checkOutput(outputURL, timeline, byContent, token);
}

VideoExportResult VideoExporter::exportWithFFmpegMuxing(const VideoExportJob& job,
                                                        const Path& outputURL,
                                                        const VideoExportProgress& progress,
                                                        const std::stop_token& token) const {
    if (destinationTaken(outputURL, job.asset().sourceURL)) {
        throw CorvaneError::cannotCreateDestination(outputURL);
    }
    if (!hasUsableTrim(job)) {
        removePartialOutput(outputURL);
        throw CorvaneError::invalidTrimRange(job.asset().sourceURL);
    }
    removingOnFailure(outputURL, [&] {
        paths_.encodeWithSystemReaders(job, outputURL, progress, token);
        platform::checkCancellation(token);
    });
    return checkOutput(outputURL, std::nullopt, false, token);
}

VideoExportResult VideoExporter::checkOutput(const Path& outputURL,
                                             std::optional<VideoOutputTimeline> timeline,
                                             bool byContent, const std::stop_token& token) const {
    const VideoDescriptor descriptor =
        removingOnFailure(outputURL, [&] { return paths_.inspect(outputURL, byContent, token); });
    if (descriptor.fileSize() < 1 || !(descriptor.durationSeconds() > 0.0)) {
        removePartialOutput(outputURL);
        throw CorvaneError::invalidVideoOutput(outputURL);
    }
    VideoExportResult result(outputURL, descriptor.durationSeconds(), descriptor.fileSize(),
                             descriptor.pixelSize(), descriptor.codecName());
    result.outputTimeline = timeline;
    return result;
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

void VideoExporter::removePartialOutput(const Path& url) noexcept {
    removeItemIgnoringErrors(url);
}

} // namespace corvane
