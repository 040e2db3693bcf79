#include "CorvaneKit/core/CorvaneError.h"
#include "CorvaneKit/platform/media/ExportSessionSupport.h"
#include "CorvaneKit/video/AVFoundationVideoExporter.h"
#include "ReencodeFakes.h"
#include "tests/support/TempDir.h"

#include <chrono>
#include <cmath>
#include <future>
#include <gtest/gtest.h>
#include <thread>

namespace corvane {
namespace {

using namespace std::chrono_literals;
using namespace testing;
using platform::AudioBuffer;
using platform::AudioStreamBasicDescription;
using platform::FormatDescription;
using platform::MediaTime;
using platform::PixelBuffer;
using platform::PixelFormat;
using platform::SampleTimingInfo;
using Clock = std::chrono::steady_clock;

std::shared_ptr<const SampleBuffer> frameAt(double start, double duration = 0.1) {
    auto pixels = PixelBuffer::create(PixelFormat::nv12VideoRange, 64, 48);
    for (int plane = 0; plane < 2; ++plane) {
        std::fill_n(pixels->planeData(plane),
                    pixels->bytesPerRow(plane) * pixels->planeHeight(plane), 128);
    }
    const SampleTimingInfo timing{MediaTime::fromSeconds(duration, 1000000000),
                                  MediaTime::fromSeconds(start, 1000000000), MediaTime::invalid()};
    return std::make_shared<SampleBuffer>(SampleBuffer::video(std::move(pixels), timing));
}

FormatDescription stereo(double rate) {
    return FormatDescription::forAudio(AudioStreamBasicDescription::packedFloat(rate, 2),
                                       std::nullopt);
}

std::shared_ptr<const SampleBuffer> soundAt(const MediaTime& start, std::int64_t frames,
                                            double rate = 48000) {
    AudioBuffer samples = AudioBuffer::allocate(2, frames);
    return std::make_shared<SampleBuffer>(SampleBuffer::audio(samples, stereo(rate), start));
}

// The export session's preset and the reader/writer re-encoder cut sound at a
// trim by one rule: the same buffer and range give the same samples on both.
TEST(Retiming, BothReencodersCutSoundAlike) {
    struct Row {
        double start; // of a 1024-sample buffer at 48 kHz, in samples
        double windowStart, windowEnd;
        std::int64_t expected;
    };
    const Row rows[] = {
        // The trim starts 10.4 samples in: sample 11 is the first at or after it.
        {0, 10.4 / 48000, 1, 1013},
        // It ends 999.6 samples in: samples before it are 0 to 999.
        {0, 0, 999.6 / 48000, 1000},
        // Half a sample before the buffer: everything is inside.
        {48000, 1 - 0.5 / 48000, 2, 1024},
        // A start a hair (under a millionth of a sample) past a sample still
        // takes that sample.
        {0, 100 / 48000.0 + 1e-12, 1, 924},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.start) + " " + std::to_string(row.windowStart) + "-" +
                     std::to_string(row.windowEnd));
        const auto buffer = soundAt(MediaTime::fromSeconds(row.start / 48000, 48000 * 100), 1024);
        const auto pumped =
            AVFoundationVideoExporter::retimeSample(*buffer, row.windowStart, row.windowEnd);
        const auto session = platform::exportsession::retimed(
            *buffer, MediaTime::fromSeconds(row.windowStart, 1000000000),
            MediaTime::fromSeconds(row.windowEnd, 1000000000));
        ASSERT_NE(pumped, nullptr);
        ASSERT_TRUE(session);
        EXPECT_EQ(pumped->numSamples, row.expected);
        EXPECT_EQ(session->numSamples, row.expected);
        EXPECT_NEAR(pumped->presentationTime().seconds(), session->presentationTime().seconds(),
                    1e-6);
    }
}

