#pragma once

#include "CorvaneKit/platform/media/SampleBuffer.h"

#include <memory>
#include <string>

namespace corvane {

// Where playback puts its pictures. The implementation presents each
// enqueued frame when the render clock reaches its presentation time (at once
// when the sample is marked displayImmediately) and shows the whole picture,
// letterboxed. Every call comes from the GUI thread.
class VideoRenderer {
public:
    virtual ~VideoRenderer() = default;

    virtual void enqueue(std::shared_ptr<const platform::SampleBuffer> sample) = 0;
    // Drops queued frames; the picture on screen stays.
    virtual void flush() = 0;
    // Drops queued frames and clears the picture.
    virtual void flushAndRemoveImage() = 0;
    // False while enough frames are queued.
    virtual bool isReadyForMoreMediaData() const = 0;
    // True once the renderer cannot go on; failureMessage() then says why
    // (empty when it does not know).
    virtual bool hasFailed() const = 0;
    virtual std::string failureMessage() const = 0;
};

} // namespace corvane
