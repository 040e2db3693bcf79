#pragma once

#include "CorvaneKit/ffshim/ffshim_pipe.h"
#include "CorvaneKit/video/FFmpegCancellation.h"
#include "CorvaneKit/video/VideoExportJob.h"
#include "CorvaneKit/video/VideoTrimRange.h"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <thread>

namespace corvane {

// What the segment deliveries, the remux worker and the export's control
// operations share: the byte pipe, its cancel flag and the first failure to
// report. Every operation is safe from any thread at any time.
class MuxStream {
public:
    // Throws PlatformError coderReadCorrupt when the pipe cannot be made.
    MuxStream();
    ~MuxStream();
    MuxStream(const MuxStream&) = delete;
    MuxStream& operator=(const MuxStream&) = delete;

    ffshim_pipe* pipe() const { return pipe_; }
    // Sets the cancel flag and closes the pipe: the remux stops and blocked or
    // later writes fail at once. Idempotent.
    void stop() const;
    // The failure recorded so far (by a segment write or by the remux).
    std::exception_ptr failure() const;
    // Records error unless one is recorded already.
    void recordFirstFailure(std::exception_ptr error);
    // Records error, replacing any earlier one.
    void replaceFailure(std::exception_ptr error);

private:
    FFmpegCancellation control_;
    ffshim_pipe* pipe_;
    mutable std::mutex lock_;
    std::exception_ptr failure_; // under lock_
};

// Turns fragmented MPEG-4 segments into the destination file: each delivered
// segment goes into a byte pipe that a worker thread remuxes with FFmpeg into
// Matroska, MOV or MP4 (the bridge's muxer for the destination's extension),
// adding the subtitle streams of a source file cut to
// the trim range. Deliveries come from one thread at a time; finish and
// cancel from the owning export. No thread outlives the writer: destroying it
// unfinished stops the remux and joins the worker.
class SegmentedVideoWriter {
public:
    // Starts the remux worker. With a source, its subtitle streams (and, for
    // Matroska, its attachments) are added, cut to range. A positive
    // frameRate (the source's average) is the rate the output declares for
    // its pictures. Throws PlatformError
    // coderReadCorrupt when the pipe cannot be made, std::system_error when
    // no thread can be started.
    SegmentedVideoWriter(std::filesystem::path destination,
                         std::optional<std::filesystem::path> source, VideoTrimRange range,
                         double frameRate = 0);
    ~SegmentedVideoWriter();
    SegmentedVideoWriter(const SegmentedVideoWriter&) = delete;
    SegmentedVideoWriter& operator=(const SegmentedVideoWriter&) = delete;

    // Hands one segment to the remux; may block while the pipe is full. The
    // first failure (other than cancellation) is recorded with "Could not
    // write video and subtitle tracks"; every failure stops the stream. Never
    // throws.
    void appendSegment(std::span<const std::uint8_t> segment);

    // Ends the byte stream and waits until the destination is complete. A stop
    // requested on token stops the remux. Throws what the worker ended with:
    // FFmpegMediaError, or CancellationError (also after a failed segment
    // delivery: cancel() then returns the cause).
    void finish(const std::stop_token& token);

    // Stops everything, waits for the worker and returns the recorded
    // failure, if any. Never throws.
    std::exception_ptr cancel();

    const MuxStream& stream() const { return *stream_; }

    // How many subtitle tracks the job involves (used to route the export):
    // counted by FFmpeg for mkv, mp4, mov and m4v sources, against the output
    // container when a re-encode keeps subtitles; by the media engine for
    // other sources. Throws FFmpegMediaError (texts of the exporter's
    // routing), PlatformError when the media engine cannot read the source,
    // CancellationError. Any thread; blocks.
    static int prepareSubtitles(const VideoExportJob& job, const std::stop_token& token);

private:
    void join();

    std::shared_ptr<MuxStream> stream_;
    std::exception_ptr outcome_; // written by the worker, read after join
    std::thread worker_;
};

} // namespace corvane
