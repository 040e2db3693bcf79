/*
 * Supplies the production routes that VideoExporter hands work to: the lossless FFmpeg remux
 * through the ffshim bridge, two re-encodes, the export session, the output probes taken from
 * VideoOutputCheck, and the metadata step. The two re-encodes differ only in which readers decode:
 * an FFmpeg reader or the media engine's sample readers. Both wrap their video reader in
 * ProgressReading, so progress follows the samples pulled from the trim rather than the samples
 * written. The remux registers a stop callback that cancels the bridge while it blocks. It then
 * rechecks the token, so a stop surfaces as a cancellation before any result code is read.
 */
#include "CorvaneKit/core/CorvaneError.h"
#include "CorvaneKit/ffshim/ffshim_metadata.h"
#include "CorvaneKit/ffshim/ffshim_remux.h"
#include "CorvaneKit/platform/foundation/Cancellation.h"
#include "CorvaneKit/platform/foundation/FilePath.h"
#include "CorvaneKit/platform/foundation/Text.h"
#include "CorvaneKit/video/AVFoundationSampleReader.h"
#include "CorvaneKit/video/AVFoundationVideoExporter.h"
#include "CorvaneKit/video/FFmpegMediaError.h"
#include "CorvaneKit/video/FFmpegMediaReader.h"
#include "CorvaneKit/video/SegmentedVideoWriter.h"
#include "CorvaneKit/video/VideoExporter.h"
#include "CorvaneKit/video/VideoMetadata.h"
#include "CorvaneKit/video/VideoOutputCheck.h"

#include <limits>

namespace corvane {
namespace {

using Path = std::filesystem::path;

// A reader that reports how far the export has read into the trim.
class ProgressReading final : public VideoSampleReading {
public:
    // Holds the inner reader and the progress callback by reference, so both must outlive it;
    // encodeReporting keeps it on the stack for exactly one encode.
    ProgressReading(VideoSampleReading& inner, VideoTrimRange range,
                    const VideoExportProgress& progress)
        : inner_(inner), range_(range), progress_(progress) {}

