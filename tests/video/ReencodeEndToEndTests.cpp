#include "CorvaneKit/platform/foundation/Cancellation.h"
#include "CorvaneKit/video/AVFoundationVideoExporter.h"
#include "ReencodeFakes.h"
#include "tests/ffshim/SubtitleFixtures.h"

#include <chrono>
#include <future>
#include <gtest/gtest.h>
#include <thread>

namespace corvane {
namespace {

using namespace std::chrono_literals;
using namespace testing;

constexpr double frame = 1.0 / 30;

// Four seconds of 320x240 video at 30 fps with 48 kHz sound whose channels
// are given by an aevalsrc expression list and layout, in the container named.
std::filesystem::path source(const std::string& name, const std::string& muxer,
                             const std::string& channels = "sin(2*PI*440*t)|sin(2*PI*660*t)",
                             const std::string& layout = "stereo",
                             std::vector<std::string> extra = {}) {
    std::vector<std::string> arguments{
        "-f",       "lavfi",   "-i",      "testsrc2=size=320x240:rate=30:duration=4",
        "-f",       "lavfi",   "-i",      "aevalsrc=" + channels + ":c=" + layout + ":s=48000:d=4",
        "-c:v",     "libx264", "-preset", "ultrafast",
        "-pix_fmt", "yuv420p", "-c:a",    muxer == "mov" ? "pcm_s16le" : "aac"};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    arguments.insert(arguments.end(), {"-f", muxer});
    return cachedFFmpegOutput(name, arguments);
}

VideoExportJob jobFor(const std::filesystem::path& path, VideoExportMode mode,
                      VideoOutputContainer container, VideoTrimRange range = {1, 3}) {
    const BridgeReader probe(path, false);
    ImportedVideoAsset asset{platform::Uuid::random(),
                             path,
                             path.parent_path(),
                             ImportKind::looseFile,
                             path.filename().string(),
                             probe.descriptor(),
                             std::nullopt};
    VideoExportSettings settings(mode, VideoExportResolution::original, std::nullopt, container, {},
                                 {}, false);
    return VideoExportJob(std::nullopt, asset, path.parent_path() / "out", range, settings);
}

void encode(const VideoExportJob& job, const std::filesystem::path& output,
            std::stop_token token = {}) {
    BridgeReader video(job.asset().sourceURL, false);
    BridgeReader audio(job.asset().sourceURL, true);
    AVFoundationVideoExporter::encode(job, output, video, &audio, token);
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

class Reencode : public ::testing::Test {
protected:
    TemporaryFolder folder_;
};

TEST_F(Reencode, TrimLastsTwoSecondsWithSoundInSyncInEveryContainer) {
    const auto clip = source("clip.mp4", "mp4");
    using C = VideoOutputContainer;
    const std::pair<C, const char*> rows[] = {
        {C::mp4, "out.mp4"}, {C::mov, "out.mov"}, {C::mkv, "out.mkv"}};
    for (const auto& [container, name] : rows) {
        SCOPED_TRACE(name);
        const auto output = folder_ / name;
        ASSERT_EQ(
            failureOf([&] { encode(jobFor(clip, VideoExportMode::h264, container), output); }), "");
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

// Sum of squares per decoded channel of the first audio stream.
std::vector<double> channelEnergy(const std::filesystem::path& path) {
    AVFormatContext* raw = nullptr;
    if (ffshim_open_input(path.c_str(), &raw, nullptr) < 0) {
        return {};
    }
    const ffshim::InputContextPtr input(raw);
    const int stream = av_find_best_stream(input.get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    const AVCodec* decoder = avcodec_find_decoder(input->streams[stream]->codecpar->codec_id);
    ffshim::CodecContextPtr context(avcodec_alloc_context3(decoder));
    avcodec_parameters_to_context(context.get(), input->streams[stream]->codecpar);
    avcodec_open2(context.get(), decoder, nullptr);
    std::vector<double> energy(static_cast<std::size_t>(context->ch_layout.nb_channels), 0.0);
    const ffshim::PacketPtr packet(av_packet_alloc());
    const ffshim::FramePtr decoded(av_frame_alloc());
    while (av_read_frame(input.get(), packet.get()) >= 0) {
        if (packet->stream_index == stream &&
            avcodec_send_packet(context.get(), packet.get()) >= 0) {
            while (avcodec_receive_frame(context.get(), decoded.get()) >= 0) {
                for (int c = 0; c < decoded->ch_layout.nb_channels; ++c) {
                    const auto* samples = reinterpret_cast<const float*>(decoded->extended_data[c]);
                    for (int i = 0; i < decoded->nb_samples; ++i) {
                        energy[static_cast<std::size_t>(c)] += samples[i] * samples[i];
                    }
                }
            }
        }
        av_packet_unref(packet.get());
    }
    return energy;
}

TEST_F(Reencode, SurroundAndStereoKeepEachSoundInItsChannel) {
    struct Row {
        const char* name;
        std::string channels;
        std::string layout;
        std::size_t loudOut; // in FFmpeg's decoded order
        std::size_t count;
    };
    const Row rows[] = {
        // Only the centre sounds in a 5.1 source (FL FR FC LFE SL SR).
        {"5.1", "0|0|sin(2*PI*440*t)|0|0|0", "5.1", 2, 6},
        // Only the right side sounds in a stereo source.
        {"stereo", "0|sin(2*PI*440*t)", "stereo", 1, 2},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto clip =
            source(std::string("sound-") + row.name + ".mov", "mov", row.channels, row.layout);
        const auto output = folder_ / (std::string(row.name) + ".mp4");
        ASSERT_EQ(failureOf([&] {
                      encode(jobFor(clip, VideoExportMode::h264, VideoOutputContainer::mp4),
                             output);
                  }),
                  "");
        const std::vector<double> energy = channelEnergy(output);
        ASSERT_EQ(energy.size(), row.count);
        for (std::size_t c = 0; c < energy.size(); ++c) {
            if (c != row.loudOut) {
                EXPECT_LT(energy[c], energy[row.loudOut] * 0.01) << "channel " << c;
            }
        }
    }
}

TEST_F(Reencode, RefusalsFailuresAndCancelLeaveNoFile) {
    const auto clip = source("clip.mp4", "mp4");
    const auto hlg = source(
        "hlg.mp4", "mp4", "sin(2*PI*440*t)|0", "stereo",
        {"-color_trc", "arib-std-b67", "-color_primaries", "bt2020", "-colorspace", "bt2020nc"});
    for (const char* name : {"hlg.mp4", "hlg.mkv"}) {
        SCOPED_TRACE(name);
        const auto output = folder_ / name;
        EXPECT_EQ(failureOf([&] {
                      encode(jobFor(hlg, VideoExportMode::h264, VideoOutputContainer::mp4), output);
                  }),
                  "This video is HDR. Choose HEVC export to preserve its HDR video.");
        EXPECT_FALSE(std::filesystem::exists(output));
    }

    // A reader that breaks after a few samples.
    class Breaking : public BridgeReader {
    public:
        using BridgeReader::BridgeReader;
        std::shared_ptr<const platform::SampleBuffer> nextSample(std::stop_token token) override {
            if (++reads_ > 20) {
                throw std::runtime_error("the disk went away");
            }
            return BridgeReader::nextSample(token);
        }

    private:
        int reads_ = 0;
    };
    const auto broken = folder_ / "broken.mp4";
    EXPECT_EQ(failureOf([&] {
                  Breaking video(clip, false);
                  BridgeReader audio(clip, true);
                  AVFoundationVideoExporter::encode(
                      jobFor(clip, VideoExportMode::h264, VideoOutputContainer::mp4), broken, video,
                      &audio, {});
              }),
              "the disk went away");
    EXPECT_FALSE(std::filesystem::exists(broken));

    const auto cancelled = folder_ / "cancelled.mp4";
    std::stop_source stop;
    auto encoding = std::async(std::launch::async, [&] {
        return failureOf([&] {
            encode(jobFor(clip, VideoExportMode::hevc, VideoOutputContainer::mp4, {0, 4}),
                   cancelled, stop.get_token());
        });
    });
    std::this_thread::sleep_for(300ms);
    stop.request_stop();
    ASSERT_EQ(encoding.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(encoding.get(), "cancelled");
    EXPECT_FALSE(std::filesystem::exists(cancelled));
}

} // namespace
} // namespace corvane
