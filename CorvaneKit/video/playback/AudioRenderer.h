#pragma once

#include "CorvaneKit/platform/media/SampleBuffer.h"

#include <memory>
#include <string>

namespace corvane {

// Where playback puts its sound: samples of packed float PCM, played when the
// render clock reaches their presentation times. Every call comes from the
// GUI thread.
class AudioRenderer {
public:
    virtual ~AudioRenderer() = default;

    virtual void enqueue(std::shared_ptr<const platform::SampleBuffer> sample) = 0;
    // Drops everything queued and not yet played.
    virtual void flush() = 0;
    // False while enough sound is queued.
    virtual bool isReadyForMoreMediaData() const = 0;
    // True once the renderer cannot go on; failureMessage() then says why
    // (empty when it does not know).
    virtual bool hasFailed() const = 0;
    virtual std::string failureMessage() const = 0;
};

} // namespace corvane
