#pragma once

#include "CorvaneKit/platform/media/MediaTime.h"

namespace corvane {

// The playback clock both renderers follow: media time runs at `rate` from
// the time last set. A rate change takes effect at once, whether or not the
// renderers hold enough media. Every call comes from the GUI thread.
class RenderClock {
public:
    virtual ~RenderClock() = default;

    // From now on, media time is `time` advancing at `rate` (0 stops it).
    virtual void setRate(double rate, const platform::MediaTime& time) = 0;
    virtual double rate() const = 0;
    virtual platform::MediaTime currentTime() const = 0;
};

} // namespace corvane
