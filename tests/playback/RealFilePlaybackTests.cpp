// A real Matroska file through FFmpegMediaReader, the controller and its
// decode task, with recording renderers on a clock the test moves: it moves
// only once the decode task has filled its look-ahead, so how busy the
// machine is changes nothing.
#include "ControllerHarness.h"
#include "CorvaneKit/video/FFmpegMediaReader.h"
#include "tests/ffshim/MediaFixtures.h"

#include <cmath>
#include <limits>

namespace corvane {
namespace {

using namespace playbacktest;

// Notes the clock's time at each enqueue.
class TimedVideoRenderer final : public VideoRenderer {
public:
    explicit TimedVideoRenderer(std::shared_ptr<RenderClock> clock) : clock_(std::move(clock)) {}

    void enqueue(std::shared_ptr<const SampleBuffer> sample) override {
        const double time = sample->presentationTime().seconds();
        if (sample->displayImmediately) {
            previews.push_back(time);
            return;
        }
        frames.push_back(time);
        clockAtEnqueue.push_back(clock_->currentTime().seconds());
    }
    void flush() override {}
    void flushAndRemoveImage() override {}
    bool isReadyForMoreMediaData() const override { return true; }
    bool hasFailed() const override { return false; }
    std::string failureMessage() const override { return {}; }

