#pragma once

#include "CorvaneKit/video/VideoDescriptor.h"
#include "CorvaneKit/video/VideoExportJob.h"
#include "CorvaneKit/video/VideoExportResult.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <utility>

struct ffshim_announced_span;

namespace corvane {

// The check every export route ends with: an export is done only when the
// file it wrote holds the picture that was asked for. Sizes and a positive
// duration are not enough: a source cut short (whose index still announces
// its whole length) copies "successfully" up to where its data stops, and a
// trim range with sound but no picture copies the picture from before it.
class VideoOutputCheck {
public:
    using Path = std::filesystem::path;

    static constexpr const char* noVideoTrack =
        "The exported file holds no video track. Keep a video track checked in Metadata & "
        "tracks.";

    // What the source shows of a trim (ffshim_trim_video_span), in seconds
    // from its start: where the pictures presented in the range end by their
    // own frames, and until when the last of them stays shown (to the range's
    // end while a later picture follows it, as after a still stretch).
    struct SourcePictures {
        double ownEnd = 0;
        double shownUntil = 0;
    };

    // How files are looked at; replaceable for tests.
    struct Probes {
        // Facts of the written file: by its name, or, with byContent, through
        // FFmpeg whatever it is named.
        std::function<VideoDescriptor(const Path&, bool byContent, std::stop_token)> inspect;
        // The span of a file's first moving video track: as its index
        // announces it, or as measured from its packets; none without one.
        std::function<std::optional<VideoSpan>(const Path&, bool announced, std::stop_token)>
            videoSpan;
        // Both of the written file from one open of it, where one serves
        // (inspect by content, and the measured span): may be empty, and may
        // give nothing back or throw, leaving it to the two above.
        std::function<std::optional<std::pair<VideoDescriptor, std::optional<VideoSpan>>>(
            const Path&, bool byContent, std::stop_token)>
            inspectMeasuring;
        // What the source shows of [start, end); none when it cannot tell.
        // May be empty: the written picture is then held to the whole range.
        std::function<std::optional<SourcePictures>(const Path&, double start, double end,
                                                    std::stop_token)>
            sourcePictures;
    };

    static Probes production();

    // What a copy found its source to announce, as a span.
    static std::optional<VideoSpan> announcedSpan(const ffshim_announced_span& span);

    // Checks the file at outputURL against the job and returns what was
    // written. copied is the source range a lossless cut really copied (it
    // may start at the key frame before the trim). Throws CorvaneError naming
    // the source: invalidTrimRange when the range holds no picture of the
    // source, cannotDecode when the written picture falls short of it (the
    // source ends before its announced length), invalidVideoOutput when the
    // written file is empty or has no duration; FFmpegMediaError noVideoTrack
    // when picture was asked for and the file has no moving video track (the
    // metadata merge left out every one the user unchecked); inspection and
    // reading errors as they come.
    // announcedSource is the source's span as it announced it when the route
    // opened it; without it the source is opened again to read it.
    static VideoExportResult check(const Probes& probes, const VideoExportJob& job,
                                   const Path& outputURL, std::optional<VideoOutputTimeline> copied,
                                   bool byContent, const std::stop_token& token,
                                   std::optional<VideoSpan> announcedSource = std::nullopt);

    // The span rule of check, on spans already measured: the picture asked
    // for is the trim (or the whole source) within the source's announced
    // video span; the written picture must last as long, less a few frames,
    // plus what a lossless cut copied before the trim's start. A file is
    // measured by each picture's own frame, so a still stretch that holds the
    // source's last picture to the trim's end is not seen in it: when the
    // written picture falls short, sourcePictures (asked only then; may be
    // empty) tells what the source shows, and the written picture must then
    // reach where the source's own pictures end, provided the source goes on
    // showing its last one to the trim's end (data that stops is no still).
    static void
    verifySpan(const VideoExportJob& job, std::optional<VideoSpan> source,
               std::optional<VideoSpan> written, std::optional<VideoOutputTimeline> copied,
               const std::function<std::optional<SourcePictures>(double start, double end)>&
                   sourcePictures = {});
};

} // namespace corvane
