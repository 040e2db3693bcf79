#pragma once

#include "CorvaneKit/platform/media/SampleBuffer.h"
#include "CorvaneKit/video/VideoSampleReading.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <qcoro/qcorotask.h>
#include <stop_token>

namespace corvane {

// Decodes a reader's samples ahead on a worker into a small bounded queue, so
// that the decoder keeps working while the GUI thread presents, waits or
// paints, and the decode task takes a sample without a round trip through the
// event loop whenever one is ready.
//
// Threads: next, seek and close run on the GUI thread, one caller at a time
// (the controller's single decode task). The decoding runs as jobs on Qt's
// global pool, never two at once and never beside a seek, so the reader is
// used as its contract asks. The queue never calls its owner back: a waiting
// next() resumes through a future, and every step after a suspension uses
// only the queue's own shared state, so dropping the queue (or its owner)
// while a task waits is safe.
class DecodeAheadQueue {
public:
    struct Limits {
        // Decoding pauses once any one of these is reached.
        std::size_t samples = 64;
        std::int64_t videoFrames = 8;
        std::int64_t pixelBytes = std::int64_t{64} << 20;
    };

    explicit DecodeAheadQueue(std::shared_ptr<VideoSampleReading> reader);
    DecodeAheadQueue(std::shared_ptr<VideoSampleReading> reader, Limits limits);
    // Closes the queue.
    ~DecodeAheadQueue();
    DecodeAheadQueue(const DecodeAheadQueue&) = delete;
    DecodeAheadQueue& operator=(const DecodeAheadQueue&) = delete;

    // The next sample in the reader's order, or null at the end of the media.
    // Decoding goes on in the background whenever the queue has room. Throws
    // the reader's error once the samples read before it have been taken, and
    // platform::CancellationError when the queue is closed or `token`
    // stopped (which also stops a decode in progress).
    QCoro::Task<std::shared_ptr<const platform::SampleBuffer>> next(std::stop_token token);

    // Drops what was decoded ahead, lets the decode in progress end, then
    // seeks the reader on a worker. Throws the reader's seek error and
    // platform::CancellationError.
    QCoro::Task<> seek(double seconds, std::stop_token token);

    // Drops the queue for good: a waiting next() resumes and throws
    // platform::CancellationError, and the decode in progress ends after its
    // sample. Does not wait for it.
    void close();

    struct State;

private:
    std::shared_ptr<State> state_;
};

} // namespace corvane
