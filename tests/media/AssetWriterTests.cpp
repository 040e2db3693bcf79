/*
 * Exercises AssetWriter end to end with a synthetic one-second clip: ten frames at 10 fps with a
 * luma ramp that moves each frame, and 1024-frame float chunks carrying a 440 Hz tone on chosen
 * channels. The helpers build the frames, chunks and settings, add inputs to a writer and append
 * video and audio in turn. Each test drives the writer through startWriting, appends,
 * markAsFinished and then finishWriting or cancelWriting, and checks the status and the file, read
 * back through FFmpeg or the ffshim helpers. The cases cover refusing to overwrite, cancellation,
 * stop tokens, writing through the descriptor, colour and rotation metadata, fragmented output,
 * channel reordering, input error text and a full disk.
 */
#include "CorvaneKit/ffshim/ffshim_writer_input.h"
#include "CorvaneKit/platform/media/AssetWriter.h"
#include "tests/ffshim/SubtitleFixtures.h"
#include "tests/support/DecodedAudio.h"
#include "tests/support/SmallDisk.h"

extern "C" {
#include <libavutil/display.h>
}

#include <array>
#include <cmath>
#include <cstring>
#include <gtest/gtest.h>
#include <numbers>
#include <system_error>

namespace corvane::platform {
namespace {

using corvane::testing::ReadFile;
using corvane::testing::readMediaFile;
using corvane::testing::TemporaryFolder;

// Frames per second, shared by the frame timing in videoFrame and the expected source rate in
// videoSettings; feed's ten frames therefore span exactly one second.
constexpr double rate = 10;

// Builds frame `index` of the clip, timed at index/rate seconds with a 1/rate duration on a
// microsecond timescale; for example, index 3 starts at 0.3 s and lasts 0.1 s.
std::shared_ptr<const SampleBuffer> videoFrame(PixelFormat format, int width, int height, int index,
                                               const ColorTags& tags = {}) {
    auto pixels = PixelBuffer::create(format, width, height);
    const bool deep = bitsPerComponent(format) > 8;
    // Only the two planes of the biplanar formats are filled; plane 1 holds interleaved Cb/Cr
    // pairs, so it has twice the plane width in samples.
    for (int plane = 0; plane < 2; ++plane) {
        for (int y = 0; y < pixels->planeHeight(plane); ++y) {
            std::uint8_t* row = pixels->planeData(plane) + y * pixels->bytesPerRow(plane);
            const int samples = pixels->planeWidth(plane) * (plane == 0 ? 1 : 2);
            for (int x = 0; x < samples; ++x) {
                // Luma stays within 16..215 and chroma is the neutral 128. Example: x=2, y=1,
                // index=3 gives 16 + (14+3+15)%200 = 48, and each step in index shifts the ramp by
                // 5 so that consecutive frames differ.
                const int value = plane == 0 ? 16 + (x * 7 + y * 3 + index * 5) % 200 : 128;
                if (deep) {
                    // Above 8 bits, the value is widened to 10 bits and placed in the top 10 bits
                    // of a 16-bit word: 128 becomes 512 and then 32768.
                    const auto wide = static_cast<std::uint16_t>((value << 2) << 6);
                    // memcpy stores the word in host byte order without needing the row address to
                    // be 2-byte aligned.
                    std::memcpy(row + x * 2, &wide, 2);
                } else {
                    row[x] = static_cast<std::uint8_t>(value);
                }
            }
        }
    }
    // The tags travel on the pixel buffer, so the colour test can check that frame tags reach the
    // file.
    pixels->setColorTags(tags);
    const SampleTimingInfo timing{MediaTime::make(1, static_cast<std::int32_t>(rate)),
                                  MediaTime::fromSeconds(index / rate, 1000000),
                                  MediaTime::invalid()};
    return std::make_shared<SampleBuffer>(SampleBuffer::video(std::move(pixels), timing));
}

FormatDescription audioFormat(std::uint32_t channels, double sampleRate,
                              std::optional<ChannelLayout> layout = std::nullopt) {
    return FormatDescription::forAudio(
        AudioStreamBasicDescription::packedFloat(sampleRate, channels), std::move(layout));
}

// 1024-frame buffers; channel c carries a tone only when `loud` says so.
std::shared_ptr<const SampleBuffer> audioChunk(const FormatDescription& format, int index,
                                               const std::vector<bool>& loud) {
    // The sample rate also serves as the timescale below, so it is assumed to be a whole number
    // such as 44100 or 48000.
    const auto& description = *format.audioStreamDescription;
    const auto channels = static_cast<int>(description.channelsPerFrame);
    AudioBuffer samples = AudioBuffer::allocate(channels, 1024);
    float* data = samples.mutableData();
    for (int frame = 0; frame < 1024; ++frame) {
        // Time runs on across chunks, so the sine has no break at the edge of a chunk: chunk 2
        // begins at sample 2048.
        const double t = (index * 1024 + frame) / description.sampleRate;
        for (int c = 0; c < channels; ++c) {
            // Interleaved layout: sample c of frame f sits at f*channels + c. `loud` needs at
            // least one entry per channel.
            data[frame * channels + c] =
                loud[static_cast<std::size_t>(c)]
                    ? static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 440 * t))
                    : 0.0F;
        }
    }
    return std::make_shared<SampleBuffer>(SampleBuffer::audio(
        std::move(samples), format,
        MediaTime::make(index * 1024, static_cast<std::int32_t>(description.sampleRate))));
}