TEST(Retiming, AudioIsCutBySampleAndVideoByFrame) {
    using Exporter = AVFoundationVideoExporter;
    // 48 kHz, 1024 samples from 0.99 s, window 1-3 s: samples 480 to 1023.
    const auto cut = Exporter::retimeSample(*soundAt(MediaTime::make(47520, 48000), 1024), 1, 3);
    ASSERT_NE(cut, nullptr);
    EXPECT_EQ(cut->numSamples, 544);
    EXPECT_NEAR(cut->presentationTime().seconds(), 0, 1e-9);
    EXPECT_EQ(cut->timing.duration, MediaTime::make(1, 48000));
    // Wholly before the window, or from its end on: nothing.
    EXPECT_EQ(Exporter::retimeSample(*soundAt(MediaTime::make(0, 48000), 1024), 1, 3), nullptr);
    EXPECT_EQ(Exporter::retimeSample(*soundAt(MediaTime::make(3, 1), 1024), 1, 3), nullptr);
    // The tail that reaches past the end is cut off.
    const auto tail = Exporter::retimeSample(*soundAt(MediaTime::make(143872, 48000), 1024), 1, 3);
    ASSERT_NE(tail, nullptr);
    EXPECT_EQ(tail->numSamples, 144000 - 143872);

    struct Row {
        double start, duration, windowStart, windowEnd;
        std::optional<double> expectedStart, expectedDuration;
    };
    const Row frames[] = {
        {0.9999995, 0.04, 1.0, 3.0, -0.0000005, 0.04},      // within the tolerance: kept
        {0.99, 0.04, 1.0, 3.0, std::nullopt, std::nullopt}, // begins before: dropped whole
        {2.98, 0.04, 1.0, 3.0, 1.98, 0.02},                 // the last frame ends at the end
        {3.0, 0.04, 1.0, 3.0, std::nullopt, std::nullopt},
    };
    for (const Row& row : frames) {
        SCOPED_TRACE(row.start);
        const auto frame = Exporter::retimeSample(*frameAt(row.start, row.duration),
                                                  row.windowStart, row.windowEnd);
        ASSERT_EQ(frame != nullptr, row.expectedStart.has_value());
        if (frame) {
            EXPECT_NEAR(frame->presentationTime().seconds(), *row.expectedStart, 1e-9);
            EXPECT_NEAR(frame->duration().seconds(), *row.expectedDuration, 1e-9);
        }
    }
}

// The export session's re-encode is given its range on a clock of 600 ticks
// a second, which rounds a start of 0.7007 s (where the 21st picture at
// 30000/1001 a second begins) down to 0.7 s, out of that picture: the
// picture begun within half a tick after the window's start is shown from
// its first instant, and the one before it, ending there, is left out.
TEST(Retiming, TheSessionShowsAPictureBegunWithinItsStartsRoundingFromTheFirstInstant) {
    const MediaTime windowStart = MediaTime::make(420, 600);
    const MediaTime windowEnd = MediaTime::make(1800, 600);
    constexpr double frame = 1001.0 / 30000;
    struct Row {
        const char* what;
        double start;
        std::optional<double> expectedStart, expectedDuration;
    };
    const Row rows[] = {
        {"begun 0.7 ms after the window", 21 * frame, 0.0, 22 * frame - 0.7},
        {"ending 0.7 ms after the window", 20 * frame, std::nullopt, std::nullopt},
        {"begun 0.9 ms after the window", 0.7009, 0.0009, frame},
        {"begun before the window, ending well after it", 0.69, 0.0, 0.69 + frame - 0.7},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const auto moved =
            platform::exportsession::retimed(*frameAt(row.start, frame), windowStart, windowEnd);
        ASSERT_EQ(moved.has_value(), row.expectedStart.has_value());
        if (moved) {
            EXPECT_NEAR(moved->presentationTime().seconds(), *row.expectedStart, 1e-9);
            EXPECT_NEAR(moved->duration().seconds(), *row.expectedDuration, 1e-9);
        }
    }
}

