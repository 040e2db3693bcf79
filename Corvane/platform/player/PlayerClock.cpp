#include "Corvane/platform/player/PlayerClock.h"

#include "Corvane/platform/ContinuousClock.h"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace corvane::platform {
namespace {

// Media times handed out use microseconds.
constexpr std::int32_t timescale = 1'000'000;
// Heard sound this close to the running clock is left alone (it moves in
// steps of the device's period); further apart, the clock jumps to it.
constexpr double followTolerance = 0.004;

double continuousSeconds() {
    const auto since = ContinuousClock::now().time_since_epoch();
    return std::chrono::duration<double>(since).count();
}

} // namespace

PlayerClock::PlayerClock(HostTime hostTime)
    : hostTime_(hostTime ? std::move(hostTime) : HostTime(continuousSeconds)) {
    anchorHost_ = hostNow();
}

double PlayerClock::hostNow() const {
    return hostTime_();
}

void PlayerClock::setRate(double rate, const MediaTime& time) {
    const double seconds = time.seconds();
    rate_ = std::isfinite(rate) ? rate : 0;
    anchorMedia_ = std::isfinite(seconds) ? seconds : anchorMedia_;
    anchorHost_ = hostNow();
    lastReported_ = anchorMedia_;
    if (rateObserver_) {
        rateObserver_(rate_, anchorMedia_);
    }
}

MediaTime PlayerClock::currentTime() const {
    if (rate_ == 0) {
        return MediaTime::fromSeconds(anchorMedia_, timescale);
    }
    const double now = hostNow();
    double running = anchorMedia_ + rate_ * (now - anchorHost_);
    if (heardSound_) {
        if (const std::optional<double> heard = heardSound_()) {
            if (std::abs(*heard - running) > followTolerance) {
                anchorMedia_ = *heard;
                anchorHost_ = now;
                running = *heard;
            }
        }
    }
    // Never backwards: a correction that would go back waits for time to
    // catch up instead.
    lastReported_ = std::max(lastReported_, running);
    return MediaTime::fromSeconds(lastReported_, timescale);
}

} // namespace corvane::platform
