#include "CorvaneKit/platform/foundation/Cancellation.h"
#include "CorvaneKit/video/AVFoundationSampleReader.h"
#include "CorvaneKit/video/AVFoundationVideoExporter.h"
#include "CorvaneKit/video/FFmpegMediaReader.h"
#include "CorvaneKit/video/VideoInspector.h"
#include "ReencodeFakes.h"
#include "tests/ffshim/SubtitleFixtures.h"
#include "tests/support/DecodedAudio.h"
#include "tests/support/DecodedVideo.h"
#include "tests/support/SmallDisk.h"

#include <chrono>
#include <future>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <thread>

namespace corvane {
namespace {

using namespace std::chrono_literals;
using namespace testing;

constexpr double frame = 1.0 / 30;

// Four seconds of 320x240 video at 30 fps with 48 kHz sound whose channels
// are given by an aevalsrc expression list and layout, in the container named
// (sound as AAC in MPEG-4, as PCM elsewhere, so that both tracks start at 0).
std::filesystem::path source(const std::string& name, const std::string& muxer,
                             const std::string& channels = "sin(2*PI*440*t)|sin(2*PI*660*t)",
                             const std::string& layout = "stereo",
                             std::vector<std::string> extra = {}) {
    std::vector<std::string> arguments{
        "-f",       "lavfi",   "-i",      "testsrc2=size=320x240:rate=30:duration=4",
        "-f",       "lavfi",   "-i",      "aevalsrc=" + channels + ":c=" + layout + ":s=48000:d=4",
        "-c:v",     "libx264", "-preset", "ultrafast",
        "-pix_fmt", "yuv420p", "-c:a",    muxer == "mp4" ? "aac" : "pcm_s16le"};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    arguments.insert(arguments.end(), {"-f", muxer});
    return cachedFFmpegOutput(name, arguments);
}

VideoExportJob jobFor(const std::filesystem::path& path, VideoExportMode mode,
                      VideoOutputContainer container, VideoTrimRange range = {1, 3}) {
    ImportedVideoAsset asset{platform::Uuid::random(),
                             path,
                             path.parent_path(),
                             ImportKind::looseFile,
                             path.filename().string(),
                             VideoInspector::inspect(path, {}),
                             std::nullopt};
    VideoExportSettings settings(mode, VideoExportResolution::original, std::nullopt, container, {},
                                 {}, false);
    return VideoExportJob(std::nullopt, asset, path.parent_path() / "out", range, settings);
}

// The readers an export opens: FFmpeg's for Matroska, the media engine's
// for everything else.
struct Readers {
    std::unique_ptr<VideoSampleReading> video;
    std::unique_ptr<VideoSampleReading> audio;
};

Readers openReaders(const VideoExportJob& job) {
    const std::filesystem::path& url = job.asset().sourceURL;
    if (VideoInspector::isMatroska(url)) {
        return {FFmpegMediaReader::open(url, {true, false, true}, {}),
                FFmpegMediaReader::open(url, {true, true, false}, {})};
    }
    const VideoDescriptor& descriptor = job.asset().descriptor;
    return {AVFoundationSampleReader::open(url, platform::MediaType::video, descriptor, {}),
            AVFoundationSampleReader::open(url, platform::MediaType::audio, descriptor, {})};
}

void encode(const VideoExportJob& job, const std::filesystem::path& output,
            std::stop_token token = {}) {
    const Readers readers = openReaders(job);
    AVFoundationVideoExporter::encode(job, output, *readers.video, readers.audio.get(), token);
}

std::string failureOf(const std::function<void()>& work) {
    try {
        work();
    } catch (const platform::CancellationError&) {
        return "cancelled";
    } catch (const std::exception& error) {
        return error.what();
    }
    return "";
}

// Passes a reader's samples on; on its nth nextSample call it first trips:
// stops the export, or throws as a reader that breaks midway would.
class Tripwire : public VideoSampleReading {
public:
    Tripwire(VideoSampleReading& inner, int at, std::function<void()> trip)
        : inner_(inner), at_(at), trip_(std::move(trip)) {}