// 500 kbit/s at the 10 fps source rate; the default 64x48 matches the frames most tests feed.
VideoOutputSettings videoSettings(VideoCodecType codec = VideoCodecType::h264, int width = 64,
                                  int height = 48) {
    VideoOutputSettings settings;
    settings.codec = codec;
    settings.width = width;
    settings.height = height;
    settings.averageBitRate = 500000;
    settings.expectedSourceFrameRate = rate;
    return settings;
}

// The output rate is 48 kHz whatever the source rate is, and the bit rate grows with the channel
// count at 96 kbit/s each, so 6 channels get 576000.
AudioOutputSettings audioSettings(std::uint32_t channels, ChannelLayout layout) {
    AudioOutputSettings settings;
    settings.sampleRate = 48000;
    settings.numberOfChannels = channels;
    settings.encoderBitRate = 96000 * channels;
    settings.channelLayout = std::move(layout);
    return settings;
}

// Owns the inputs made for one writer; `audio` stays null for video-only tests.
struct Inputs {
    std::unique_ptr<AssetWriterInput> video;
    std::unique_ptr<AssetWriterInput> audio;
};

// The audio input is made only when a source format hint is given. `audio` must then be set too,
// because `*audio` is read whenever audioHint is present.
Inputs addInputs(AssetWriter& writer, const VideoOutputSettings& video,
                 std::optional<FormatDescription> audioHint = std::nullopt,
                 std::optional<AudioOutputSettings> audio = std::nullopt) {
    Inputs inputs;
    inputs.video = writer.makeInput(MediaType::video, video, std::nullopt);
    writer.add(*inputs.video);
    if (audioHint) {
        inputs.audio = writer.makeInput(MediaType::audio, *audio, audioHint);
        writer.add(*inputs.audio);
    }
    return inputs;
}

