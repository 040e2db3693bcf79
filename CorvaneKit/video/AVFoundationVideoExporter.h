#pragma once

#include "CorvaneKit/core/CorvaneError.h"
#include "CorvaneKit/platform/media/AssetWriter.h"
#include "CorvaneKit/video/SegmentedVideoWriter.h"
#include "CorvaneKit/video/VideoExportJob.h"
#include "CorvaneKit/video/VideoExportResult.h"
#include "CorvaneKit/video/VideoSampleReading.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

namespace corvane {

// One track the sample pump moves from a reader into a writer input.
struct EncodingTrack {
    VideoSampleReading* reader = nullptr;
    platform::AssetWriterInput* input = nullptr;
    platform::AssetWriter* writer = nullptr;
    VideoTrimRange range;
    // The segmented writer both tracks feed, when there is one.
    SegmentedVideoWriter* muxer = nullptr;
    // The range covers the whole source as its header tells it: where the
    // source's clock started again, the track runs on past the range's end.
    bool wholeSource = false;
};

// Re-encodes one trimmed video with the media engine's asset writer: H.264 or
// HEVC video, AAC audio, written as MP4 or QuickTime directly, or as
// fragments that a SegmentedVideoWriter remuxes into Matroska or into a file
// that keeps the source's subtitles.
class AVFoundationVideoExporter {
public:
    static constexpr double defaultFrameRate = 30;

    // Writes the job's trim of the source to url (which must not exist),
    // reading from freshly opened readers (audio optional). Blocks; call it
    // on a worker thread. Throws CorvaneError, FFmpegMediaError, the
    // readers' and the writer's errors, or platform::CancellationError once
    // `token` is stopped. After a failure the writer was cancelled and the
    // mux worker stopped; removing a partial file is the caller's task.
    static void encode(const VideoExportJob& job, const std::filesystem::path& url,
                       VideoSampleReading& videoReader, VideoSampleReading* audioReader,
                       std::stop_token token);

    // --- The export-session path: the media engine's export session writes
    // the whole job (a lossless copy, or an H.264 or HEVC preset).

    // Writes the job into url with an export session, or returns handOff()
    // for a re-encode with a set bitrate or Matroska output. Checks the
    // written file and returns it (no timeline). Blocks. Throws CorvaneError
    // (losslessTrimUnsupported, invalidTrimRange, videoEncodingUnsupported,
    // invalidVideoOutput), the session's and the inspection's errors, and
    // platform::CancellationError. Removes nothing itself.
    static VideoExportResult exportVideo(const VideoExportJob& job,
                                         const std::filesystem::path& url,
                                         const std::function<VideoExportResult()>& handOff,
                                         const std::function<void(double)>& progress,
                                         std::stop_token token);
    // The session preset for the mode and the resolution's box (turned for a
    // portrait source of width x height): a size preset only when the picture
    // would really be scaled. Throws CorvaneError videoEncodingUnsupported for
    // HEVC at 720p that would scale.
    static std::string presetName(const VideoExportSettings& settings, std::int64_t width,
                                  std::int64_t height, const std::filesystem::path& sourceURL);
    // What a refused session means: videoEncodingUnsupported for a re-encode,
    // losslessTrimUnsupported for a copy.
    static CorvaneError incompatibleError(const VideoExportJob& job);
    // Refuses a copy the output container cannot hold: losslessTrimUnsupported
    // for a trimmed copy, and for a copy of the whole file (nothing trimmed)
    // the FFmpegMediaError that every source track cannot be kept.
    [[noreturn]] static void refuseCopy(const VideoExportJob& job);
    // The text of that FFmpegMediaError.
    static constexpr const char* unrepresentableCopy =
        "The selected container or trim cannot preserve every source track. No tracks were "
        "discarded and no media was re-encoded.";
    // The FFmpegMediaError text of an export refused for the source's own
    // damage, its times going back partway through a track (less than a
    // clock starting again, which is read on): no other container, track
    // choice or route helps, so the text names the damage and advises nothing.
    static constexpr const char* timesGoBack =
        "This video's timestamps go back partway through a track, so its tracks can’t be "
        "written in order.";
    // The session file type for an output's extension: mp4, m4v, else
    // QuickTime.
    static std::string outputFileType(const std::filesystem::path& url);

    // --- The steps of encode, public for their tests.

    // The encoded frame size: the display size fitted into the resolution's
    // box, turned back to the stored orientation for a quarter-turned track
    // (unless the pictures are turned upright), sides even and at least 2.
    static PixelSize outputSize(PixelSize displaySize, VideoExportResolution resolution,
                                double rotationDegrees, bool turnsPicturesUpright = false);
    // The average bitrate: the job's, or 0.10 (HEVC) / 0.16 (H.264) bits per
    // pixel and frame, at least 500,000.
    static std::int64_t averageBitRate(const VideoExportSettings& settings, double frameRate,
                                       PixelSize size);
    // The nominal rate, 30 when the source gives none, within 1 to 240.
    static double frameRate(double nominalFrameRate);
    // Throws FFmpegMediaError for an HDR source with H.264.
    static platform::VideoOutputSettings
    videoSettings(const VideoExportSettings& settings, PixelSize size, double frameRate,
                  int bitDepth, const platform::FormatDescription& videoFormat, bool segmented);
    // Throws FFmpegMediaError when no AAC layout holds the source's channels.
    static platform::AudioOutputSettings
    audioSettings(const platform::FormatDescription& audioFormat);

    // An input from the bridge's helper; FFmpegMediaError "Could not configure
    // audio|video encoder: ..." when it refuses.
    static std::unique_ptr<platform::AssetWriterInput>
    makeWriterInput(platform::AssetWriter& writer, platform::MediaType mediaType,
                    const platform::OutputSettings& settings,
                    const std::optional<platform::FormatDescription>& hint);

    // Pumps both tracks on two threads; the first failure stops the other
    // track and is rethrown once both have ended. Returns the number of video
    // samples appended.
    static int pumpTracks(const EncodingTrack& video, const std::optional<EncodingTrack>& audio,
                          std::stop_token token);
    // Moves one track's samples within the window; returns how many were
    // appended.
    static int pumpTrack(const EncodingTrack& track, std::stop_token token);
    // The sample cut to [start, end) and moved back by start, or null when
    // nothing of it lies there. Throws FFmpegMediaError when it cannot be cut.
    static std::shared_ptr<const platform::SampleBuffer>
    retimeSample(const platform::SampleBuffer& sample, double start, double end);
    // Stops the readers and the mux stream; any thread.
    static void cancelTracks(VideoSampleReading& videoReader, VideoSampleReading* audioReader,
                             SegmentedVideoWriter* muxer);
};

} // namespace corvane