TEST(Retiming, ConsecutiveBuffersStayOnTheSampleGrid) {
    // 100 buffers of 441 samples at 44.1 kHz from 0.5 s, window from 0.5 s:
    // each starts exactly where the samples before it end.
    std::int64_t before = 0;
    for (int i = 0; i < 100; ++i) {
        const auto buffer = soundAt(MediaTime::make(22050 + before, 44100), 441, 44100);
        const auto cut = AVFoundationVideoExporter::retimeSample(*buffer, 0.5, 100);
        ASSERT_NE(cut, nullptr);
        EXPECT_EQ(cut->presentationTime(), MediaTime::make(before, 44100)) << i;
        before += 441;
    }
}

// A real writer (segments thrown away) behind the pump.
struct PumpRig {
    std::unique_ptr<platform::AssetWriter> writer =
        platform::AssetWriter::createSegmented([](std::span<const std::uint8_t>) {});
    std::unique_ptr<platform::AssetWriterInput> video;
    std::unique_ptr<platform::AssetWriterInput> audio;

    explicit PumpRig(bool withAudio) {
        platform::VideoOutputSettings settings;
        settings.width = 64;
        settings.height = 48;
        settings.averageBitRate = 500000;
        settings.expectedSourceFrameRate = 10;
        video = writer->makeInput(platform::MediaType::video, settings, std::nullopt);
        writer->add(*video);
        if (withAudio) {
            platform::AudioOutputSettings sound;
            sound.channelLayout =
                platform::ChannelLayout::withTag(platform::AudioChannelLayoutTag::stereo);
            audio = writer->makeInput(platform::MediaType::audio, sound, stereo(48000));
            writer->add(*audio);
        }
        writer->startWriting();
    }
    EncodingTrack track(VideoSampleReading& reader, bool forAudio, VideoTrimRange range) {
        return {&reader, forAudio ? audio.get() : video.get(), writer.get(), range, nullptr};
    }
};

std::vector<std::shared_ptr<const SampleBuffer>> frames(int count, double from = 0) {
    std::vector<std::shared_ptr<const SampleBuffer>> list;
    for (int i = 0; i < count; ++i) {
        list.push_back(frameAt(from + i * 0.1));
    }
    return list;
}

TEST(SamplePump, StopsAtTheFirstSampleAtTheWindowEnd) {
    PumpRig rig(false);
    ScriptedReader reader(frames(30));
    const int appended =
        AVFoundationVideoExporter::pumpTrack(rig.track(reader, false, {0.95, 2.0}), {});
    EXPECT_EQ(reader.seekedTo, 0.95);
    EXPECT_EQ(appended, 10);                            // 1.0 to 1.9
    EXPECT_EQ(reader.reads, 21);                        // 0.0 to 2.0, and nothing after
    EXPECT_FALSE(rig.video->isReadyForMoreMediaData()); // marked finished
}

// A still stretch holds the picture at 1.0 s until 3.0 s: a trim inside it
// shows that picture from its first instant to its last, once lasting until
// a frame before the end and once more for that last frame. A picture the
// start cuts, followed on time by the next, is left out as ever.
TEST(SamplePump, APictureAStillHoldsOverTheRangeIsShownThroughIt) {
    struct Row {
        VideoTrimRange range;
        int appended;
    };
    const Row rows[] = {
        {{1.5, 2.5}, 2},  // the held picture, and again for the last frame
        {{0.45, 1.5}, 7}, // 0.5 to 1.0, then 1.0 held twice; 0.4 is cut
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.range.startSeconds);
        PumpRig rig(false);
        std::vector<std::shared_ptr<const SampleBuffer>> list = frames(11);
        list.push_back(frameAt(3.0));
        list.push_back(frameAt(3.1));
        ScriptedReader reader(list);
        EXPECT_EQ(AVFoundationVideoExporter::pumpTrack(rig.track(reader, false, row.range), {}),
                  row.appended);
    }
}

TEST(SamplePump, WindowWithoutVideoAppendsNothing) {
    PumpRig rig(false);
    ScriptedReader reader(frames(5));
    EXPECT_EQ(AVFoundationVideoExporter::pumpTracks(rig.track(reader, false, {0.55, 0.58}),
                                                    std::nullopt, {}),
              0);
}