// One second of both tracks, appended alternately as two pumps would.
void feed(Inputs& inputs, PixelFormat format, int width, int height,
          const std::optional<FormatDescription>& audio = std::nullopt,
          std::vector<bool> loud = {true, true}, const ColorTags& tags = {}) {
    int audioIndex = 0;
    // ASSERT_TRUE inside this void helper returns only from feed, and the calling test then
    // continues.
    for (int frame = 0; frame < 10; ++frame) {
        ASSERT_TRUE(inputs.video->append(*videoFrame(format, width, height, frame, tags)));
        // Audio is appended until it covers the frames so far. At 44100 Hz, frame 0 allows 4
        // chunks (4096 ≤ 4410 < 5120), and the full second allows 43 chunks, which is 44032
        // samples. At 48000 Hz it allows 46 chunks.
        while (audio && (audioIndex + 1) * 1024 <=
                            (frame + 1) * audio->audioStreamDescription->sampleRate / 10) {
            ASSERT_TRUE(inputs.audio->append(*audioChunk(*audio, audioIndex++, loud)));
        }
    }
    // Both inputs are marked finished so that finishWriting can drain and complete.
    inputs.video->markAsFinished();
    if (inputs.audio) {
        inputs.audio->markAsFinished();
    }
}

class AssetWriterTest : public ::testing::Test {
protected:
    // A fresh temporary folder for each test, holding every output path.
    TemporaryFolder folder_;
};

TEST_F(AssetWriterTest, WritesH264AndAacIntoMp4AndMov) {
    const FormatDescription stereo = audioFormat(2, 44100);
    // The same checks run for both container types, each writing to its own file name.
    for (const auto type : {AssetWriter::FileType::mpeg4, AssetWriter::FileType::quickTimeMovie}) {
        const auto path = folder_ / (type == AssetWriter::FileType::mpeg4 ? "a.mp4" : "a.mov");
        auto writer = AssetWriter::create(path, type);
        Inputs inputs =
            addInputs(*writer, videoSettings(), stereo,
                      audioSettings(2, ChannelLayout::withTag(AudioChannelLayoutTag::stereo)));
        ASSERT_TRUE(writer->startWriting());
        writer->startSession(MediaTime::zero());
        feed(inputs, PixelFormat::nv12VideoRange, 64, 48, stereo);
        // Ending the session at 1 s is what the 1.0 s video duration check below relies on.
        writer->endSession(MediaTime::make(1, 1));
        writer->finishWriting();
        ASSERT_EQ(writer->status(), AssetWriter::Status::completed);

        const ReadFile written = readMediaFile(path);
        ASSERT_EQ(written.openResult, 0);
        ASSERT_EQ(written.streams.size(), 2U);
        EXPECT_EQ(written.streams[0].codec, AV_CODEC_ID_H264);
        EXPECT_EQ(written.streams[1].codec, AV_CODEC_ID_AAC);
        // Exactly one packet for each of the ten appended frames.
        EXPECT_EQ(written.packetsOf(AVMEDIA_TYPE_VIDEO).size(), 10U);
        EXPECT_NEAR(written.streams[0].start, 0.0, 1e-3);
        EXPECT_NEAR(written.streams[0].duration, 1.0, 1e-3);
        // The encoder's priming samples are hidden by an edit: sound starts at 0.
        EXPECT_NEAR(written.streams[1].start, 0.0, 1e-3);
        // The tolerance is looser because the 43 chunks cover only about 0.998 s of sound.
        EXPECT_NEAR(written.streams[1].duration, 1.0, 0.03);
    }
}

// A path that already exists makes startWriting fail and leaves that file's bytes untouched. A
// writer that created its own file removes it on cancel and refuses appends afterwards.
TEST_F(AssetWriterTest, NeverReplacesAFileAndCancelRemovesItsOwn) {
    const auto existing = folder_ / "taken.mp4";
    corvane::testing::writeText(existing, "keep me");
    auto writer = AssetWriter::create(existing, AssetWriter::FileType::mpeg4);
    Inputs inputs = addInputs(*writer, videoSettings());
    EXPECT_FALSE(writer->startWriting());
    EXPECT_EQ(writer->status(), AssetWriter::Status::failed);
    EXPECT_EQ(corvane::testsupport::readFile(existing), "keep me");

    const auto partial = folder_ / "partial.mp4";
    auto second = AssetWriter::create(partial, AssetWriter::FileType::mpeg4);
    Inputs more = addInputs(*second, videoSettings());
    ASSERT_TRUE(second->startWriting());
    ASSERT_TRUE(more.video->append(*videoFrame(PixelFormat::nv12VideoRange, 64, 48, 0)));
    second->cancelWriting();
    EXPECT_EQ(second->status(), AssetWriter::Status::cancelled);
    EXPECT_FALSE(std::filesystem::exists(partial));
    // After cancelWriting, append returns false rather than writing.
    EXPECT_FALSE(more.video->append(*videoFrame(PixelFormat::nv12VideoRange, 64, 48, 1)));
}

