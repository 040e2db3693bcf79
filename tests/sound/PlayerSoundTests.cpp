// The player's sound through QAudioSink to a real sound server: a generated
// tone must come out of the sink at its pitch and for the length of the
// range played.
#include "Corvane/platform/player/PlayerOutputs.h"
#include "NullSinkServer.h"
#include "tests/ffshim/MediaFixtures.h"
#include "tests/playback/PlaybackFakes.h"

#include <QMediaDevices>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <gtest/gtest.h>

namespace corvane {
namespace {

constexpr int recordRate = 48'000;
constexpr double tonePitch = 880;

std::filesystem::path toneClip() {
    return testing::cachedFFmpegOutput(
        "tone.mkv", {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=2", "-f", "lavfi",
                     "-i", "sine=frequency=880:sample_rate=48000:duration=2", "-c:v", "libx264",
                     "-preset", "ultrafast", "-c:a", "aac", "-b:a", "128k", "-f", "matroska"});
}

struct Tone {
    double seconds = 0;
    double pitch = 0;
};

// How long the recording is loud (counted in 10 ms windows, so a moment
// when a busy machine let the sound run dry does not count) and its pitch
// from the spacing of rising zero crossings inside the loud windows.
Tone measure(const std::vector<std::int16_t>& samples) {
    constexpr int window = recordRate / 100;
    int loudWindows = 0;
    std::vector<double> periods;
    std::ptrdiff_t lastRise = -1;
    for (std::size_t start = 0; start + window <= samples.size(); start += window) {
        double energy = 0;
        for (int i = 0; i < window; ++i) {
            energy += std::pow(samples[start + i] / 32768.0, 2);
        }
        if (std::sqrt(energy / window) <= 0.05) {
            lastRise = -1;
            continue;
        }
        ++loudWindows;
        for (std::size_t i = std::max<std::size_t>(start, 1); i < start + window; ++i) {
            if (samples[i - 1] < 0 && samples[i] >= 0) {
                if (lastRise >= 0) {
                    periods.push_back(
                        static_cast<double>(static_cast<std::ptrdiff_t>(i) - lastRise));
                }
                lastRise = static_cast<std::ptrdiff_t>(i);
            }
        }
    }
    Tone tone;
    tone.seconds = loudWindows * static_cast<double>(window) / recordRate;
    if (periods.empty()) {
        return tone;
    }
    std::sort(periods.begin(), periods.end());
    const double median = periods[periods.size() / 2];
    double sum = 0;
    int count = 0;
    for (double period : periods) {
        if (period < median * 1.5) {
            sum += period;
            ++count;
        }
    }
    tone.pitch = recordRate / (sum / count);
    return tone;
}

TEST(PlayerSoundTest, ATonePlaysThroughTheSoundServerAtItsPitchForTheRangeLength) {
    soundtest::NullSinkServer& server = soundtest::sharedServer();
    if (!server.isReady()) {
        GTEST_SKIP() << "no sound server could start here (pulseaudio and pactl are needed)";
    }
    const std::filesystem::path clip = toneClip();
    ASSERT_FALSE(QMediaDevices::defaultAudioOutput().isNull())
        << "the sound server runs but Qt sees no output on it";

    // Recording first: its low latency keeps the sink working in short
    // blocks instead of seconds-long ones.
    ASSERT_TRUE(server.startRecording(recordRate));
    const platform::PlayerOutputs outputs = platform::PlayerOutputs::make();
    FFmpegPlaybackController playback(clip, 2, {0.5, 1.5}, outputs.forPlayback(),
                                      ffmpegPlaybackReaderOpener());
    playback.activate();
    ASSERT_TRUE(playbacktest::waitFor([&] { return !playback.isLoading(); }));
    ASSERT_FALSE(playback.errorMessage().has_value()) << *playback.errorMessage();
    playbacktest::spin(std::chrono::milliseconds(300));

    playback.togglePlayPause();
    ASSERT_TRUE(playbacktest::waitFor([&] { return !playback.isPlaying(); }));
    EXPECT_TRUE(outputs.audio->isAudible()) << "the sound went to the silent output";
    playbacktest::spin(std::chrono::milliseconds(400));
    playback.stop();
    const std::vector<std::int16_t> recorded = server.stopRecording();
    ASSERT_GT(recorded.size(), static_cast<std::size_t>(recordRate))
        << "the monitor recorded nothing\n"
        << server.log();
    const Tone tone = measure(recorded);

    EXPECT_NEAR(tone.seconds, 1.0, 0.06) << "the range 0.5 ... 1.5 s is heard, no more";
    EXPECT_NEAR(tone.pitch, tonePitch, tonePitch * 0.01);
}

// What is heard after a pause or a seek: the recording is loud for as long
// as the range was played up to that moment, and not longer (the sound the
// device had buffered ahead is dropped, not played out). The moment is read
// from the player's clock, which is good to a few tens of milliseconds (runs
// spread from -25 to +60 ms), so the figure is the median of five runs; the
// sound played on for more than 100 ms when the device's buffer was kept.
TEST(PlayerSoundTest, PauseAndSeekSilenceTheSoundAtOnce) {
    soundtest::NullSinkServer& server = soundtest::sharedServer();
    if (!server.isReady()) {
        GTEST_SKIP() << "no sound server could start here (pulseaudio and pactl are needed)";
    }
    const std::filesystem::path clip = toneClip();
    struct Case {
        const char* name;
        std::function<void(FFmpegPlaybackController&)> silence;
    };
    const Case cases[] = {
        {"pause", [](FFmpegPlaybackController& playback) { playback.togglePlayPause(); }},
        {"seek", [](FFmpegPlaybackController& playback) {
             playback.load(playback.range(), 0.1);
         }},
    };
    const auto soundAfter = [&](const Case& c) {
        EXPECT_TRUE(server.startRecording(recordRate));
        const platform::PlayerOutputs outputs = platform::PlayerOutputs::make();
        FFmpegPlaybackController playback(clip, 2, {0, 2}, outputs.forPlayback(),
                                          ffmpegPlaybackReaderOpener());
        playback.activate();
        EXPECT_TRUE(playbacktest::waitFor([&] { return !playback.isLoading(); }));
        playbacktest::spin(std::chrono::milliseconds(300));
        playback.togglePlayPause();
        EXPECT_TRUE(playbacktest::waitFor([&] { return playback.position() > 0.7; }));
        EXPECT_TRUE(outputs.audio->isAudible()) << "the sound went to the silent output";
        const double played = outputs.clock->currentTime().seconds();
        c.silence(playback);
        playbacktest::spin(std::chrono::milliseconds(400));
        playback.stop();
        return measure(server.stopRecording()).seconds - played;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<double> runs;
        for (int run = 0; run < 5; ++run) {
            runs.push_back(soundAfter(c));
        }
        std::sort(runs.begin(), runs.end());
        const double median = runs[2];
        std::printf("[ sound ] after %s: median %.0f ms (from %.0f to %.0f ms)\n", c.name,
                    median * 1000, runs.front() * 1000, runs.back() * 1000);
        EXPECT_LT(median, 0.06) << "sound went on after the " << c.name;
        EXPECT_GT(median, -0.05) << "what was played before was not all heard";
    }
}

} // namespace
} // namespace corvane