TEST(SamplePump, MuxFailureSurfacesBeforeTheNextSample) {
    testsupport::TempDir folder;
    PumpRig rig(false);
    SegmentedVideoWriter muxer(folder / "out.mkv", std::nullopt, VideoTrimRange{0, 1});
    // A segment delivered after the stream ended records a failure.
    ffshim_pipe_close(muxer.stream().pipe());
    const std::uint8_t byte = 0;
    muxer.appendSegment(std::span(&byte, 1));
    ScriptedReader reader(frames(10));
    EncodingTrack track = rig.track(reader, false, {0, 1});
    track.muxer = &muxer;
    EXPECT_THROW(AVFoundationVideoExporter::pumpTrack(track, {}), FFmpegMediaError);
    EXPECT_EQ(reader.reads, 1);
}

TEST(SamplePump, FirstFailureEndsBothTracks) {
    PumpRig rig(true);
    ScriptedReader video(frames(40));
    video.failAt = 3;
    ScriptedReader sound({soundAt(MediaTime::zero(), 1024)});
    sound.blockAt = 1; // waits until stopped
    const auto started = Clock::now();
    try {
        AVFoundationVideoExporter::pumpTracks(rig.track(video, false, {0, 4}),
                                              rig.track(sound, true, {0, 4}), {});
        ADD_FAILURE() << "no failure";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "the reader broke");
    }
    EXPECT_LT(Clock::now() - started, 2s);
}

TEST(SamplePump, CancellingEndsAWaitingTrackAndADecodingTrack) {
    PumpRig rig(true);
    // Video runs ahead of an audio reader that never delivers: its input stops
    // being ready after a second, and it waits there.
    ScriptedReader video(frames(40));
    ScriptedReader sound({soundAt(MediaTime::zero(), 1024)});
    sound.blockAt = 1;
    std::stop_source stop;
    auto pumping = std::async(std::launch::async, [&] {
        const std::stop_callback cancel(stop.get_token(), [&] {
            AVFoundationVideoExporter::cancelTracks(video, &sound, nullptr);
        });
        return AVFoundationVideoExporter::pumpTracks(
            rig.track(video, false, {0, 4}), rig.track(sound, true, {0, 4}), stop.get_token());
    });
    while (video.reads < 12) {
        std::this_thread::sleep_for(5ms);
    }
    std::this_thread::sleep_for(50ms);
    EXPECT_LT(video.reads, 20) << "the video track did not wait for the audio track";
    const auto cancelled = Clock::now();
    stop.request_stop();
    ASSERT_EQ(pumping.wait_for(2s), std::future_status::ready);
    EXPECT_LT(Clock::now() - cancelled, 500ms);
    EXPECT_THROW(pumping.get(), platform::CancellationError);
}

TEST(ReencodePlan, OutputSizeFollowsBoxRotationAndEvenSides) {
    using R = VideoExportResolution;
    struct Row {
        PixelSize display;
        R resolution;
        double rotation;
        bool upright;
        PixelSize expected;
    };
    const Row rows[] = {
        {{1920, 1080}, R::hd720, 0, false, {1280, 720}},
        {{1080, 1920}, R::hd720, 0, false, {720, 1280}},
        {{1280, 720}, R::uhd4K, 0, false, {1280, 720}},
        {{1080, 1920}, R::original, 90, false, {1920, 1080}}, // stored on its side
        {{1080, 1920}, R::original, 90, true, {1080, 1920}},  // turned upright (Matroska)
        {{1919, 1081}, R::original, 0, false, {1918, 1080}},
        {{1, 1}, R::original, 0, false, {2, 2}},
        {{1920, 1080}, R::original, 180, false, {1920, 1080}},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(AVFoundationVideoExporter::outputSize(row.display, row.resolution, row.rotation,
                                                        row.upright),
                  row.expected)
            << row.display.width << "x" << row.display.height << " " << row.rotation;
    }
}