TEST_F(AssetWriterTest, WritesOnlyThroughItsOwnDescriptor) {
    // A file renamed over the partial one while it is written is someone
    // else's: cancelling leaves it.
    const auto partial = folder_ / "partial.mp4";
    auto writer = AssetWriter::create(partial, AssetWriter::FileType::mpeg4);
    Inputs inputs = addInputs(*writer, videoSettings());
    ASSERT_TRUE(writer->startWriting());
    ASSERT_TRUE(inputs.video->append(*videoFrame(PixelFormat::nv12VideoRange, 64, 48, 0)));
    corvane::testing::writeText(folder_ / "theirs", "theirs");
    std::filesystem::rename(folder_ / "theirs", partial);
    writer->cancelWriting();
    EXPECT_EQ(corvane::testsupport::readFile(partial), "theirs");

    // The index moved to the front is read back through the descriptor, not
    // by name: a file moved away while it is written still finishes whole.
    const auto named = folder_ / "named.mp4";
    const auto moved = folder_ / "moved.mp4";
    auto fast = AssetWriter::create(named, AssetWriter::FileType::mpeg4);
    fast->setShouldOptimizeForNetworkUse(true);
    Inputs more = addInputs(*fast, videoSettings());
    ASSERT_TRUE(fast->startWriting());
    // The rename happens right after startWriting, before any frame has been appended.
    std::filesystem::rename(named, moved);
    feed(more, PixelFormat::nv12VideoRange, 64, 48);
    fast->finishWriting();
    ASSERT_EQ(fast->status(), AssetWriter::Status::completed);
    const std::string bytes = corvane::testsupport::readFile(moved);
    EXPECT_LT(bytes.find("moov"), bytes.find("mdat"));
    // Nothing was recreated under the old name.
    EXPECT_FALSE(std::filesystem::exists(named));
}

// A stop while the writing finishes (the encoders draining, the index moved
// to the front) ends it cancelled, and the half-finished file goes, as with
// cancelWriting; the stop itself never waits for the writer.
TEST_F(AssetWriterTest, AStopWhileFinishingCancelsAndRemovesTheFile) {
    // Runs the stop through both paths: fast-start MPEG-4, which moves the index, and a plain
    // QuickTime movie.
    for (const bool fastStart : {true, false}) {
        SCOPED_TRACE(fastStart ? "index first" : "index last");
        const auto path = folder_ / (fastStart ? "fast.mp4" : "plain.mov");
        auto writer = AssetWriter::create(path, fastStart ? AssetWriter::FileType::mpeg4
                                                          : AssetWriter::FileType::quickTimeMovie);
        writer->setShouldOptimizeForNetworkUse(fastStart);
        Inputs inputs = addInputs(*writer, videoSettings());
        ASSERT_TRUE(writer->startWriting());
        feed(inputs, PixelFormat::nv12VideoRange, 64, 48);
        std::stop_source stop;
        // The token is already stopped when finishWriting is called, so the test does not depend
        // on timing.
        stop.request_stop();
        writer->finishWriting(stop.get_token());
        EXPECT_EQ(writer->status(), AssetWriter::Status::cancelled);
        EXPECT_FALSE(std::filesystem::exists(path));
        writer->cancelWriting(); // what a caller does next changes nothing
        EXPECT_EQ(writer->status(), AssetWriter::Status::cancelled);
    }
}

