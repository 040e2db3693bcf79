#pragma once

#include "CorvaneKit/video/playback/RenderClock.h"

#include <functional>
#include <optional>

namespace corvane::platform {

// The render clock of the Qt player. Media time runs at the set rate on the
// continuous clock; while sound is being heard it follows the sound instead,
// so pictures keep to what the listener hears however the device's clock
// drifts. The time never runs backwards while the rate holds.
// GUI thread only.
class PlayerClock final : public RenderClock {
public:
    // The media time of the sound being heard right now, or none when no
    // sound of the playback is being heard.
    using HeardSound = std::function<std::optional<double>()>;
    // Host time in seconds (a monotonic clock).
    using HostTime = std::function<double()>;

    explicit PlayerClock(HostTime hostTime = {});

    void setHeardSound(HeardSound heardSound) { heardSound_ = std::move(heardSound); }
    // Called after every rate change (the sound output starts or holds).
    void setRateObserver(std::function<void(double rate, double time)> observer) {
        rateObserver_ = std::move(observer);
    }

    void setRate(double rate, const MediaTime& time) override;
    double rate() const override { return rate_; }
    MediaTime currentTime() const override;

private:
    double hostNow() const;

    HostTime hostTime_;
    HeardSound heardSound_;
    std::function<void(double, double)> rateObserver_;
    double rate_ = 0;
    // Media time `anchorMedia_` was current at host time `anchorHost_`.
    mutable double anchorMedia_ = 0;
    mutable double anchorHost_ = 0;
    mutable double lastReported_ = 0;
};

} // namespace corvane::platform