TEST(ReencodePlan, BitrateFrameRateAndProfile) {
    using Exporter = AVFoundationVideoExporter;
    const VideoExportSettings h264(VideoExportMode::h264);
    const VideoExportSettings hevc(VideoExportMode::hevc);
    EXPECT_EQ(Exporter::averageBitRate(h264, 30, {1920, 1080}), 9'953'280);
    EXPECT_EQ(Exporter::averageBitRate(hevc, 30, {1920, 1080}), 6'220'800);
    EXPECT_EQ(Exporter::averageBitRate(h264, 10, {160, 120}), 500'000);
    VideoExportSettings custom(VideoExportMode::h264);
    custom.videoBitrate = 100'000;
    EXPECT_EQ(Exporter::averageBitRate(custom, 30, {1920, 1080}), 100'000);

    EXPECT_EQ(Exporter::frameRate(0), 30);
    EXPECT_EQ(Exporter::frameRate(std::nan("")), 30);
    EXPECT_EQ(Exporter::frameRate(300), 240);
    EXPECT_EQ(Exporter::frameRate(0.5), 1);

    const FormatDescription sdr = FormatDescription::forVideo(0, 64, 48);
    FormatDescription hlg = sdr;
    hlg.colorTags.transferFunction = platform::TransferFunction::itu2100HLG;
    using platform::HEVCProfile;
    EXPECT_EQ(Exporter::videoSettings(hevc, {64, 48}, 30, 8, sdr, false).profile,
              HEVCProfile::main);
    EXPECT_EQ(Exporter::videoSettings(hevc, {64, 48}, 30, 10, sdr, false).profile,
              HEVCProfile::main10);
    const auto hdr = Exporter::videoSettings(hevc, {64, 48}, 30, 8, hlg, true);
    EXPECT_EQ(hdr.profile, HEVCProfile::main10);
    EXPECT_EQ(hdr.colorProperties, hlg.colorTags);
    EXPECT_EQ(hdr.maxKeyFrameIntervalDuration, 1.0);
    EXPECT_FALSE(hdr.allowFrameReordering);
    try {
        Exporter::videoSettings(h264, {64, 48}, 30, 8, hlg, false);
        ADD_FAILURE() << "HDR into H.264 was accepted";
    } catch (const FFmpegMediaError& error) {
        EXPECT_EQ(error.message(),
                  "This video is HDR. Choose HEVC export to preserve its HDR video.");
    }
}

TEST(ReencodePlan, AudioSettingsAndLayouts) {
    using platform::AudioChannelLabel;
    using platform::ChannelLayout;
    const auto stereo441 = AVFoundationVideoExporter::audioSettings(stereo(44100));
    EXPECT_EQ(stereo441.sampleRate, 44100);
    EXPECT_EQ(stereo441.encoderBitRate, 192000);
    const auto surround = AVFoundationVideoExporter::audioSettings(FormatDescription::forAudio(
        AudioStreamBasicDescription::packedFloat(96000, 6),
        ChannelLayout::withLabels({AudioChannelLabel::left, AudioChannelLabel::right,
                                   AudioChannelLabel::center, AudioChannelLabel::lfeScreen,
                                   AudioChannelLabel::leftSurround,
                                   AudioChannelLabel::rightSurround})));
    EXPECT_EQ(surround.sampleRate, 48000);
    EXPECT_EQ(surround.encoderBitRate, 512000);
    EXPECT_EQ(surround.channelLayout.tag, platform::AudioChannelLayoutTag::aac5_1);
    try {
        AVFoundationVideoExporter::audioSettings(FormatDescription::forAudio(
            AudioStreamBasicDescription::packedFloat(48000, 6), std::nullopt));
        ADD_FAILURE() << "six channels without a layout were accepted";
    } catch (const FFmpegMediaError& error) {
        EXPECT_EQ(error.message(),
                  "The AAC encoder cannot preserve the source audio channel layout.");
    }
}

} // namespace
} // namespace corvane