// Ten-bit HEVC with HLG tags given both in the settings and on every frame, plus a quarter-turn
// transform kept as metadata.
TEST_F(AssetWriterTest, TenBitHevcKeepsItsDepthTagsAndDisplayMatrix) {
    const auto path = folder_ / "hlg.mov";
    auto writer = AssetWriter::create(path, AssetWriter::FileType::quickTimeMovie);
    VideoOutputSettings settings = videoSettings(VideoCodecType::hevc);
    settings.profile = HEVCProfile::main10;
    const ColorTags hlg{ColorPrimaries::itu2020, TransferFunction::itu2100HLG,
                        YCbCrMatrix::itu2020};
    settings.colorProperties = hlg;
    Inputs inputs = addInputs(*writer, settings);
    inputs.video->setTransform(AffineTransform::rotation(std::numbers::pi / 2));
    ASSERT_TRUE(writer->startWriting());
    // Video only, with an empty `loud` list; the p010 frames carry the same HLG tags.
    feed(inputs, PixelFormat::p010VideoRange, 64, 48, std::nullopt, {}, hlg);
    writer->finishWriting();
    ASSERT_EQ(writer->status(), AssetWriter::Status::completed);

    AVFormatContext* raw = nullptr;
    ASSERT_EQ(ffshim_open_input(path.c_str(), &raw, nullptr), 0);
    const ffshim::InputContextPtr input(raw);
    const AVCodecParameters& codec = *input->streams[0]->codecpar;
    EXPECT_EQ(codec.codec_id, AV_CODEC_ID_HEVC);
    EXPECT_EQ(codec.codec_tag, MKTAG('h', 'v', 'c', '1'));
    // The ten-bit 4:2:0 depth survives into the stream parameters.
    EXPECT_EQ(codec.format, AV_PIX_FMT_YUV420P10LE);
    EXPECT_EQ(codec.color_trc, AVCOL_TRC_ARIB_STD_B67);
    EXPECT_EQ(codec.color_primaries, AVCOL_PRI_BT2020);
    // The side data is read as the 3x3 int32 matrix that av_display_rotation_get expects.
    const auto* matrix = reinterpret_cast<const std::int32_t*>(
        av_stream_get_side_data(input->streams[0], AV_PKT_DATA_DISPLAYMATRIX, nullptr));
    ASSERT_NE(matrix, nullptr);
    // FFmpeg counts rotation the other way round.
    EXPECT_NEAR(av_display_rotation_get(matrix), -90, 0.01);
}

// With setAppliesTransformToPixels, the quarter turn is applied to the pixels: 64x48 frames come
// out as the 48x64 output, and no display matrix is written.
TEST_F(AssetWriterTest, TurnsPicturesUprightWhenAskedInsteadOfTagging) {
    const auto path = folder_ / "upright.mp4";
    auto writer = AssetWriter::create(path, AssetWriter::FileType::mpeg4);
    Inputs inputs = addInputs(*writer, videoSettings(VideoCodecType::h264, 48, 64));
    inputs.video->setTransform(AffineTransform::rotation(std::numbers::pi / 2));
    inputs.video->setAppliesTransformToPixels(true);
    ASSERT_TRUE(writer->startWriting());
    feed(inputs, PixelFormat::nv12VideoRange, 64, 48);
    writer->finishWriting();
    ASSERT_EQ(writer->status(), AssetWriter::Status::completed);
    AVFormatContext* raw = nullptr;
    ASSERT_EQ(ffshim_open_input(path.c_str(), &raw, nullptr), 0);
    const ffshim::InputContextPtr input(raw);
    EXPECT_EQ(input->streams[0]->codecpar->width, 48);
    EXPECT_EQ(input->streams[0]->codecpar->height, 64);
    EXPECT_EQ(av_stream_get_side_data(input->streams[0], AV_PKT_DATA_DISPLAYMATRIX, nullptr),
              nullptr);
}