    const VideoDescriptor& descriptor() const override { return inner_.descriptor(); }
    double rotationDegrees() const override { return inner_.rotationDegrees(); }
    int bitDepth() const override { return inner_.bitDepth(); }
    platform::AffineTransform transform(std::int32_t width) const override {
        return inner_.transform(width);
    }
    void cancel() noexcept override { inner_.cancel(); }
    void seek(double seconds, std::stop_token token) override { inner_.seek(seconds, token); }
    std::shared_ptr<const platform::SampleBuffer> nextSample(std::stop_token token) override {
        if (++calls_ == at_) {
            trip_();
        }
        return inner_.nextSample(token);
    }

private:
    VideoSampleReading& inner_;
    int at_;
    std::function<void()> trip_;
    int calls_ = 0;
};

class Reencode : public ::testing::Test {
protected:
    // Nothing was left behind: no output, no partial or temporary file.
    bool leftNothing() const { return std::filesystem::is_empty(folder_.path()); }

    TemporaryFolder folder_;
};

TEST_F(Reencode, TrimLastsTwoSecondsWithSoundInSyncFromEveryReaderIntoEveryContainer) {
    using C = VideoOutputContainer;
    const std::pair<C, const char*> outputs[] = {
        {C::mp4, "out.mp4"}, {C::mov, "out.mov"}, {C::mkv, "out.mkv"}};
    // MPEG-4 goes through the media engine's reader, Matroska through FFmpeg's.
    for (const auto& clip : {source("clip.mp4", "mp4"), source("clip.mkv", "matroska")}) {
        for (const auto& [container, name] : outputs) {
            SCOPED_TRACE(clip.filename().string() + " -> " + name);
            const auto output = folder_ / name;
            ASSERT_EQ(
                failureOf([&] { encode(jobFor(clip, VideoExportMode::h264, container), output); }),
                "");
            const ReadFile written = readMediaFile(output);
            ASSERT_EQ(written.openResult, 0);
            ASSERT_EQ(written.streams.size(), 2U);
            EXPECT_EQ(written.streams[0].codec, AV_CODEC_ID_H264);
            EXPECT_EQ(written.streams[1].codec, AV_CODEC_ID_AAC);
            EXPECT_NEAR(written.duration, 2.0, frame);
            EXPECT_EQ(written.packetsOf(AVMEDIA_TYPE_VIDEO).size(), 60U);
            const double videoStart = written.start(AVMEDIA_TYPE_VIDEO);
            const double audioStart = std::isnan(written.streams[1].start)
                                          ? written.start(AVMEDIA_TYPE_AUDIO)
                                          : written.streams[1].start;
            EXPECT_NEAR(videoStart, 0.0, frame);
            EXPECT_NEAR(audioStart, videoStart, frame);
            std::filesystem::remove(output);
        }
    }
}

// The clip as a camera held upright would store it: frames on their side and
// a quarter turn to show them.
class QuarterTurnedReader : public BridgeReader {
public:
    QuarterTurnedReader(const std::filesystem::path& path, bool audio)
        : BridgeReader(path, audio), shown_(PixelSize(BridgeReader::descriptor().pixelSize().height,
                                                      BridgeReader::descriptor().pixelSize().width),
                                            BridgeReader::descriptor().durationSeconds(),
                                            BridgeReader::descriptor().nominalFrameRate(), 0,
                                            "H.264", BridgeReader::descriptor().hasAudio()) {}
    const VideoDescriptor& descriptor() const override { return shown_; }
    double rotationDegrees() const override { return 90; }
    platform::AffineTransform transform(std::int32_t) const override {
        return platform::AffineTransform::rotation(std::numbers::pi / 2);
    }

private:
    VideoDescriptor shown_;
};

TEST_F(Reencode, QuarterTurnIsKeptAsATagOrTurnedUprightForMatroska) {
    const auto clip = source("clip.mp4", "mp4");
    struct Row {
        const char* name;
        VideoOutputContainer container;
        double rotation;     // of the written file
        PixelSize displayed; // as shown
    };
    const Row rows[] = {{"turned.mov", VideoOutputContainer::mov, 90, {240, 320}},
                        {"upright.mkv", VideoOutputContainer::mkv, 0, {240, 320}}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto output = folder_ / row.name;
        QuarterTurnedReader video(clip, false);
        BridgeReader audio(clip, true);
        VideoExportJob job = jobFor(clip, VideoExportMode::hevc, row.container);
        ImportedVideoAsset asset = job.asset();
        asset.descriptor = video.descriptor();
        job = VideoExportJob(std::nullopt, asset, job.destinationURL(), job.trimRange(),
                             job.settings());
        ASSERT_EQ(
            failureOf([&] { AVFoundationVideoExporter::encode(job, output, video, &audio, {}); }),
            "");
        const BridgeReader written(output, false);
        EXPECT_EQ(std::abs(written.rotationDegrees()), row.rotation);
        EXPECT_EQ(written.descriptor().pixelSize(), row.displayed);
    }
}

TEST_F(Reencode, SurroundAndStereoKeepEachSoundInItsChannel) {
    struct Row {
        const char* name;
        const char* muxer;
        std::string channels;
        std::string layout;
        std::size_t loudOut; // in FFmpeg's decoded order
        std::size_t count;
        std::vector<std::string> extra;
    };
    const Row rows[] = {
        // Only the centre sounds in a 5.1 source (FL FR FC LFE SL SR).
        {"5.1.mov", "mov", "0|0|sin(2*PI*440*t)|0|0|0", "5.1", 2, 6, {}},
        // Matroska stores no layout of its own: AAC's configuration gives it.
        {"5.1.mkv", "matroska", "0|0|sin(2*PI*440*t)|0|0|0", "5.1", 2, 6, {"-c:a", "aac"}},
        // Only the right side sounds in a stereo source.
        {"stereo.mov", "mov", "0|sin(2*PI*440*t)", "stereo", 1, 2, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto clip = source(std::string("sound-") + row.name, row.muxer, row.channels,
                                 row.layout, row.extra);
        const auto output = folder_ / (std::string(row.name) + ".mp4");
        ASSERT_EQ(failureOf([&] {
                      encode(jobFor(clip, VideoExportMode::h264, VideoOutputContainer::mp4),
                             output);
                  }),
                  "");
        const std::vector<double> energy = testsupport::channelEnergy(output);
        ASSERT_EQ(energy.size(), row.count);
        for (std::size_t c = 0; c < energy.size(); ++c) {
            if (c != row.loudOut) {
                EXPECT_LT(energy[c], energy[row.loudOut] * 0.01) << "channel " << c;
            }
        }
    }
}

// Odd, anamorphic and tiny pictures, from both readers, through both
// encoders: every frame is re-encoded whole onto the display-sized frame.
TEST_F(Reencode, OddAnamorphicAndTinyPicturesFillTheirDisplaySize) {
    struct Row {
        const char* name;
        std::vector<std::string> make; // ffmpeg arguments for one second of test picture
        PixelSize h264;                // the written sizes
        PixelSize hevc;
    };
    // A test pattern, or a plain colour for a picture too small to show one.
    const auto picture = [](const char* size, const char* rate, const char* pattern = "testsrc=") {
        return std::vector<std::string>{"-f", "lavfi", "-i",
                                        std::string(pattern) + "size=" + size + ":rate=" + rate +
                                            ":duration=1"};
    };
    const auto with = [](std::vector<std::string> words, std::vector<std::string> more) {
        words.insert(words.end(), more.begin(), more.end());
        return words;
    };
    const Row rows[] = {
        // Phone-camera H.263 with 12:11 pixels: 352 stored, 384 shown.
        {"cif.3gp",
         with(picture("352x288", "15"), {"-vf", "setsar=12/11", "-c:v", "h263", "-f", "3gp"}),
         {384, 288},
         {384, 288}},
        {"odd.mp4",
         with(picture("321x241", "10"), {"-c:v", "mpeg4", "-f", "mp4"}),
         {320, 240},
         {320, 240}},
        {"anamorphic.mkv",
         with(picture("175x99", "10"), {"-vf", "setsar=4/3", "-c:v", "ffv1", "-f", "matroska"}),
         {232, 98},
         {232, 98}},
        // HEVC frames grow evenly to the 16 pixels libx265 needs.
        {"dot.mkv",
         with(picture("1x1", "10"), {"-c:v", "ffv1", "-f", "matroska"}),
         {2, 2},
         {16, 16}},
        {"sliver.mp4",
         with(picture("3x5", "10", "color=c=teal:"), {"-c:v", "mpeg4", "-f", "mp4"}),
         {2, 4},
         {16, 32}},
    };
    for (const Row& row : rows) {
        const std::filesystem::path clip = cachedFFmpegOutput(row.name, row.make);
        const testsupport::DecodedVideo original = testsupport::decodeVideo(clip);
        ASSERT_TRUE(original.readable) << row.name;
        for (const VideoExportMode mode : {VideoExportMode::h264, VideoExportMode::hevc}) {
            const bool hevc = mode == VideoExportMode::hevc;
            SCOPED_TRACE(std::string(row.name) + (hevc ? " to HEVC" : " to H.264"));
            const auto output = folder_ / (hevc ? "out.mkv" : "out.mp4");
            std::filesystem::remove(output);
            ASSERT_EQ(failureOf([&] {
                          encode(
                              jobFor(clip, mode,
                                     hevc ? VideoOutputContainer::mkv : VideoOutputContainer::mp4,
                                     {0, 1}),
                              output);
                      }),
                      "");
            const testsupport::DecodedVideo written = testsupport::decodeVideo(output);
            const PixelSize expected = hevc ? row.hevc : row.h264;
            EXPECT_EQ(PixelSize(written.width, written.height), expected);
            EXPECT_EQ(written.errors, 0);
            ASSERT_EQ(written.pictures.size(), original.pictures.size());
            for (std::size_t i = 0; i < written.pictures.size(); ++i) {
                EXPECT_LE(testsupport::thumbnailDistance(written.pictures[i], original.pictures[i]),
                          48)
                    << "frame " << i;
            }
        }
    }
}

TEST_F(Reencode, RefusedSourcesFailBeforeWritingAnything) {
    const std::vector<std::string> hlgTags{"-color_trc", "arib-std-b67", "-color_primaries",
                                           "bt2020",     "-colorspace",  "bt2020nc"};
    const auto clip = source("clip.mp4", "mp4");
    struct Row {
        const char* name;
        std::filesystem::path source;
        std::string output;
        std::optional<PixelSize> claimedSize; // a descriptor that says otherwise
        std::string expected;
    };
    const std::string hdr = "This video is HDR. Choose HEVC export to preserve its HDR video.";
    const Row rows[] = {
        {"HLG by the media engine",
         source("hlg.mp4", "mp4", "sin(2*PI*440*t)|0", "stereo", hlgTags), "hlg.mp4", std::nullopt,
         hdr},
        {"HLG by FFmpeg into Matroska",
         source("hlg.mkv", "matroska", "sin(2*PI*440*t)|0", "stereo", hlgTags), "hlg.mkv",
         std::nullopt, hdr},
        {"sound in a layout AAC lacks", source("sound-2.1.mov", "mov", "0|0|sin(2*PI*50*t)", "2.1"),
         "lfe.mp4", std::nullopt,
         "The AAC encoder cannot preserve the source audio channel layout."},
        {"a picture larger than the encoder takes", clip, "huge.mp4", PixelSize(20000, 20000),
         "Could not configure video encoder: The output format does not support these encoder "
         "settings."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        VideoExportJob job = jobFor(row.source, VideoExportMode::h264, VideoOutputContainer::mp4);
        if (row.claimedSize) {
            ImportedVideoAsset asset = job.asset();
            const VideoDescriptor& real = asset.descriptor;
            asset.descriptor =
                VideoDescriptor(*row.claimedSize, real.durationSeconds(), real.nominalFrameRate(),
                                real.fileSize(), real.codecName(), real.hasAudio());
            job = VideoExportJob(std::nullopt, asset, job.destinationURL(), job.trimRange(),
                                 job.settings());
        }
        EXPECT_EQ(failureOf([&] { encode(job, folder_ / row.output); }), row.expected);
        EXPECT_TRUE(leftNothing());
    }
}

TEST_F(Reencode, ReaderThatBreaksMidwayFailsWithItsErrorAndLeavesNothing) {
    const auto clip = source("clip.mp4", "mp4");
    for (const char* output : {"broken.mp4", "broken.mkv"}) {
        for (const bool audioBreaks : {false, true}) {
            SCOPED_TRACE(std::string(output) + (audioBreaks ? ", audio" : ", video"));
            const VideoExportJob job =
                jobFor(clip, VideoExportMode::h264, VideoOutputContainer::mp4);
            Readers readers = openReaders(job);
            const auto breakDown = [] { throw std::runtime_error("the disk went away"); };
            Tripwire video(*readers.video, audioBreaks ? -1 : 20, breakDown);
            Tripwire audio(*readers.audio, audioBreaks ? 20 : -1, breakDown);
            EXPECT_EQ(failureOf([&] {
                          AVFoundationVideoExporter::encode(job, folder_ / output, video, &audio,
                                                            {});
                      }),
                      "the disk went away");
            EXPECT_TRUE(leftNothing());
        }
    }
}

TEST_F(Reencode, FullDiskFailsWithTheFileSystemErrorAndLeavesNothing) {
    const testsupport::SmallDisk disk(folder_ / "small", 64 * 1024);
    if (!disk.mounted()) {
        GTEST_SKIP() << "cannot mount a small tmpfs here (needs root)";
    }
    const auto clip = source("clip.mp4", "mp4");
    for (const char* name : {"full.mp4", "full.mkv"}) {
        SCOPED_TRACE(name);
        const std::string failure = failureOf([&] {
            encode(jobFor(clip, VideoExportMode::h264, VideoOutputContainer::mp4, {0, 4}),
                   disk.path() / name);
        });
        EXPECT_THAT(failure, ::testing::HasSubstr("No space left on device"));
        EXPECT_TRUE(std::filesystem::is_empty(disk.path()));
    }
}

TEST_F(Reencode, CancelAtAnyMomentEndsCancelledAndLeavesNothing) {
    const auto clip = source("clip.mp4", "mp4");
    // The video reader's calls: 1 learns the format, 2 starts the window,
    // 62 reads the first frame past its end.
    for (const char* output : {"cancelled.mp4", "cancelled.mkv"}) {
        for (const int at : {1, 2, 15, 45, 62}) {
            SCOPED_TRACE(std::string(output) + " at read " + std::to_string(at));
            const VideoExportJob job =
                jobFor(clip, VideoExportMode::h264, VideoOutputContainer::mp4);
            Readers readers = openReaders(job);
            std::stop_source stop;
            Tripwire video(*readers.video, at, [&stop] { stop.request_stop(); });
            EXPECT_EQ(failureOf([&] {
                          AVFoundationVideoExporter::encode(job, folder_ / output, video,
                                                            readers.audio.get(), stop.get_token());
                      }),
                      "cancelled");
            EXPECT_TRUE(leftNothing());
        }
    }
}

TEST_F(Reencode, CancelFromAnotherThreadEndsBothTracksPromptly) {
    const auto clip = source("clip.mp4", "mp4");
    for (const char* name : {"cancelled.mp4", "cancelled.mkv"}) {
        SCOPED_TRACE(name);
        std::stop_source stop;
        auto encoding = std::async(std::launch::async, [&] {
            return failureOf([&] {
                encode(jobFor(clip, VideoExportMode::hevc, VideoOutputContainer::mp4, {0, 4}),
                       folder_ / name, stop.get_token());
            });
        });
        std::this_thread::sleep_for(300ms);
        stop.request_stop();
        ASSERT_EQ(encoding.wait_for(5s), std::future_status::ready);
        EXPECT_EQ(encoding.get(), "cancelled");
        EXPECT_TRUE(leftNothing());
    }
}

} // namespace
} // namespace corvane