    std::vector<double> previews;
    std::vector<double> frames;
    std::vector<double> clockAtEnqueue;

private:
    std::shared_ptr<RenderClock> clock_;
};

std::filesystem::path matroskaClip() {
    return testing::cachedFFmpegOutput(
        "clip.mkv",
        {"-f",   "lavfi",   "-i",      "testsrc2=size=320x240:rate=25:duration=3",
         "-f",   "lavfi",   "-i",      "sine=frequency=440:sample_rate=48000:duration=3",
         "-c:v", "libx264", "-preset", "ultrafast",
         "-g",   "25",      "-bf",     "2",
         "-c:a", "aac",     "-f",      "matroska"});
}

// The start of the frame that holds the time, from the file's packet list.
double frameHolding(const std::filesystem::path& file, double time) {
    const auto reader = FFmpegMediaReader::open(
        file, FFmpegDecoding{.decode = false, .decodeAudio = false, .decodeVideo = true}, {});
    for (const VideoFrame& frame : reader->frameTimes(0, 10, {})) {
        if (frame.seconds <= time && time < frame.seconds + frame.duration) {
            return frame.seconds;
        }
    }
    return std::numeric_limits<double>::quiet_NaN();
}

// Both readers the player opens deliver the picture from the key frame
// before the time after a seek to a key frame. An exact seek of the media
// engine's reader starts at the frame that holds the time; FFmpeg's reader
// starts at the key frame either way.
TEST(RealFilePlaybackTest, ASeekToAKeyFrameDeliversThePictureFromTheKeyFrameBefore) {
    const std::vector<std::string> clip{
        "-f",   "lavfi",   "-i",      "testsrc2=size=160x120:rate=25:duration=3",
        "-f",   "lavfi",   "-i",      "sine=frequency=440:sample_rate=48000:duration=3",
        "-c:v", "libx264", "-preset", "ultrafast", "-g", "25", "-c:a", "aac", "-f"};
    const struct {
        const char* name;
        const char* format;
        PlaybackReaderOpener opener;
        double exactFirstPicture;
    } cases[] = {
        {"keys.mkv", "matroska", ffmpegPlaybackReaderOpener(), 1.0},
        {"keys.mp4", "mp4", mediaEnginePlaybackReaderOpener(), 1.48},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> arguments = clip;
        arguments.emplace_back(c.format);
        const auto reader = c.opener(testing::cachedFFmpegOutput(c.name, arguments), {});
        const auto firstPicture = [&] {
            while (const auto sample = reader->nextSample({})) {
                if (sample->imageBuffer) {
                    return sample->presentationTime().seconds();
                }
            }
            return -1.0;
        };
        // The key frames lie a second apart (the sound's priming may shift
        // the file's times by a few hundredths).
        reader->seekToKeyFrame(1.5, {});
        EXPECT_NEAR(firstPicture(), 1.0, 0.03);
        reader->seek(1.5, {});
        EXPECT_NEAR(firstPicture(), c.exactFirstPicture, 0.03);
    }
}

TEST(RealFilePlaybackTest, AMatroskaFileSeeksExactlyAndPlaysInOrderAheadOfTheClock) {
    auto log = std::make_shared<PlaybackLog>();
    auto clock = std::make_shared<ManualClock>(log);
    auto video = std::make_shared<TimedVideoRenderer>(clock);
    auto audio = std::make_shared<RecordingAudioRenderer>(log);
    const std::filesystem::path clip = matroskaClip();
    FFmpegPlaybackController playback(clip, 3, {0, 3},
                                      FFmpegPlaybackController::Outputs{video, audio, clock},
                                      ffmpegPlaybackReaderOpener());
    playback.activate();
    playback.load({0, 3}, 1.02);
    ASSERT_TRUE(waitFor([&] { return !playback.isLoading(); }));
    ASSERT_FALSE(playback.errorMessage().has_value()) << *playback.errorMessage();
    ASSERT_FALSE(video->previews.empty());
    const double shown = frameHolding(clip, 1.02);
    EXPECT_NEAR(video->previews.back(), shown, 1e-6) << "the frame that holds the target";

    playback.togglePlayPause();
    // Step the clock 20 ms at a time, each step once the decode task has
    // queued the media up to its look-ahead.
    for (;;) {
        const double now = clock->currentTime().seconds();
        // The frames the next step passes are queued, and the sound is
        // queued to within a packet of the 0.4 s look-ahead.
        ASSERT_TRUE(waitFor([&] {
            return !video->frames.empty() && video->frames.back() >= now + 0.04 &&
                   !audio->samples.empty() && audio->samples.back() >= now + 0.35;
        })) << "the decode task stalled at " << now;
        if (now >= 2.0) {
            break;
        }
        clock->advance(0.02);
    }
    ASSERT_TRUE(waitFor([&] { return playback.position() >= 2.0; }));
    playback.pause();
    EXPECT_GE(playback.position(), 2.0);

    ASSERT_GT(video->frames.size(), 20U);
    EXPECT_NEAR(video->frames.front(), shown + 0.04, 1e-6);
    for (std::size_t i = 0; i < video->frames.size(); ++i) {
        if (i > 0) {
            EXPECT_NEAR(video->frames[i] - video->frames[i - 1], 0.04, 1e-6) << "frame " << i;
        }
        EXPECT_LE(video->clockAtEnqueue[i], video->frames[i])
            << "frame " << video->frames[i] << " was queued after its time";
    }
    ASSERT_FALSE(audio->samples.empty());
    EXPECT_LE(audio->samples.front(), 1.02);
    EXPECT_TRUE(std::is_sorted(audio->samples.begin(), audio->samples.end()));

    playback.load({0, 3}, 0.5);
    ASSERT_TRUE(waitFor([&] { return !playback.isLoading(); }));
    EXPECT_NEAR(video->previews.back(), frameHolding(clip, 0.5), 1e-6);
    playback.stop();
    EXPECT_EQ(playback.readerOpenCount(), 1);
    spin(std::chrono::milliseconds(50));
}

// A paused seek to the exact start of a frame shows that frame, not the one
// before it: the first frame, a key frame, B-frames and the last frame.
TEST(RealFilePlaybackTest, APausedSeekToAFramesExactStartShowsThatFrame) {
    auto log = std::make_shared<PlaybackLog>();
    auto clock = std::make_shared<ManualClock>(log);
    auto video = std::make_shared<TimedVideoRenderer>(clock);
    auto audio = std::make_shared<RecordingAudioRenderer>(log);
    const std::filesystem::path clip = matroskaClip();
    const auto reader = FFmpegMediaReader::open(
        clip, FFmpegDecoding{.decode = false, .decodeAudio = false, .decodeVideo = true}, {});
    const std::vector<VideoFrame> frames = reader->frameTimes(0, 10, {});
    ASSERT_EQ(frames.size(), 75U);

    FFmpegPlaybackController playback(clip, 3, {0, 3},
                                      FFmpegPlaybackController::Outputs{video, audio, clock},
                                      ffmpegPlaybackReaderOpener());
    playback.activate();
    for (const std::size_t index : {0, 1, 12, 25, 26, 27, 49, 73}) {
        const double start = frames[index].seconds;
        SCOPED_TRACE("frame " + std::to_string(index) + " at " + std::to_string(start));
        playback.load({0, 3}, start);
        ASSERT_TRUE(waitFor([&] { return !playback.isLoading(); }));
        ASSERT_FALSE(video->previews.empty());
        EXPECT_NEAR(video->previews.back(), start, 1e-6);
    }
    playback.stop();
    spin(std::chrono::milliseconds(50));
}

// A film that flashes white and beeps at each whole second, its sound AAC:
// the encoder starts the sound with a frame of priming (21 ms here) that the
// container tells readers to drop, so a reader that keeps it, or drops it
// without moving the sound's times, puts every beep a frame away from its
// flash. The tone comes in frames of 10 ms, so that each beep starts exactly
// on its second (the filter that silences it switches at frame starts).
std::filesystem::path flashFilm() {
    return testing::cachedFFmpegOutput(
        "flash.mp4",
        {"-f",      "lavfi",
         "-i",      "color=c=black:s=160x120:r=25:d=3",
         "-f",      "lavfi",
         "-i",      "sine=f=1000:r=48000:d=3:samples_per_frame=480",
         "-vf",     "drawbox=x=0:y=0:w=iw:h=ih:color=white:t=fill:enable='lt(mod(t\\,1)\\,0.08)'",
         "-af",     "volume=enable='gte(mod(t\\,1)\\,0.05)':volume=0",
         "-c:v",    "libx264",
         "-preset", "ultrafast",
         "-g",      "25",
         "-c:a",    "aac",
         "-f",      "mp4"});
}

struct Onsets {
    std::vector<double> flashes;
    std::vector<double> beeps;
};

double meanLuma(const platform::PixelBuffer& pixels) {
    double sum = 0;
    for (std::int32_t row = 0; row < pixels.planeHeight(0); ++row) {
        const std::uint8_t* line = pixels.planeData(0) + row * pixels.bytesPerRow(0);
        for (std::int32_t column = 0; column < pixels.planeWidth(0); ++column) {
            sum += line[column];
        }
    }
    return sum / (static_cast<double>(pixels.planeWidth(0)) * pixels.planeHeight(0));
}

// Finds where the pictures turn bright and where the sound rises out of a
// silence, in the samples a reader delivers, from `from` on: the first frame
// of sound a decoder gives after a seek fades in (it lacks the frame before),
// so an onset inside it tells nothing of its time.
class OnsetFinder {
public:
    explicit OnsetFinder(double from) : from_(from) {}