TEST_F(AssetWriterTest, SegmentedOutputIsOneReadableFragmentedStream) {
    std::string bytes;
    int deliveries = 0;
    // Each delivered segment is appended to `bytes`, so the concatenation should form one stream.
    auto writer = AssetWriter::createSegmented([&](std::span<const std::uint8_t> segment) {
        bytes.append(reinterpret_cast<const char*>(segment.data()), segment.size());
        ++deliveries;
    });
    const FormatDescription stereo = audioFormat(2, 48000);
    VideoOutputSettings settings = videoSettings();
    // Key frames at most every 0.5 s give at least two in the second, and the test expects at
    // least two deliveries from that.
    settings.maxKeyFrameIntervalDuration = 0.5;
    // Without reordering, decode order equals presentation order, which the strictly increasing
    // packet times checked below rely on.
    settings.allowFrameReordering = false;
    Inputs inputs =
        addInputs(*writer, settings, stereo,
                  audioSettings(2, ChannelLayout::withTag(AudioChannelLayoutTag::stereo)));
    ASSERT_TRUE(writer->startWriting());
    feed(inputs, PixelFormat::nv12VideoRange, 64, 48, stereo);
    writer->finishWriting();
    ASSERT_EQ(writer->status(), AssetWriter::Status::completed);
    ASSERT_GT(bytes.size(), 8U);
    // An MP4 stream opens with a box whose 4-byte size comes before its type, so bytes 4..7 name
    // the first box.
    EXPECT_EQ(bytes.substr(4, 4), "ftyp");
    EXPECT_NE(bytes.find("moof"), std::string::npos);
    EXPECT_GE(deliveries, 2);

    const auto path = folder_ / "fragments.mp4";
    // The joined segments are written to disk and must read back as one file with all ten frames.
    corvane::testing::writeText(path, bytes);
    const ReadFile written = readMediaFile(path);
    ASSERT_EQ(written.openResult, 0);
    const auto video = written.packetsOf(AVMEDIA_TYPE_VIDEO);
    ASSERT_EQ(video.size(), 10U);
    for (std::size_t i = 1; i < video.size(); ++i) {
        EXPECT_GT(video[i].seconds, video[i - 1].seconds) << "frames out of order at " << i;
    }
}

TEST_F(AssetWriterTest, ChannelsAreReorderedByLabel) {
    using Label = AudioChannelLabel;
    // A 5.1 source in an unusual order: the tone is in the centre channel,
    // stored fourth, and must come out as the front centre.
    const ChannelLayout source =
        ChannelLayout::withLabels({Label::left, Label::right, Label::lfeScreen, Label::center,
                                   Label::leftSurround, Label::rightSurround});
    // The source description carries the label layout, which is what the reordering works from.
    const FormatDescription format = audioFormat(6, 48000, source);
    const auto path = folder_ / "surround.mp4";
    auto writer = AssetWriter::create(path, AssetWriter::FileType::mpeg4);
    Inputs inputs =
        addInputs(*writer, videoSettings(), format,
                  audioSettings(6, ChannelLayout::withTag(AudioChannelLayoutTag::aac5_1)));
    ASSERT_TRUE(writer->startWriting());
    // Only index 3, the centre in the source order, gets the tone.
    feed(inputs, PixelFormat::nv12VideoRange, 64, 48, format,
         {false, false, false, true, false, false});
    writer->finishWriting();
    ASSERT_EQ(writer->status(), AssetWriter::Status::completed);

    const std::vector<double> energy = testsupport::channelEnergy(path);
    ASSERT_EQ(energy.size(), 6U);
    // FFmpeg decodes AAC 5.1 in its native order: FL FR FC LFE BL BR.
    const auto loudest = std::max_element(energy.begin(), energy.end()) - energy.begin();
    // Index 2 is front centre in the decoded order.
    EXPECT_EQ(loudest, 2);
    for (std::size_t c = 0; c < energy.size(); ++c) {
        if (c != 2) {
            // Every other channel must stay under 1% of the centre's energy, so a tone leaking or
            // misplaced into another channel also fails.
            EXPECT_LT(energy[c], energy[2] * 0.01) << c;
        }
    }
}

