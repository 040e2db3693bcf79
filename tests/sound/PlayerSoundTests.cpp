// The player's sound through a real sound server: what comes out of the
// sink is recorded and compared with what was played. Every test that times
// the sound runs under judgeUnstarved: a failure of a run the machine's
// load starved is run again, not reported (and the test skipped, saying
// so, when every run was starved).
#include "Corvane/platform/player/PlayerOutputs.h"
#include "NullSinkServer.h"
#include "RecordedSound.h"
#include "StarvationWatch.h"
#include "tests/ffshim/MediaFixtures.h"
#include "tests/playback/PlaybackFakes.h"

#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <gtest/gtest.h>
#include <thread>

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

// A 1080p film whose sound is noise: every few milliseconds of it are found
// in one place of the original only.
std::filesystem::path noiseFilm() {
    return testing::cachedFFmpegOutput(
        "noise.mp4",
        {"-f",       "lavfi",
         "-i",       "testsrc2=size=1920x1080:rate=25:duration=20",
         "-f",       "lavfi",
         "-i",       "anoisesrc=color=white:amplitude=0.5:seed=7:sample_rate=48000:duration=20",
         "-c:v",     "libx264",
         "-preset",  "ultrafast",
         "-pix_fmt", "yuv420p",
         "-c:a",     "aac",
         "-b:a",     "192k",
         "-ac",      "2",
         "-shortest"});
}

// The 20 s film in a player whose sound goes to the server, its pictures
// shown in a window of the sheet's size, as the pictures are converted.
struct FilmPlayer {
    explicit FilmPlayer(const std::filesystem::path& film)
        : playback(film, 20, {0, 20}, outputs.forPlayback(), ffmpegPlaybackReaderOpener()) {
        outputs.video->setDisplayBox(QSize(960, 540));
        playback.activate();
    }
    bool waitLoaded() {
        return playbacktest::waitFor([&] { return !playback.isLoading(); });
    }
    // Plays until the clock is past `seconds`; true when the sound is then
    // heard through the server.
    bool playAudiblyPast(double seconds) {
        playback.togglePlayPause();
        return playbacktest::waitFor([&] { return playback.position() > seconds; }) &&
               outputs.audio->isAudible();
    }

    platform::PlayerOutputs outputs = platform::PlayerOutputs::make();
    FFmpegPlaybackController playback;
};

// The film's sound as FFmpeg decodes it, as the monitor records it.
std::vector<std::int16_t> originalSound(const std::filesystem::path& film) {
    return soundtest::readSamples(
        testing::cachedFFmpegOutput("noise.raw", {"-i", film.string(), "-vn", "-f", "s16le", "-ac",
                                                  "1", "-ar", std::to_string(recordRate)}));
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

// Whether the server plays the player's sound now: what it says it heard
// moves on.
bool soundMovesOn(const platform::PlayerOutputs& outputs) {
    const std::optional<double> before = outputs.audio->heardSeconds();
    playbacktest::spin(std::chrono::milliseconds(60));
    const std::optional<double> after = outputs.audio->heardSeconds();
    return outputs.audio->isAudible() && before && after && *after > *before + 0.02;
}

void expectContinuous(const std::vector<std::int16_t>& recorded,
                      const std::vector<std::int16_t>& original, double startedNear);

// Every test here plays to the shared server, and is skipped where that
// server cannot start.
class PlayerSoundTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!server.isReady()) {
            GTEST_SKIP() << "no sound server could start here (pulseaudio and pactl are needed)";
        }
    }

    soundtest::NullSinkServer& server = soundtest::sharedServer();
};

TEST_F(PlayerSoundTest, ATonePlaysThroughTheSoundServerAtItsPitchForTheRangeLength) {
    const std::filesystem::path clip = toneClip();
    soundtest::judgeUnstarved(server.serverProcess(), [&] {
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
    });
}