    // Everything except nextSample passes straight through, so the encoder sees the inner reader's
    // format, transform and seeking unchanged.
    const VideoDescriptor& descriptor() const override { return inner_.descriptor(); }
    double rotationDegrees() const override { return inner_.rotationDegrees(); }
    int bitDepth() const override { return inner_.bitDepth(); }
    platform::AffineTransform transform(std::int32_t width) const override {
        return inner_.transform(width);
    }
    void cancel() noexcept override { inner_.cancel(); }
    void seek(double seconds, std::stop_token token) override { inner_.seek(seconds, token); }
    // The pump reads pictures from the key frame before a trim, so that one
    // a still stretch holds over the start comes too: a plain seek would
    // leave it out.
    void seekToKeyFrame(double seconds, std::stop_token token) override {
        inner_.seekToKeyFrame(seconds, token);
    }
    std::shared_ptr<const platform::SampleBuffer> nextSample(std::stop_token token) override {
        auto sample = inner_.nextSample(token);
        // Progress is the sample's time past the trim start over the trim length, clamped. With a
        // trim of 10 to 30 s, a sample at 25 s reports 0.75. Samples from the key frame before 10
        // s, which come first, report 0 rather than a negative fraction.
        const double length = range_.length();
        // A null sample, an empty callback or a zero-length trim reports nothing, and the sample
        // is still returned.
        if (sample && progress_ && length > 0) {
            const double read = sample->presentationTime().seconds() - range_.startSeconds;
            progress_(std::clamp(read / length, 0.0, 1.0));
        }
        return sample;
    }
    bool clockRestarted() override { return inner_.clockRestarted(); }

private:
    VideoSampleReading& inner_;
    VideoTrimRange range_;
    const VideoExportProgress& progress_;
};

void encodeReporting(const VideoExportJob& job, const Path& url, VideoSampleReading& video,
                     VideoSampleReading* audio, const VideoExportProgress& progress,
                     const std::stop_token& token) {
    // Only the video reader reports progress; the audio reader may be null and is passed to the
    // encoder unwrapped.
    ProgressReading reporting(video, job.trimRange(), progress);
    AVFoundationVideoExporter::encode(job, url, reporting, audio, token);
}

// The bridge's one map from extension to muxer. An extension outside the
// map cannot be copied into.
const char* remuxFormat(const VideoExportJob& job, const Path& url) {
    const char* muxer = ffshim_muxer_for_extension(platform::pathExtension(url).c_str());
    if (muxer == nullptr) {
        AVFoundationVideoExporter::refuseCopy(job);
    }
    return muxer;
}

// C callback for the bridge: opaque is the address of the VideoExportProgress that remux passes
// in, and an empty function is skipped.
void reportCopied(void* opaque, double fraction) {
    const auto& progress = *static_cast<const VideoExportProgress*>(opaque);
    if (progress) {
        progress(fraction);
    }
}

VideoOutputTimeline remux(const VideoExportJob& job, const Path& url,
                          const VideoExportProgress& progress, std::stop_token token) {
    platform::checkCancellation(token);
    // Shared with the stop callback's lambda, so the cancellation stays alive for as long as that
    // callback can fire.
    const auto cancellation = std::make_shared<FFmpegCancellation>();
    const VideoTrimRange& trim = job.trimRange();
    // Judged against the asset's recorded duration and handed to the bridge as its whole-file
    // flag.
    const bool wholeFile = trim.coversWholeSource(job.asset().descriptor.durationSeconds());
    const char* muxer = remuxFormat(job, url);
    std::optional<ffshim_carried_metadata> carried;
    // The bridge writes the tags only when the copy is to carry them (carriedByCopy); otherwise it
    // gets null, and applyMetadata writes them afterwards.
    if (VideoMetadata::carriedByCopy(job)) {
        carried = VideoMetadata::carriedMetadata(job);
    }
    double copiedStart = 0;
    double copiedEnd = 0;
    ffshim_announced_span source;
    int code = 0;
    {
        // The callback lives only for the blocking bridge call: a stop during it cancels FFmpeg,
        // and a stop after it finds no callback registered.
        const std::stop_callback stop(token, [cancellation] { cancellation->cancel(); });
        code = ffshim_remux_trim_reporting(
            job.asset().sourceURL.c_str(), url.c_str(), muxer, wholeFile,
            job.settings().preserveSubtitles, cancellation->pointer(), &reportCopied,
            const_cast<VideoExportProgress*>(&progress), &copiedStart, &copiedEnd,
            trim.startSeconds, trim.endSeconds, carried ? &*carried : nullptr, &source);
    }
    // Checked before the result code, so a stop that made the bridge fail is thrown as a
    // cancellation, not as a copy error.
    platform::checkCancellation(token);
    if (code == FFSHIM_UNREPRESENTABLE) {
        throw FFmpegMediaError(AVFoundationVideoExporter::unrepresentableCopy);
    }
    if (code == FFSHIM_TIMES_GO_BACK) {
        throw FFmpegMediaError(AVFoundationVideoExporter::timesGoBack);
    }
    if (code == FFSHIM_END_NOT_STORABLE) {
        // Blamed on the source URL, in keeping with the exporter's errors naming the source rather
        // than the hidden output.
        throw CorvaneError::losslessTrimUnsupported(job.asset().sourceURL);
    }
    checkWriteResult(code, "Could not copy source tracks into the selected container", token);
    // Returns the range the bridge reports as copied, together with the span the source announced
    // as the bridge read it.
    return {copiedStart, copiedEnd, VideoOutputCheck::announcedSpan(source)};
}

void transcodeWithFFmpegReader(const VideoExportJob& job, const Path& url,
                               const VideoExportProgress& progress, std::stop_token token) {
    const Path& source = job.asset().sourceURL;
    const std::unique_ptr<FFmpegMediaReader> video = FFmpegMediaReader::open(
        source, {.decode = true, .decodeAudio = false, .decodeVideo = true}, token);
    // Only the video reader is cancelled by a stop; the audio reader is opened only when the
    // source has audio, so audio.get() is null otherwise.
    const std::stop_callback stop(token, [&video] { video->cancel(); });
    std::unique_ptr<FFmpegMediaReader> audio;
    if (video->descriptor().hasAudio()) {
        audio = FFmpegMediaReader::open(
            source, {.decode = true, .decodeAudio = true, .decodeVideo = false}, token);
    }
    encodeReporting(job, url, *video, audio.get(), progress, token);
}

void encodeWithSystemReaders(const VideoExportJob& job, const Path& url,
                             const VideoExportProgress& progress, std::stop_token token) {
    const Path& source = job.asset().sourceURL;
    const VideoDescriptor& descriptor = job.asset().descriptor;
    const auto video =
        AVFoundationSampleReader::open(source, platform::MediaType::video, descriptor, token);
    // A source with no readable video track is refused as unsupported; a missing audio reader is
    // passed on as null.
    if (!video) {
        throw CorvaneError::unsupportedVideo(source);
    }
    const auto audio =
        AVFoundationSampleReader::open(source, platform::MediaType::audio, descriptor, token);
    encodeReporting(job, url, *video, audio.get(), progress, token);
}

} // namespace

VideoExporter::Paths VideoExporter::production() {
    Paths paths;
    paths.prepareSubtitles = [](const VideoExportJob& job, const std::stop_token& token) {
        return SegmentedVideoWriter::prepareSubtitles(job, token);
    };
    paths.exportSession = &AVFoundationVideoExporter::exportVideo;
    paths.remux = &remux;
    paths.transcodeWithFFmpegReader = &transcodeWithFFmpegReader;
    paths.encodeWithSystemReaders = &encodeWithSystemReaders;
    // All four probes come from one VideoOutputCheck::Probes, so the exporter's checks use the
    // same probes as VideoOutputCheck's production setup.
    const VideoOutputCheck::Probes probes = VideoOutputCheck::production();
    paths.inspect = probes.inspect;
    paths.videoSpan = probes.videoSpan;
    paths.inspectMeasuring = probes.inspectMeasuring;
    paths.sourcePictures = probes.sourcePictures;
    paths.sourceTracks = &VideoMetadata::readTracks;
    paths.applyMetadata = [](const VideoExportJob& job, const Path& url, double start, double end,
                             bool startsOnWholePicture, const std::stop_token& token) {
        // A copy that kept every track wrote the merge's tags and chapters
        // itself: only the check remains, and the file is written once.
        if (VideoMetadata::carriedByCopy(job)) {
            VideoMetadata::verify(job, url, token);
            return;
        }
        VideoMetadata::apply(job, url, start, end, token, startsOnWholePicture);
    };
    return paths;
}

} // namespace corvane
