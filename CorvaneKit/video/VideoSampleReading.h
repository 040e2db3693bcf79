#pragma once

#include "CorvaneKit/platform/media/AffineTransform.h"
#include "CorvaneKit/platform/media/SampleBuffer.h"
#include "CorvaneKit/video/VideoDescriptor.h"

#include <cstdint>
#include <memory>
#include <stop_token>

namespace corvane {

// A source of decoded samples of one file: bi-planar 4:2:0 video pixel buffers
// (NV12 or P010) or interleaved 32-bit float PCM audio, in presentation order,
// timed on the file's clock (0 is the file's first presented time).
//
// Threads: descriptor, rotationDegrees, bitDepth, transform and cancel may be
// called from any thread at any moment and never wait: the first four never
// change after the reader is made, and cancel only sets a flag. seek and
// nextSample block the calling (worker) thread and run one at a time per
// reader; a second caller waits for the first.
//
// Cancellation: after cancel(), or once the token of a running or later call
// is stopped, every seek and nextSample throws platform::CancellationError (a
// busy call gives up promptly). A cancelled reader stays cancelled; open a
// new one.
class VideoSampleReading {
public:
    virtual ~VideoSampleReading() = default;

    // What is known about the source file.
    virtual const VideoDescriptor& descriptor() const = 0;
    // Clockwise display rotation of the video in degrees; 0 for audio.
    virtual double rotationDegrees() const = 0;
    // 8 or 10: the depth of the video samples the reader delivers (NV12 for 8,
    // P010 for 10).
    virtual int bitDepth() const = 0;
    // The display transform to put on an encoded video track of `width` pixels.
    virtual platform::AffineTransform transform(std::int32_t width) const = 0;

    // Asks the reader to stop; safe from any thread.
    virtual void cancel() noexcept = 0;

    // Restarts delivery at `seconds` on the source timeline. Throws
    // platform::CancellationError, or the reader's error.
    virtual void seek(double seconds, std::stop_token token) = 0;

    // Restarts delivery at the key frame at or before `seconds`, so that a
    // picture near it comes at once: the first video samples may start
    // before `seconds`. Readers that deliver from there anyway keep this.
    virtual void seekToKeyFrame(double seconds, std::stop_token token) {
        seek(seconds, std::move(token));
    }

    // The next decoded sample, or null at the end. Before any seek, delivery
    // starts at the beginning. Throws platform::CancellationError, or the
    // reader's error.
    virtual std::shared_ptr<const platform::SampleBuffer> nextSample(std::stop_token token) = 0;

    // Whether the samples read since the last seek went on past a point where
    // the source's clock started again (a file written to a pipe by an old
    // muxer): they continue the timeline, so the source lasts longer than
    // its header says. Called like nextSample.
    virtual bool clockRestarted() { return false; }
};

} // namespace corvane
