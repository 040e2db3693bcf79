#pragma once

#include "Corvane/platform/player/PlayerAudioOutput.h"
#include "Corvane/platform/player/PlayerClock.h"
#include "Corvane/platform/player/PlayerVideoOutput.h"
#include "CorvaneKit/video/playback/FFmpegPlaybackController.h"

#include <memory>
#include <optional>

namespace corvane::platform {

// The renderers and the clock of one player, wired together: the clock
// follows the sound while it is heard, and its rate changes start and hold
// the sound. GUI thread only.
struct PlayerOutputs {
    std::shared_ptr<PlayerClock> clock;
    std::shared_ptr<PlayerAudioOutput> audio;
    std::shared_ptr<PlayerVideoOutput> video;

    // `device`: where the sound goes. `hostTime`: what the clock runs on while no sound is heard
    // (the continuous clock when empty).
    static PlayerOutputs make(SoundDevice device = SoundDevice::defaultOutput,
                              PlayerClock::HostTime hostTime = {});

    FFmpegPlaybackController::Outputs forPlayback() const { return {video, audio, clock}; }
};

} // namespace corvane::platform
