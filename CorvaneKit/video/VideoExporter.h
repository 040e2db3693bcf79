#pragma once

#include "CorvaneKit/video/VideoDescriptor.h"
#include "CorvaneKit/video/VideoExportJob.h"
#include "CorvaneKit/video/VideoExportResult.h"
#include "CorvaneKit/video/VideoMetadataEntry.h"
#include "CorvaneKit/video/VideoOutputCheck.h"

#include <filesystem>
#include <functional>
#include <stop_token>

namespace corvane {

// Told how much of one export is done, from 0 to 1, never going back, on the
// exporting thread; keep it short (post a copy to the GUI thread).
using VideoExportProgress = std::function<void(double fraction)>;

// Writes one export end to end into outputURL (the job's hidden temporary
// file, which must not exist): chooses the route (export session, FFmpeg
// remux, re-encode), writes, checks the written file, carries the source's
// tags and tracks into it, and returns what was written. Committing the file
// under its final name is the caller's.
//
// Blocks; call it on a worker thread, one export at a time per output. A
// stop on token ends it with platform::CancellationError. Throws
// CorvaneError (cannotCreateDestination for an existing output or the source
// itself, invalidTrimRange, unsupportedVideo, losslessTrimUnsupported,
// videoEncodingUnsupported, invalidVideoOutput, cannotDecode), all naming the
// source, never the hidden output; FFmpegMediaError, platform::PlatformError
// and std::system_error (a full disk, a vanished folder). After a failure the
// files this export created are gone and nothing else was touched: whatever
// took the output's name first (a file, a folder, a link) stays; the source is
// never written.
VideoExportResult exportVideo(const VideoExportJob& job, const std::filesystem::path& outputURL,
                              const VideoExportProgress& progress, std::stop_token token);

// The routing behind exportVideo, with its paths replaceable for tests.
class VideoExporter {
public:
    using Path = std::filesystem::path;

    // The work the routing hands out. Each creates only the file at the URL
    // it is given (never replacing anything there), removes what it created
    // when it fails, throws on failure and honours the token.
    struct Paths {
        // How many subtitle tracks decide the route.
        std::function<int(const VideoExportJob&, const std::stop_token&)> prepareSubtitles;
        // The export-session path; it calls handOff for the jobs it leaves to
        // the FFmpeg muxing path and returns its result.
        std::function<VideoExportResult(const VideoExportJob&, const Path&,
                                        const std::function<VideoExportResult()>& handOff,
                                        const VideoExportProgress&, std::stop_token)>
            exportSession;
        // The lossless copy; returns the source range it really copied.
        std::function<VideoOutputTimeline(const VideoExportJob&, const Path&,
                                          const VideoExportProgress&, std::stop_token)>
            remux;
        // FFmpeg decodes a Matroska source, the asset writer encodes.
        std::function<void(const VideoExportJob&, const Path&, const VideoExportProgress&,
                           std::stop_token)>
            transcodeWithFFmpegReader;
        // The media engine's readers decode, the asset writer encodes (with
        // FFmpeg writing Matroska or adding subtitles).
        std::function<void(const VideoExportJob&, const Path&, const VideoExportProgress&,
                           std::stop_token)>
            encodeWithSystemReaders;
        // Inspects a written file: by its name, or, with byContent, through
        // FFmpeg whatever it is named (a remux that kept the source's
        // container under another extension).
        std::function<VideoDescriptor(const Path&, bool byContent, std::stop_token)> inspect;
        // The span of a file's moving picture (VideoOutputCheck::Probes).
        std::function<std::optional<VideoSpan>(const Path&, bool announced, std::stop_token)>
            videoSpan;
        // Both from one open (VideoOutputCheck::Probes); may be empty.
        std::function<std::optional<std::pair<VideoDescriptor, std::optional<VideoSpan>>>(
            const Path&, bool byContent, std::stop_token)>
            inspectMeasuring;
        // What the source shows of a trim (VideoOutputCheck::Probes); may be
        // empty.
        std::function<std::optional<VideoOutputCheck::SourcePictures>(const Path&, double start,
                                                                      double end, std::stop_token)>
            sourcePictures;
        // The source's tracks, labelled as the track choices name them
        // (VideoMetadata::readTracks). Left empty, every excluded track
        // counts as one the source has.
        using Tracks = std::function<std::vector<VideoMetadataEntry>(const Path&)>;
        Tracks sourceTracks;
        // Carries the source's tags and tracks into the written file
        // (startsOnWholePicture as VideoExportResult has it).
        std::function<void(const VideoExportJob&, const Path&, double outputStart, double outputEnd,
                           bool startsOnWholePicture, const std::stop_token&)>
            applyMetadata;
    };

    // The real paths.
    static Paths production();

    explicit VideoExporter(Paths paths);

    // exportVideo with these paths.
    VideoExportResult exportVideo(const VideoExportJob& job, const Path& outputURL,
                                  const VideoExportProgress& progress,
                                  const std::stop_token& token) const;

    // Picks the path, writes the file and checks it; the result's timeline is
    // set only after the remux. A failing path leaves nothing it created.
    VideoExportResult route(const VideoExportJob& job, const Path& outputURL,
                            const VideoExportProgress& progress,
                            const std::stop_token& token) const;
    VideoExportResult exportWithFFmpeg(const VideoExportJob& job, const Path& outputURL,
                                       const VideoExportProgress& progress,
                                       const std::stop_token& token) const;
    VideoExportResult exportWithFFmpegMuxing(const VideoExportJob& job, const Path& outputURL,
                                             const VideoExportProgress& progress,
                                             const std::stop_token& token) const;

    // Whether a file, folder or link is at url (lstat: a dangling link
    // counts), or url names the source file itself, links resolved.
    static bool destinationTaken(const Path& url, const Path& sourceURL);

private:
    VideoExportResult exportOwned(const VideoExportJob& job, const Path& outputURL,
                                  const VideoExportProgress& progress,
                                  const std::stop_token& token) const;
    // The checks of VideoOutputCheck, with these paths' probes.
    VideoExportResult checkOutput(const VideoExportJob& job, const Path& outputURL,
                                  std::optional<VideoOutputTimeline> timeline, bool byContent,
                                  const std::stop_token& token) const;

    Paths paths_;
};

} // namespace corvane