// What is heard after a pause or a seek: the recording is loud for as long
// as the range was played up to that moment, and not longer (the sound the
// device had buffered ahead is held or dropped, not played out). The moment is read
// from the player's clock, which is good to a few tens of milliseconds (runs
// spread from -25 to +60 ms), so the figure is the median of five runs; the
// sound played on for more than 100 ms when the device's buffer was kept.
TEST_F(PlayerSoundTest, PauseAndSeekSilenceTheSoundAtOnce) {
    const std::filesystem::path clip = toneClip();
    struct Case {
        const char* name;
        std::function<void(FFmpegPlaybackController&)> silence;
    };
    const Case cases[] = {
        {"pause", [](FFmpegPlaybackController& playback) { playback.togglePlayPause(); }},
        {"seek", [](FFmpegPlaybackController& playback) { playback.load(playback.range(), 0.1); }},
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
    soundtest::judgeUnstarved(server.serverProcess(), [&] {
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
    });
}

// Twenty pauses and resumes of a 1080p film, a few hundred milliseconds to
// a second apart: every resume is heard, from the moment its pause was heard
// (nothing skipped, nothing repeated), every pause is silent at once, and the
// picture keeps to the clock. The recording is matched against the original
// sound to tell which moment each pause and resume was heard at.
TEST_F(PlayerSoundTest, EveryResumeOfManyIsHeardFromWhereItsPauseWas) {
    const std::filesystem::path film = noiseFilm();
    const std::vector<std::int16_t> original = originalSound(film);
    ASSERT_GT(original.size(), static_cast<std::size_t>(recordRate) * 19);

    soundtest::judgeUnstarved(server.serverProcess(), [&] {
        ASSERT_TRUE(server.startRecording(recordRate));
        FilmPlayer player(film);
        ASSERT_TRUE(player.waitLoaded());
        const platform::PlayerOutputs& outputs = player.outputs;
        FFmpegPlaybackController& playback = player.playback;
        playbacktest::spin(std::chrono::milliseconds(300));

        constexpr int pauses = 20;
        const int playing[] = {500, 800, 450, 1000, 650};
        const int pausing[] = {600, 400, 1000, 450, 800, 500};
        struct Pause {
            double position = 0; // the clock where it paused
            double lasted = 0;   // seconds until the resume
            double pictureLag = 0;
        };
        std::vector<Pause> log;
        playback.togglePlayPause();
        for (int i = 0; i <= pauses; ++i) {
            playbacktest::spin(std::chrono::milliseconds(playing[i % std::size(playing)]));
            Pause pause;
            pause.pictureLag =
                outputs.clock->currentTime().seconds() - outputs.video->currentPictureTime();
            playback.togglePlayPause();
            pause.position = playback.position();
            QElapsedTimer held;
            held.start();
            playbacktest::spin(std::chrono::milliseconds(pausing[i % std::size(pausing)]));
            if (i < pauses) {
                playback.togglePlayPause();
            }
            pause.lasted = static_cast<double>(held.nsecsElapsed()) / 1e9;
            log.push_back(pause);
        }
        playback.stop();
        const std::vector<std::int16_t> recorded = server.stopRecording();

        // Gaps shorter than the shortest pause inside one stretch of sound are a
        // busy machine letting the sound run dry for a moment; they are not
        // pauses, but they are counted.
        const std::vector<soundtest::LoudRun> runs = soundtest::loudRuns(recorded, recordRate, 250);
        std::printf("[ sound ] dropouts while playing: %zu\n",
                    soundtest::loudRuns(recorded, recordRate, 5).size() - runs.size());
        ASSERT_EQ(runs.size(), log.size())
            << "every resume is heard, after its pause a silence; sound heard (ms):"
            << soundtest::describe(runs, recordRate);
        constexpr std::size_t piece = recordRate / 100;
        constexpr std::size_t edge = recordRate / 500;
        const auto seconds = [](std::size_t samples) {
            return static_cast<double>(samples) / recordRate;
        };
        std::printf("[ sound ] pause  heard on (ms)  silence before the resume (ms)  "
                    "skipped (+) or repeated (-) (ms)  picture behind the clock (ms)\n");
        double heardEnd = 0;
        for (std::size_t i = 0; i < log.size(); ++i) {
            SCOPED_TRACE("pause " + std::to_string(i + 1));
            const soundtest::LoudRun& run = runs[i];
            if (i > 0) {
                const std::size_t from = run.begin + edge;
                const soundtest::Match resumed = soundtest::locate(
                    recorded, from, piece, original, recordRate, heardEnd - 0.25, heardEnd + 0.25);
                EXPECT_GT(resumed.likeness, 0.5) << "the resume's sound is not the film's";
                const double skipped = resumed.seconds - seconds(edge) - heardEnd;
                const double silence = seconds(run.begin - runs[i - 1].end) - log[i - 1].lasted;
                std::printf("[ sound ] %5zu  %13s  %30.0f  %32.1f\n", i, "", silence * 1000,
                            skipped * 1000);
                EXPECT_LT(std::abs(skipped), 0.03) << "the resume skipped or repeated sound";
            }
            const std::size_t from = run.end - edge - piece;
            const soundtest::Match paused =
                soundtest::locate(recorded, from, piece, original, recordRate,
                                  log[i].position - 0.3, log[i].position + 0.3);
            EXPECT_GT(paused.likeness, 0.5) << "the sound before the pause is not the film's";
            heardEnd = paused.seconds + seconds(piece + edge);
            const double heardOn = heardEnd - log[i].position;
            std::printf("[ sound ] %5zu  %13.1f  %30s  %32s  %29.0f\n", i + 1, heardOn * 1000, "",
                        "", log[i].pictureLag * 1000);
            EXPECT_LT(heardOn, 0.05) << "the pause was not silent at once";
            EXPECT_GT(heardOn, -0.05) << "the pause cut off sound played before it";
            EXPECT_LT(std::abs(log[i].pictureLag), 0.15) << "the picture does not follow the clock";
        }
    });
}

// Twenty seeks, each while playing and followed by play: the sound after
// each is heard, from the place sought. A seek replaces the device's stream
// to drop what it buffered; none of the new ones may stay mute.
TEST_F(PlayerSoundTest, EverySeekOfManyIsHeardFromThePlaceSought) {
    const std::filesystem::path film = noiseFilm();
    const std::vector<std::int16_t> original = originalSound(film);

    soundtest::judgeUnstarved(server.serverProcess(), [&] {
        ASSERT_TRUE(server.startRecording(recordRate));
        FilmPlayer player(film);
        ASSERT_TRUE(player.waitLoaded());
        FFmpegPlaybackController& playback = player.playback;
        playbacktest::spin(std::chrono::milliseconds(300));

        constexpr int seeks = 20;
        std::vector<double> targets;
        playback.togglePlayPause();
        for (int i = 0; i < seeks; ++i) {
            playbacktest::spin(std::chrono::milliseconds(400));
            targets.push_back(0.5 + (i * 7 % 17));
            playback.load(playback.range(), targets.back());
            ASSERT_TRUE(playbacktest::waitFor([&] { return !playback.isLoading(); }));
            playbacktest::spin(std::chrono::milliseconds(300));
            playback.togglePlayPause();
        }
        playbacktest::spin(std::chrono::milliseconds(400));
        playback.stop();
        const std::vector<std::int16_t> recorded = server.stopRecording();

        const std::vector<soundtest::LoudRun> runs = soundtest::loudRuns(recorded, recordRate, 250);
        ASSERT_EQ(runs.size(), targets.size() + 1)
            << "the sound after every seek is heard; sound heard (ms):"
            << soundtest::describe(runs, recordRate);
        for (std::size_t i = 0; i < targets.size(); ++i) {
            SCOPED_TRACE("seek to " + std::to_string(targets[i]) + " s");
            constexpr std::size_t piece = recordRate / 100;
            constexpr std::size_t edge = recordRate / 500;
            const soundtest::Match heard =
                soundtest::locate(recorded, runs[i + 1].begin + edge, piece, original, recordRate,
                                  targets[i] - 0.1, targets[i] + 0.1);
            EXPECT_GT(heard.likeness, 0.5) << "the sound after the seek is not the film's there";
            EXPECT_NEAR(heard.seconds - static_cast<double>(edge) / recordRate, targets[i], 0.03);
        }
    });
}

// A device that reports itself active but plays nothing (here: the sound
// server's sink suspended under a playing stream) is noticed: the stream is
// replaced first, the clock standing meanwhile, and when the new one plays
// nothing either, the sound goes on silently, so the clock and the picture
// run on instead of waiting for it; while the sink stays suspended it stays
// silent. The server's list of playback streams, read while the sink stands,
// shows the replacement.
TEST_F(PlayerSoundTest, ADeviceThatStopsPullingGivesWayToTheSilentClock) {
    const std::filesystem::path film = noiseFilm();
    const std::vector<std::int16_t> original = originalSound(film);
    soundtest::judgeUnstarved(server.serverProcess(), [&] {
        ASSERT_TRUE(server.startRecording(recordRate));
        FilmPlayer player(film);
        ASSERT_TRUE(player.waitLoaded());
        ASSERT_TRUE(player.playAudiblyPast(0.5));
        const platform::PlayerOutputs& outputs = player.outputs;
        FFmpegPlaybackController& playback = player.playback;

        ASSERT_TRUE(server.suspendSink(true));
        const double stalledAt = playback.position();
        // Every stream the player had on the server while the sink stood, until
        // the sound went silent.
        std::vector<int> streams;
        // Where the clock stood while the replacement was tried (it is made
        // after at most 2.5 s of a stream playing nothing, and given as
        // long).
        double heldUntilReplaced = stalledAt;
        QElapsedTimer stalled;
        stalled.start();
        while (stalled.elapsed() < 8000) {
            if (stalled.elapsed() < 3500) {
                heldUntilReplaced = playback.position();
            }
            if (outputs.audio->isAudible()) {
                for (const int stream : server.playbackStreams()) {
                    if (std::find(streams.begin(), streams.end(), stream) == streams.end()) {
                        streams.push_back(stream);
                    }
                }
            }
            playbacktest::spin(std::chrono::milliseconds(100));
        }
        const double position = playback.position();
        const double lag =
            outputs.clock->currentTime().seconds() - outputs.video->currentPictureTime();
        const bool audible = outputs.audio->isAudible();
        playback.stop();
        EXPECT_TRUE(server.suspendSink(false));
        server.stopRecording();

        // A player made after the device plays again starts without a hole:
        // nothing of the stall is left behind, in the player or the server.
        ASSERT_TRUE(server.startRecording(recordRate));
        {
            FilmPlayer next(film);
            ASSERT_TRUE(next.waitLoaded());
            playbacktest::spin(std::chrono::milliseconds(300));
            next.playback.togglePlayPause();
            playbacktest::spin(std::chrono::milliseconds(1500));
            next.playback.togglePlayPause();
            playbacktest::spin(std::chrono::milliseconds(300));
            next.playback.stop();
        }
        expectContinuous(server.stopRecording(), original, 0.1);

        EXPECT_FALSE(audible) << "the sound still waits for a device that pulls nothing";
        EXPECT_GE(streams.size(), 2U)
            << "the sound went silent without trying a new stream on the stalled device";
        EXPECT_LT(heldUntilReplaced - stalledAt, 0.3)
            << "the clock ran on while the stalled stream was replaced";
        EXPECT_GT(position - stalledAt, 2.0) << "the clock stood still with the device";
        EXPECT_LT(std::abs(lag), 0.15) << "the picture does not follow the clock";
    }, std::chrono::milliseconds(250));
}

// The sink suspended for a second under a playing film, too short for the
// stream to be given up: what the server says it heard stands meanwhile, so
// the clock waits for the sound instead of running ahead of it, and the
// sound goes on afterwards.
TEST_F(PlayerSoundTest, ASinkSuspendedForAMomentHoldsTheClock) {
    const std::filesystem::path film = noiseFilm();
    soundtest::judgeUnstarved(server.serverProcess(), [&] {
        ASSERT_TRUE(server.startRecording(recordRate));
        FilmPlayer player(film);
        ASSERT_TRUE(player.waitLoaded());
        ASSERT_TRUE(player.playAudiblyPast(1.0));
        const platform::PlayerOutputs& outputs = player.outputs;
        FFmpegPlaybackController& playback = player.playback;

        ASSERT_TRUE(server.suspendSink(true));
        playbacktest::spin(std::chrono::milliseconds(100));
        const double suspendedAt = playback.position();
        playbacktest::spin(std::chrono::milliseconds(1000));
        const double ranOn = playback.position() - suspendedAt;
        EXPECT_TRUE(server.suspendSink(false));
        const bool back = playbacktest::waitFor([&] { return soundMovesOn(outputs); },
                                                std::chrono::milliseconds(2000));
        playback.stop();
        server.stopRecording();

        EXPECT_LT(ranOn, 0.15) << "the clock ran on while the sink played nothing";
        EXPECT_TRUE(back) << "the sound did not go on after the sink did";
    }, std::chrono::milliseconds(100));
}

// Where each piece of a recording lies in the original, checked along one
// stretch: the sound runs on without a gap (one loud run) and without a
// skip or a repeat (every piece lies where the first one says it must).
void expectContinuous(const std::vector<std::int16_t>& recorded,
                      const std::vector<std::int16_t>& original, double startedNear) {
    const std::vector<soundtest::LoudRun> runs = soundtest::loudRuns(recorded, recordRate);
    ASSERT_EQ(runs.size(), 1U) << "the sound stopped; sound heard (ms):"
                               << soundtest::describe(runs, recordRate);
    constexpr std::size_t piece = recordRate / 100;
    constexpr std::size_t step = recordRate / 10;
    const std::size_t first = runs.front().begin + recordRate / 500;
    const soundtest::Match start = soundtest::locate(recorded, first, piece, original, recordRate,
                                                     startedNear - 0.3, startedNear + 0.3);
    ASSERT_GT(start.likeness, 0.5) << "the sound heard is not the film's near " << startedNear
                                   << " s; it is at " << [&] {
                                          const soundtest::Match anywhere = soundtest::locate(
                                              recorded, first, piece, original, recordRate, 0, 20);
                                          return std::to_string(anywhere.seconds) +
                                                 " s (likeness " +
                                                 std::to_string(anywhere.likeness) + ")";
                                      }();
    for (std::size_t from = first + step; from + piece < runs.front().end; from += step) {
        const double expected = start.seconds + static_cast<double>(from - first) / recordRate;
        const soundtest::Match heard = soundtest::locate(
            recorded, from, piece, original, recordRate, expected - 0.2, expected + 0.2);
        SCOPED_TRACE("heard at " + std::to_string((from - first) * 1000 / recordRate) + " ms");
        EXPECT_GT(heard.likeness, 0.5) << "the sound heard is not the film's";
        EXPECT_NEAR(heard.seconds, expected, 0.002) << "the sound skipped (+) or repeated (-)";
    }
}

// The window's thread held up while a 1080p film plays (as a busy moment of
// the window does), for 300 ms and for 800 ms: the sound, fed from a thread
// of its own with about a second decoded ahead, goes on without a gap and
// without a skip.
TEST_F(PlayerSoundTest, AWindowThreadHeldUpIsNotHeard) {
    const std::filesystem::path film = noiseFilm();
    const std::vector<std::int16_t> original = originalSound(film);

    for (const int hold : {300, 800}) {
        SCOPED_TRACE("held for " + std::to_string(hold) + " ms");
        soundtest::judgeUnstarved(server.serverProcess(), [&] {
            ASSERT_TRUE(server.startRecording(recordRate));
            FilmPlayer player(film);
            ASSERT_TRUE(player.waitLoaded());
            const platform::PlayerOutputs& outputs = player.outputs;
            FFmpegPlaybackController& playback = player.playback;
            playbacktest::spin(std::chrono::milliseconds(300));
            playback.togglePlayPause();
            playbacktest::spin(std::chrono::milliseconds(1500));
            ASSERT_TRUE(outputs.audio->isAudible()) << "the sound went to the silent output";
            std::this_thread::sleep_for(std::chrono::milliseconds(hold));
            playbacktest::spin(std::chrono::milliseconds(1500));
            const double played = playback.position();
            // Held, so that the recording ends inside the sound.
            playback.togglePlayPause();
            playbacktest::spin(std::chrono::milliseconds(300));
            playback.stop();
            const std::vector<std::int16_t> recorded = server.stopRecording();
            expectContinuous(recorded, original, played - 3.0 - hold / 1000.0);
        });
    }
}

// The sound server killed while a film plays and started again on the same
// socket: while it is gone the clock and the picture go on (silently), and
// the next play after it is back is heard, in the same player and in a new
// one.
TEST_F(PlayerSoundTest, ThePlayAfterTheSoundServerRestartsIsHeard) {
    const std::filesystem::path film = noiseFilm();

    soundtest::judgeUnstarved(server.serverProcess(), [&] {
        ASSERT_TRUE(server.startRecording(recordRate));
        FilmPlayer player(film);
        ASSERT_TRUE(player.waitLoaded());
        ASSERT_TRUE(player.playAudiblyPast(0.5));
        const platform::PlayerOutputs& outputs = player.outputs;
        FFmpegPlaybackController& playback = player.playback;

        server.killServer();
        const double killedAt = playback.position();
        // Long enough for a client that retries a lost server a few times
        // to give up.
        playbacktest::spin(std::chrono::milliseconds(4000));
        const double lag =
            outputs.clock->currentTime().seconds() - outputs.video->currentPictureTime();
        EXPECT_GT(playback.position() - killedAt, 3.0) << "the clock stopped with the server";
        EXPECT_LT(std::abs(lag), 0.15) << "the picture does not follow the clock";
        EXPECT_FALSE(outputs.audio->isAudible()) << "the sound still waits for a lost server";

        // Paused while the server starts: starting it holds this thread up
        // for seconds, which a playing film would have to catch up on.
        playback.togglePlayPause();
        ASSERT_TRUE(server.startServer()) << server.log();
        ASSERT_TRUE(server.startRecording(recordRate));
        playbacktest::spin(std::chrono::milliseconds(200));
        playback.togglePlayPause();
        playbacktest::spin(std::chrono::milliseconds(1000));
        const bool audible = outputs.audio->isAudible();
        playback.togglePlayPause();
        playbacktest::spin(std::chrono::milliseconds(300));
        const soundtest::LoudRun heard = [&] {
            const auto runs = soundtest::loudRuns(server.stopRecording(), recordRate, 250);
            return runs.empty() ? soundtest::LoudRun{} : runs.front();
        }();
        EXPECT_TRUE(audible) << "the play after the server came back went to the silent output";
        EXPECT_GT(heard.end - heard.begin, static_cast<std::size_t>(recordRate) * 8 / 10)
            << "the play after the server came back was not heard";
        playback.stop();

        // A new player, as a sheet opened afterwards has.
        ASSERT_TRUE(server.startRecording(recordRate));
        FilmPlayer fresh(film);
        ASSERT_TRUE(fresh.waitLoaded());
        FFmpegPlaybackController& another = fresh.playback;
        another.togglePlayPause();
        playbacktest::spin(std::chrono::milliseconds(1000));
        another.togglePlayPause();
        playbacktest::spin(std::chrono::milliseconds(300));
        another.stop();
        const auto runs = soundtest::loudRuns(server.stopRecording(), recordRate, 250);
        ASSERT_FALSE(runs.empty()) << "a new player after the restart was not heard";
        EXPECT_GT(runs.front().end - runs.front().begin,
                  static_cast<std::size_t>(recordRate) * 8 / 10)
            << "a new player after the restart was not heard";
    }, std::chrono::milliseconds(250));
}

// The sound server stopped for seconds while a film plays (as an
// overloaded machine or a headset changing profile holds it) and let go on:
// within a second the sound is heard again, without a key pressed, and from
// where the clock is, not from where it stopped. Stopped for 3 s, the
// server comes back while a new stream is tried on it; for 6 s, after the
// sound went on silently.
TEST_F(PlayerSoundTest, AServerThatStallsForSecondsIsHeardAgainWhenItGoesOn) {
    const std::filesystem::path film = noiseFilm();
    const std::vector<std::int16_t> original = originalSound(film);
    for (const int stalled : {3000, 6000}) {
        SCOPED_TRACE("stalled for " + std::to_string(stalled) + " ms");
        soundtest::judgeUnstarved(server.serverProcess(), [&] {
            ASSERT_TRUE(server.startRecording(recordRate));
            FilmPlayer player(film);
            ASSERT_TRUE(player.waitLoaded());
            ASSERT_TRUE(player.playAudiblyPast(0.5));
            const platform::PlayerOutputs& outputs = player.outputs;
            FFmpegPlaybackController& playback = player.playback;
            {
                const soundtest::FrozenServer frozen(server);
                playbacktest::spin(std::chrono::milliseconds(stalled));
            }
            QElapsedTimer thawed;
            thawed.start();
            const bool back = playbacktest::waitFor([&] { return soundMovesOn(outputs); },
                                                    std::chrono::milliseconds(3000));
            const double after = static_cast<double>(thawed.elapsed()) / 1000;
            // The server first renders the time it stood still at once.
            playbacktest::spin(std::chrono::milliseconds(400));
            ASSERT_TRUE(server.startRecording(recordRate));
            const double from = outputs.clock->currentTime().seconds();
            playbacktest::spin(std::chrono::milliseconds(1000));
            playback.togglePlayPause();
            playbacktest::spin(std::chrono::milliseconds(300));
            playback.stop();
            const std::vector<std::int16_t> recorded = server.stopRecording();

            ASSERT_TRUE(back) << "the sound did not come back after the server went on";
            EXPECT_LT(after, 1.0) << "the sound came back only after " << after << " s";
            expectContinuous(recorded, original, from);
        }, std::chrono::milliseconds(250));
    }
}

// The window's thread, watched by a timer: the longest it went without
// running one.
class WindowThreadWatch {
public:
    WindowThreadWatch() {
        tick_.setInterval(5);
        tick_.setTimerType(Qt::PreciseTimer);
        QObject::connect(&tick_, &QTimer::timeout, [this] {
            longest_ = std::max<std::int64_t>(longest_, since_.restart());
        });
        since_.start();
        tick_.start();
    }
    std::int64_t longestMilliseconds() const { return longest_; }

private:
    QTimer tick_;
    QElapsedTimer since_;
    std::int64_t longest_ = 0;
};

// A server that took the connection but does not answer (stopped, as a
// stuck one stands): loading a film and every play and pause after leave
// the window's thread free, the sound going on silently; once the server
// answers, the sound joins the playing film by itself.
TEST_F(PlayerSoundTest, AServerThatDoesNotAnswerNeverHoldsTheWindowsThread) {
    const std::filesystem::path film = noiseFilm();
    soundtest::judgeUnstarved(server.serverProcess(), [&] {
        ASSERT_TRUE(server.startRecording(recordRate));
        std::optional<soundtest::FrozenServer> frozen(std::in_place, server);
        FilmPlayer player(film);
        ASSERT_TRUE(player.waitLoaded());
        const platform::PlayerOutputs& outputs = player.outputs;
        FFmpegPlaybackController& playback = player.playback;
        const WindowThreadWatch watch;
        for (int press = 0; press < 4; ++press) {
            playback.togglePlayPause();
            playbacktest::spin(std::chrono::milliseconds(300));
        }
        playback.togglePlayPause();
        const double before = playback.position();
        playbacktest::spin(std::chrono::milliseconds(500));
        const double position = playback.position();
        const bool audible = outputs.audio->isAudible();
        const std::int64_t held = watch.longestMilliseconds();
        frozen.reset();
        const bool joined = playbacktest::waitFor([&] { return soundMovesOn(outputs); },
                                                  std::chrono::milliseconds(2000));
        playback.stop();

        EXPECT_LT(held, 150) << "the window's thread waited for the server";
        EXPECT_FALSE(audible) << "the sound went to a server that does not answer";
        EXPECT_GT(position - before, 0.4) << "the clock waited for the server";
        EXPECT_TRUE(joined) << "the sound did not join once the server answered";
    }, std::chrono::milliseconds(100));
}

// A stream made while the sound stands (a seek while paused makes one)
// takes nothing from the queue until the sound runs: what it took then
// would be silence, heard before the sound sought at the next play.
TEST_F(PlayerSoundTest, AStreamTakesNoSoundWhileTheSoundStands) {
    std::atomic<int> changes = 0;
    const auto connection = platform::SoundServerConnection::open([&] { ++changes; });
    ASSERT_NE(connection, nullptr);
    ASSERT_TRUE(playbacktest::waitFor([&] {
        return connection->state() != platform::SoundServerConnection::State::connecting;
    }));
    ASSERT_TRUE(connection->isReady());
    EXPECT_GT(changes.load(), 0) << "the connection did not say it changed";
    platform::SoundQueue queue(48'000, 2, platform::SoundQueue::SampleFormat::float32);
    queue.enqueue(playbacktest::audioSample(5.0, 1.0));
    queue.setRunning(false, 5.0);
    const platform::SoundServerStream stream(*connection, queue, true, {});
    ASSERT_TRUE(stream.isValid());
    playbacktest::spin(std::chrono::milliseconds(500));
    EXPECT_EQ(queue.framesPulled(), 0) << "the held stream took silence from the queue";
}

} // namespace
} // namespace corvane