    void take(const SampleBuffer& sample) {
        if (sample.imageBuffer) {
            takePicture(sample);
        } else {
            takeSound(sample);
        }
    }
    const Onsets& onsets() const { return onsets_; }

private:
    // The tone's peak is an eighth of full scale; the gaps between beeps
    // last most of a second.
    static constexpr float loud = 0.04F;
    static constexpr double quiet = 0.3;

    void takePicture(const SampleBuffer& sample) {
        const bool bright = meanLuma(*sample.imageBuffer) > 128;
        const double time = sample.presentationTime().seconds();
        if (bright && !bright_ && time >= from_) {
            onsets_.flashes.push_back(time);
        }
        bright_ = bright;
    }

    void takeSound(const SampleBuffer& sample) {
        const platform::AudioBuffer& sound = sample.audioData;
        const double rate = sample.formatDescription->audioStreamDescription->sampleRate;
        const double start = sample.presentationTime().seconds();
        for (std::int64_t frame = 0; frame < sound.frameCount(); ++frame) {
            if (std::abs(sound.data()[frame * sound.channels()]) < loud) {
                continue;
            }
            const double time = start + static_cast<double>(frame) / rate;
            if ((lastLoud_ < 0 || time - lastLoud_ > quiet) && time >= from_) {
                onsets_.beeps.push_back(time);
            }
            lastLoud_ = time;
        }
    }

    double from_;
    Onsets onsets_;
    bool bright_ = false;
    double lastLoud_ = -1;
};

// Both readers the player opens (the media engine's for MP4, FFmpeg's for
// Matroska; here the same streams remuxed, where the priming stays in the
// file and the picture starts a frame of sound later instead) deliver each
// flash and its beep at the same media time, from the file's start and after
// a seek.
TEST(RealFilePlaybackTest, EachReaderDeliversAFlashAndItsBeepAtTheSameTime) {
    const std::filesystem::path mp4 = flashFilm();
    const std::filesystem::path mkv = testing::cachedFFmpegOutput(
        "flash.mkv", {"-i", mp4.string(), "-c", "copy", "-f", "matroska"});
    const struct {
        const char* name;
        std::filesystem::path file;
        PlaybackReaderOpener opener;
    } readers[] = {
        {"mp4 through the media engine", mp4, mediaEnginePlaybackReaderOpener()},
        {"mkv through FFmpeg", mkv, ffmpegPlaybackReaderOpener()},
    };
    const struct {
        double seekTo;
        std::size_t flashes;
    } seeks[] = {{0, 2}, {1.5, 1}};
    for (const auto& r : readers) {
        for (const auto& seek : seeks) {
            SCOPED_TRACE(std::string(r.name) + ", from " + std::to_string(seek.seekTo) + " s");
            const auto reader = r.opener(r.file, {});
            reader->seek(seek.seekTo, {});
            OnsetFinder finder(seek.seekTo + 0.1);
            while (const auto sample = reader->nextSample({})) {
                finder.take(*sample);
            }
            const Onsets& onsets = finder.onsets();
            EXPECT_EQ(onsets.flashes.size(), seek.flashes);
            if (onsets.beeps.size() != onsets.flashes.size()) {
                ADD_FAILURE() << onsets.beeps.size() << " beeps for " << onsets.flashes.size()
                              << " flashes";
                continue;
            }
            for (std::size_t i = 0; i < onsets.flashes.size(); ++i) {
                // A 1 kHz tone's first loud sample lies within a millisecond
                // of its start; a frame of priming lasts 21 ms.
                EXPECT_NEAR(onsets.beeps[i], onsets.flashes[i], 0.002) << "flash " << i;
            }
        }
    }
}

} // namespace
} // namespace corvane
