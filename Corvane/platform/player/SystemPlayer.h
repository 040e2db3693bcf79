#pragma once

#include <functional>
#include <memory>

namespace corvane {
class FFmpegPlaybackController;
}

namespace corvane::platform {

// The player of every video that is not Matroska: seeks exactly, with a
// completion that always fires; plays at rate 1 and stops at the playback end
// time; reports its time to periodic observers. GUI thread only; completions
// and observers are called on it, never inside the call that caused them.
class SystemPlayer {
public:
    // `finished` is false when the seek was superseded or cancelled.
    using SeekCompletion = std::function<void(bool finished)>;
    using TimeObserver = std::function<void(double seconds)>;

    virtual ~SystemPlayer() = default;

    // False when there is nothing to play.
    virtual bool hasCurrentItem() const = 0;
    virtual void play() = 0;
    virtual void pause() = 0;
    virtual double rate() const = 0;
    virtual double currentSeconds() const = 0;
    // Moves to exactly `seconds`; a newer seek or cancelPendingSeeks ends an
    // earlier one unfinished.
    virtual void seek(double seconds, SeekCompletion completion) = 0;
    virtual void cancelPendingSeeks() = 0;
    // Playback forward stops at `forward`; `reverse` bounds it from below.
    virtual void setPlaybackEndTimes(double reverse, double forward) = 0;
    // Calls `observer` every `interval` seconds with the current time; the
    // number returned removes it.
    virtual int addPeriodicTimeObserver(double interval, TimeObserver observer) = 0;
    virtual void removeTimeObserver(int token) = 0;
    // Ends decoding and clears the picture; a later seek starts afresh.
    virtual void tearDown() = 0;
    // The playback engine behind it, whose state the player view shows; none
    // for players without one.
    virtual FFmpegPlaybackController* engine() = 0;
};

} // namespace corvane::platform
