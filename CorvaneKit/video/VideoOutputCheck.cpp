#include "CorvaneKit/video/VideoOutputCheck.h"

#include "CorvaneKit/core/CorvaneError.h"
#include "CorvaneKit/ffshim/ffshim_remux.h"
#include "CorvaneKit/ffshim/ffshim_video_span.h"
#include "CorvaneKit/platform/foundation/Cancellation.h"
#include "CorvaneKit/video/FFmpegCancellation.h"
#include "CorvaneKit/video/FFmpegMediaError.h"
#include "CorvaneKit/video/FFmpegMediaReader.h"
#include "CorvaneKit/video/VideoInspector.h"

#include <algorithm>
#include <cmath>

namespace corvane {
namespace {

using Path = std::filesystem::path;

// How far the written picture may fall short of the asked span: the last
// frames a cut or an encoder's reordering may lose, at least a tenth of a
// second; a lossless copy, at least what the bridge lets a copy into
// Matroska lose at its end (it refuses a cut that would lose more), and the
// millisecond that container rounds its times to.
double shortfallAllowed(double nominalFrameRate, bool copied) {
    const double rate =
        nominalFrameRate > 0 && std::isfinite(nominalFrameRate) ? nominalFrameRate : 30.0;
    const double frames = std::max(3.0 / rate, 0.1);
    return copied ? std::max(frames, FFSHIM_END_SECONDS_LOST_ALLOWED + 0.002) : frames;
}

// Shorter than this, a span holds no frame.
constexpr double emptySpan = 0.001;

std::optional<VideoSpan> measureVideoSpan(const Path& url, bool announced,
                                          const std::stop_token& token) {
    FFmpegCancellation cancellation;
    double start = 0;
    double end = 0;
    int code = 0;
    {
        const std::stop_callback stop(token, [&cancellation] { cancellation.cancel(); });
        code = ffshim_video_span(url.c_str(), announced, cancellation.pointer(), &start, &end);
    }
    checkBridgeResult(code, "Could not read the exported video", token);
    if (code == 1) {
        return std::nullopt;
    }
    return VideoSpan{start, end};
}

std::optional<VideoOutputCheck::SourcePictures>
sourcePicturesOf(const Path& url, double start, double end, const std::stop_token& token) {
    FFmpegCancellation cancellation;
    VideoOutputCheck::SourcePictures shown;
    int code = 0;
    {
        const std::stop_callback stop(token, [&cancellation] { cancellation.cancel(); });
        code = ffshim_trim_video_span(url.c_str(), cancellation.pointer(), start, end,
                                      &shown.ownEnd, &shown.shownUntil);
    }
    platform::checkCancellation(token);
    if (code < 0) {
        return std::nullopt;
    }
    return shown;
}

// Where the written picture must reach at the least: the end asked for, or,
// when a still stretch holds the source's last picture there, where that
// picture's own frame ends.
double measuredEnd(const VideoSpan& asked,
                   const std::optional<VideoOutputCheck::SourcePictures>& shown) {
    if (!shown || shown->shownUntil < asked.end - emptySpan) {
        return asked.end;
    }
    return std::clamp(shown->ownEnd, asked.start, asked.end);
}

VideoDescriptor inspectWritten(const Path& url, bool byContent, std::stop_token token) {
    if (!byContent) {
        return VideoInspector::inspect(url, token);
    }
    const auto reader = FFmpegMediaReader::open(
        url, {.decode = false, .decodeAudio = false, .decodeVideo = true}, token);
    return reader->descriptor();
}

// FFmpeg's reader inspects Matroska and whatever is read by content; the
// span is measured through the same open.
std::optional<std::pair<VideoDescriptor, std::optional<VideoSpan>>>
inspectMeasuringWritten(const Path& url, bool byContent, std::stop_token token) {
    if (!byContent && !VideoInspector::isMatroska(url)) {
        return std::nullopt;
    }
    const auto reader = FFmpegMediaReader::open(
        url, {.decode = false, .decodeAudio = false, .decodeVideo = true}, token);
    const FFmpegMediaReader::MeasuredSpan measured = reader->measureVideoSpan(std::move(token));
    if (!measured.measured) {
        return std::nullopt;
    }
    return std::pair{reader->descriptor(), measured.span};
}

// Inspects and measures the written file in one open when the probes can;
// nothing when they cannot or that failed, so that the separate probes run
// and report as they always do.
std::optional<std::pair<VideoDescriptor, std::optional<VideoSpan>>>
inspectMeasuringOnce(const VideoOutputCheck::Probes& probes, const Path& url, bool byContent,
                     const std::stop_token& token) {
    if (!probes.inspectMeasuring) {
        return std::nullopt;
    }
    try {
        return probes.inspectMeasuring(url, byContent, token);
    } catch (const platform::CancellationError&) {
        throw;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace

VideoOutputCheck::Probes VideoOutputCheck::production() {
    return {&inspectWritten, &measureVideoSpan, &inspectMeasuringWritten, &sourcePicturesOf};
}

std::optional<VideoSpan> VideoOutputCheck::announcedSpan(const ffshim_announced_span& span) {
    if (!span.announced) {
        return std::nullopt;
    }
    return VideoSpan{span.start, span.end};
}

void VideoOutputCheck::verifySpan(
    const VideoExportJob& job, std::optional<VideoSpan> source, std::optional<VideoSpan> written,
    std::optional<VideoOutputTimeline> copied,
    const std::function<std::optional<SourcePictures>(double start, double end)>& sourcePictures) {
    const Path& sourceURL = job.asset().sourceURL;
    if (!source) {
        // Nothing announced to compare with: the routes refuse a source
        // without picture themselves, so only an empty output is caught here.
        if (!written || written->length() <= emptySpan) {
            throw CorvaneError::invalidVideoOutput(sourceURL);
        }
        return;
    }
    const VideoTrimRange& trim = job.trimRange();
    const bool wholeFile = trim.coversWholeSource(job.asset().descriptor.durationSeconds());
    const VideoSpan asked = wholeFile ? *source
                                      : VideoSpan{std::max(trim.startSeconds, source->start),
                                                  std::min(trim.endSeconds, source->end)};
    if (asked.length() <= emptySpan) {
        throw CorvaneError::invalidTrimRange(sourceURL);
    }
    // Picture was asked for and the file has none: the merge left out every
    // moving video track.
    if (!written) {
        throw FFmpegMediaError(noVideoTrack);
    }
    // The written file holds too little of it: the source's data stops
    // before its index says it does.
    if (written->length() <= emptySpan) {
        throw CorvaneError::cannotDecode(sourceURL);
    }
    // A lossless cut begins at the key frame before the trim's start.
    const double lead = copied && !wholeFile && std::isfinite(copied->start)
                            ? std::max(asked.start - copied->start, 0.0)
                            : 0.0;
    const double writtenLength = written->end - std::max(written->start, 0.0);
    const double slack =
        shortfallAllowed(job.asset().descriptor.nominalFrameRate(), copied.has_value());
    if (writtenLength >= lead + asked.length() - slack) {
        return;
    }
    const std::optional<SourcePictures> shown =
        sourcePictures && !wholeFile ? sourcePictures(asked.start, asked.end) : std::nullopt;
    const double needed = measuredEnd(asked, shown);
    if (writtenLength >= lead + needed - asked.start - slack) {
        return;
    }
    // The source shows its pictures up to there, so a lossless cut that
    // stops short lost them to what its container can hold (Matroska cannot
    // keep a picture decoded but hidden, which the last B-frames before the
    // end may need), not to damaged data.
    if (copied && shown && std::min(shown->ownEnd, asked.end) >= needed - slack) {
        throw CorvaneError::losslessTrimUnsupported(sourceURL);
    }
    throw CorvaneError::cannotDecode(sourceURL);
}

VideoExportResult VideoOutputCheck::check(const Probes& probes, const VideoExportJob& job,
                                          const Path& outputURL,
                                          std::optional<VideoOutputTimeline> copied, bool byContent,
                                          const std::stop_token& token,
                                          std::optional<VideoSpan> announcedSource) {
    const Path& sourceURL = job.asset().sourceURL;
    if (!announcedSource) {
        announcedSource = probes.videoSpan(sourceURL, true, token);
    }
    const auto both = inspectMeasuringOnce(probes, outputURL, byContent, token);
    const auto sourcePictures = [&](double start, double end) -> std::optional<SourcePictures> {
        if (!probes.sourcePictures) {
            return std::nullopt;
        }
        return probes.sourcePictures(sourceURL, start, end, token);
    };
    verifySpan(job, announcedSource,
               both ? both->second : probes.videoSpan(outputURL, false, token), copied,
               sourcePictures);
    VideoDescriptor written;
    try {
        written = both ? both->first : probes.inspect(outputURL, byContent, token);
    } catch (const CorvaneError& error) {
        // The inspection names the file it read: the hidden output, which
        // means nothing to the user.
        throw error.naming(sourceURL);
    }
    if (written.fileSize() < 1 || !(written.durationSeconds() > 0.0)) {
        throw CorvaneError::invalidVideoOutput(sourceURL);
    }
    VideoExportResult result(outputURL, written.durationSeconds(), written.fileSize(),
                             written.pixelSize(), written.codecName());
    result.outputTimeline = copied;
    return result;
}

} // namespace corvane
