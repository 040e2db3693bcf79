/*
 * Builds one player's clock, sound output and video output and links them by callbacks: a rate
 * change on the clock starts or holds the sound, the sound reads the clock's time, and the clock
 * reads the media time of the sound being heard.
 */
#include "Corvane/platform/player/PlayerOutputs.h"

#include "CorvaneKit/video/VideoPictureToneMapper.h"

#include <utility>

namespace corvane::platform {

PlayerOutputs PlayerOutputs::make(SoundDevice device, PlayerClock::HostTime hostTime) {
    PlayerOutputs outputs;
    outputs.clock = std::make_shared<PlayerClock>(std::move(hostTime));
    outputs.audio = std::make_shared<PlayerAudioOutput>(device);
    outputs.video = std::make_shared<PlayerVideoOutput>(outputs.clock, videoPictureToneMapper());
    // Every callback captures only weak pointers, so the clock and the sound output never keep
    // each other alive; once its target is gone, a callback does nothing, reports 0 or reports no
    // heard sound.
    const std::weak_ptr<PlayerAudioOutput> audio = outputs.audio;
    outputs.clock->setRateObserver([audio](double rate, double time) {
        if (const auto sound = audio.lock()) {
            sound->setRunning(rate != 0, time);
        }
    });
    const std::weak_ptr<PlayerClock> clock = outputs.clock;
    outputs.audio->setClockTime([clock] {
        const auto time = clock.lock();
        return time ? time->currentTime().seconds() : 0.0;
    });
    outputs.clock->setHeardSound([audio]() -> std::optional<double> {
        const auto sound = audio.lock();
        return sound ? sound->heardSeconds() : std::nullopt;
    });
    return outputs;
}

} // namespace corvane::platform
