#include "CorvaneKit/platform/foundation/Cancellation.h"
#include "CorvaneKit/platform/foundation/FileIdentity.h"
#include "CorvaneKit/platform/foundation/FilePath.h"
#include "CorvaneKit/platform/media/ExportSession.h"
#include "CorvaneKit/video/AVFoundationVideoExporter.h"
#include "CorvaneKit/video/FFmpegMediaError.h"
#include "CorvaneKit/video/VideoBackend.h"
#include "CorvaneKit/video/VideoMetadata.h"
#include "CorvaneKit/video/VideoOutputCheck.h"

#include <algorithm>

namespace corvane {
namespace {

using platform::ExportSession;
namespace preset = platform::exportpreset;

constexpr std::int32_t sessionTimescale = 600;

using platform::lowercaseExtension;

std::string_view sizedPreset(VideoExportMode mode, VideoExportResolution resolution,
                             const std::filesystem::path& sourceURL) {
    const bool hevc = mode == VideoExportMode::hevc;
    switch (resolution) {
    case VideoExportResolution::uhd4K:
        return hevc ? preset::hevc3840x2160 : preset::h264_3840x2160;
    case VideoExportResolution::hd1080:
        return hevc ? preset::hevc1920x1080 : preset::h264_1920x1080;
    case VideoExportResolution::hd720:
        if (hevc) {
            throw CorvaneError::videoEncodingUnsupported(
                sourceURL, "The media engine does not provide a 720p HEVC export preset.");
        }
        return preset::h264_1280x720;
    case VideoExportResolution::original:
        break;
    }
    return hevc ? preset::hevcHighestQuality : preset::highestQuality;
}

std::unique_ptr<ExportSession> makeSession(const VideoExportJob& job,
                                           const std::filesystem::path& url,
                                           const std::stop_token& token) {
    const VideoExportSettings& settings = job.settings();
    const std::filesystem::path& source = job.asset().sourceURL;
    // A copy needs the tracks only; probing the streams would decode pictures.
    auto asset = settings.isReencoding() ? platform::Asset::load(source, token)
                                         : platform::Asset::loadHeader(source, token);
    if (!(job.trimRange().startSeconds < job.trimRange().endSeconds)) {
        throw CorvaneError::invalidTrimRange(source);
    }
    const PixelSize size = job.asset().descriptor.pixelSize();
    const std::string name =
        AVFoundationVideoExporter::presetName(settings, size.width, size.height, source);
    std::unique_ptr<ExportSession> session = ExportSession::create(std::move(asset), name);
    if (!session) {
        if (!settings.isReencoding()) {
            AVFoundationVideoExporter::refuseCopy(job);
        }
        throw AVFoundationVideoExporter::incompatibleError(job);
    }
    const std::string fileType = AVFoundationVideoExporter::outputFileType(url);
    const std::vector<std::string> compatible = session->compatibleFileTypes(token);
    if (std::find(compatible.begin(), compatible.end(), fileType) == compatible.end()) {
        if (!settings.isReencoding()) {
            AVFoundationVideoExporter::refuseCopy(job);
        }
        throw AVFoundationVideoExporter::incompatibleError(job);
    }
    const auto start =
        platform::MediaTime::fromSeconds(job.trimRange().startSeconds, sessionTimescale);
    const auto duration = platform::MediaTime::fromSeconds(
        job.trimRange().endSeconds - job.trimRange().startSeconds, sessionTimescale);
    session->setTimeRange(start, duration);
    session->setShouldOptimizeForNetworkUse(settings.isReencoding());
    session->setOutputURL(url);
    session->setOutputFileType(fileType);
    // The merge would place chapters by the trim the session was given.
    if (VideoMetadata::carriedByCopy(job)) {
        session->setCarriedMetadata(VideoMetadata::carriedMetadata(job, job.trimRange()));
    }
    return session;
}

// The session's copy leaves out, unasked, every track its container cannot
// hold; a copy keeps them all or is refused before anything is written. The
// session keeps what it read of the source's tracks for its copy.
void refuseCopyThatDropsTracks(ExportSession& session) {
    std::vector<std::string> refused;
    checkBridgeResult(session.tracksPassthroughLeavesOut(refused),
                      "Could not read the source's tracks", {});
    if (!refused.empty()) {
        throw FFmpegMediaError(AVFoundationVideoExporter::unrepresentableCopy);
    }
}

void runSession(ExportSession& session, const std::function<void(double)>& progress,
                const std::stop_token& token) {
    session.setProgressHandler(progress);
    const std::stop_callback cancel(token, [&session] { session.cancelExport(); });
    platform::checkCancellation(token);
    const ExportSession::Status status = session.exportAndWait(token);
    if (status == ExportSession::Status::cancelled) {
        throw platform::CancellationError();
    }
    if (status != ExportSession::Status::completed) {
        std::rethrow_exception(session.error());
    }
}

} // namespace

VideoExportResult
AVFoundationVideoExporter::exportVideo(const VideoExportJob& job, const std::filesystem::path& url,
                                       const std::function<VideoExportResult()>& handOff,
                                       const std::function<void(double)>& progress,
                                       std::stop_token token) {
    const VideoExportSettings& settings = job.settings();
    const std::string outputExtension = lowercaseExtension(url);
    if (settings.isReencoding() && (settings.videoBitrate || outputExtension == "mkv")) {
        return handOff();
    }
    if (!settings.isReencoding()) {
        const std::filesystem::path& source = job.asset().sourceURL;
        if (!VideoBackend::sessionCopiesContainer(source) ||
            outputExtension != lowercaseExtension(source)) {
            refuseCopy(job);
        }
    }
    const std::unique_ptr<ExportSession> session = makeSession(job, url, token);
    platform::checkCancellation(token);
    if (!settings.isReencoding()) {
        refuseCopyThatDropsTracks(*session);
    }
    runSession(*session, progress, token);
    // The session's file is this export's from here on: a failed check
    // removes it.
    VideoExportResult result = platform::removingOnFailure(url, [&] {
        platform::checkCancellation(token);
        return VideoOutputCheck::check(
            VideoOutputCheck::production(), job, url, std::nullopt, false, token,
            VideoOutputCheck::announcedSpan(session->announcedSourceSpan()));
    });
    result.droppedTracks = session->droppedTracks();
    return result;
}

std::string AVFoundationVideoExporter::presetName(const VideoExportSettings& settings,
                                                  std::int64_t width, std::int64_t height,
                                                  const std::filesystem::path& sourceURL) {
    if (settings.mode == VideoExportMode::passthrough) {
        return std::string(preset::passthrough);
    }
    const PixelSize source(width, height);
    const PixelSize target = targetSize(settings.resolution, source);
    const bool scaled = settings.resolution != VideoExportResolution::original &&
                        (target.width != source.width || target.height != source.height);
    return std::string(sizedPreset(
        settings.mode, scaled ? settings.resolution : VideoExportResolution::original, sourceURL));
}

void AVFoundationVideoExporter::refuseCopy(const VideoExportJob& job) {
    if (job.trimRange().coversWholeSource(job.asset().descriptor.durationSeconds())) {
        throw FFmpegMediaError(unrepresentableCopy);
    }
    throw CorvaneError::losslessTrimUnsupported(job.asset().sourceURL);
}

CorvaneError AVFoundationVideoExporter::incompatibleError(const VideoExportJob& job) {
    if (job.settings().isReencoding()) {
        return CorvaneError::videoEncodingUnsupported(
            job.asset().sourceURL,
            "The selected codec, resolution, and output container are not compatible with this "
            "video.");
    }
    return CorvaneError::losslessTrimUnsupported(job.asset().sourceURL);
}

std::string AVFoundationVideoExporter::outputFileType(const std::filesystem::path& url) {
    const std::string extension = lowercaseExtension(url);
    if (extension == "mp4") {
        return std::string(platform::exportfiletype::mpeg4);
    }
    if (extension == "m4v") {
        return std::string(platform::exportfiletype::appleM4V);
    }
    return std::string(platform::exportfiletype::quickTimeMovie);
}

} // namespace corvane