// ffshim_make_writer_input reports a refusal as a null result plus a NUL-terminated message,
// truncated to fit the caller's buffer. On success it leaves the buffer as it was.
TEST_F(AssetWriterTest, WriterInputRefusalsBecomeMessages) {
    auto writer = AssetWriter::create(folder_ / "x.mp4", AssetWriter::FileType::mpeg4);
    struct Row {
        const char* name;
        MediaType type;
        OutputSettings settings;
        std::optional<FormatDescription> hint;
        std::size_t bufferSize;
        std::string expected;
    };
    const std::string cannotApply = "The output format does not support these encoder settings.";
    // An 11-byte buffer holds 10 characters plus the terminator, which gives "The output".
    const Row rows[] = {
        {"no size", MediaType::video, videoSettings(VideoCodecType::h264, 0, 0), std::nullopt, 1024,
         cannotApply},
        {"video settings for audio", MediaType::audio, videoSettings(), std::nullopt, 1024,
         cannotApply},
        {"truncated to the buffer", MediaType::video, videoSettings(VideoCodecType::h264, 0, 0),
         std::nullopt, 11, "The output"},
        {"audio without a source format", MediaType::audio,
         audioSettings(2, ChannelLayout::withTag(AudioChannelLayoutTag::stereo)), std::nullopt,
         1024, "The source audio format does not match the settings."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Filled with 'z', so any byte the call did not write shows up in the string read back.
        std::vector<char> buffer(row.bufferSize, 'z');
        const auto input = ffshim_make_writer_input(writer.get(), row.type, &row.settings, row.hint,
                                                    buffer.data(), buffer.size());
        EXPECT_EQ(input, nullptr);
        EXPECT_EQ(std::string(buffer.data()), row.expected);
    }
    // Video settings with a size and no format hint are accepted.
    const OutputSettings fine = videoSettings();
    char untouched[8] = "same";
    EXPECT_NE(ffshim_make_writer_input(writer.get(), MediaType::video, &fine, std::nullopt,
                                       untouched, sizeof(untouched)),
              nullptr);
    EXPECT_STREQ(untouched, "same");
}

TEST_F(AssetWriterTest, FullDiskFailsWithTheFileSystemErrorAndLeavesNoFile) {
    // A 96 KiB tmpfs, which the writer fills within a few frames.
    const testsupport::SmallDisk disk(folder_ / "small", 96 * 1024);
    if (!disk.mounted()) {
        GTEST_SKIP() << "cannot mount a small tmpfs here (needs root)";
    }
    const auto& small = disk.path();
    const auto path = small / "big.mov";
    auto writer = AssetWriter::create(path, AssetWriter::FileType::quickTimeMovie);
    VideoOutputSettings settings = videoSettings(VideoCodecType::h264, 640, 480);
    // 640x480 at 50 Mbit/s, to use up the small disk quickly.
    settings.averageBitRate = 50'000'000;
    Inputs inputs = addInputs(*writer, settings);
    ASSERT_TRUE(writer->startWriting());
    bool failed = false;
    // Stops at the first refused append, with at most 400 frames. `frame * 37` moves the luma ramp
    // 185 steps per frame, so frames differ strongly.
    for (int frame = 0; frame < 400 && !failed; ++frame) {
        failed =
            !inputs.video->append(*videoFrame(PixelFormat::nv12VideoRange, 640, 480, frame * 37));
    }
    // If every append succeeded, the failure has to show up in finishWriting instead.
    if (!failed) {
        writer->finishWriting();
    }
    ASSERT_EQ(writer->status(), AssetWriter::Status::failed);
    // error() must hold a std::system_error carrying ENOSPC; any other exception type escapes the
    // catch and fails the test.
    try {
        std::rethrow_exception(writer->error());
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code(), std::errc::no_space_on_device);
    }
    // Cancelling after the failure removes the partial file.
    writer->cancelWriting();
    EXPECT_FALSE(std::filesystem::exists(path));
}

} // namespace
} // namespace corvane::platform
