#include "CorvaneKit/ffshim/ffshim_pipe.h"
#include "CorvaneKit/video/FFmpegCancellation.h"
#include "SubtitleFixtures.h"

#include <chrono>
#include <cmath>
#include <csignal>
#include <future>
#include <gtest/gtest.h>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <vector>

namespace corvane {
namespace {

using namespace std::chrono_literals;
using namespace testing;

constexpr double infinity = std::numeric_limits<double>::infinity();

struct DestroyPipe {
    void operator()(ffshim_pipe* pipe) const { ffshim_pipe_destroy(pipe); }
};

struct RemuxRequest {
    RemuxRequest(std::filesystem::path outputPath, std::string formatName = "matroska",
                 std::optional<std::filesystem::path> subtitleSource = std::nullopt,
                 double start = 0, double end = infinity)
        : output(std::move(outputPath)), format(std::move(formatName)),
          subtitles(std::move(subtitleSource)), trimStart(start), trimEnd(end) {}

    std::filesystem::path output;
    std::string format;
    std::optional<std::filesystem::path> subtitles;
    double trimStart;
    double trimEnd;
};

struct RemuxOutcome {
    int remuxResult = 0;
    int failedWrite = 0;   // the first write that failed while bytes flowed, or 0
    int writeAfterEnd = 0; // a write once the remux has returned
};

// Runs the remux on a worker while this thread writes `bytes` in random
// chunks (the same chunks for the same seed), then closes the pipe; with
// `stopAfter`, cancels after that many bytes instead of finishing.
RemuxOutcome pipeRemux(const RemuxRequest& request, const std::string& bytes,
                       std::uint32_t seed = 7, std::optional<std::size_t> stopAfter = std::nullopt,
                       std::size_t largestChunk = 9000) {
    FFmpegCancellation cancellation;
    const std::unique_ptr<ffshim_pipe, DestroyPipe> pipe(
        ffshim_pipe_create(cancellation.pointer()));
    const std::string subtitles = request.subtitles ? request.subtitles->string() : "";
    auto remux = std::async(std::launch::async, [&] {
        return ffshim_pipe_remux(pipe.get(), request.output.c_str(), request.format.c_str(),
                                 request.subtitles ? subtitles.c_str() : nullptr, request.trimStart,
                                 request.trimEnd, 0);
    });
    RemuxOutcome outcome;
    std::mt19937 sizes(seed);
    std::size_t offset = 0;
    while (offset < bytes.size()) {
        if (stopAfter && offset >= *stopAfter) {
            cancellation.cancel();
            ffshim_pipe_close(pipe.get());
            break;
        }
        const std::size_t length =
            std::min<std::size_t>(1 + sizes() % largestChunk, bytes.size() - offset);
        const int written = ffshim_pipe_write(
            pipe.get(), reinterpret_cast<const std::uint8_t*>(bytes.data()) + offset,
            static_cast<std::int64_t>(length));
        if (written < 0) {
            outcome.failedWrite = written;
            break;
        }
        offset += length;
    }
    ffshim_pipe_close(pipe.get());
    if (remux.wait_for(20s) != std::future_status::ready) {
        ADD_FAILURE() << "the remux did not end";
        cancellation.cancel();
    }
    outcome.remuxResult = remux.get();
    const std::uint8_t one = 0;
    outcome.writeAfterEnd = ffshim_pipe_write(pipe.get(), &one, 1);
    return outcome;
}

class PipeRemux : public ::testing::Test {
protected:
    TemporaryFolder folder_;
    const std::string fragmented_ = testsupport::readFile(fragmentedMp4());
};

TEST_F(PipeRemux, ChunkedFragmentsBecomeTheSameStreamsInEveryContainer) {
    const ReadFile direct = readMediaFile(fragmentedMp4());
    ASSERT_EQ(direct.openResult, 0);
    ASSERT_EQ(direct.packetsOf(AVMEDIA_TYPE_VIDEO).size(), 40U);
    // Tiny writes matter: the demuxer must still see the movie header whole.
    const std::pair<std::string, std::size_t> rows[] = {
        {"matroska", 64}, {"mov", 9000}, {"mp4", 200000}};
    for (const auto& [format, largestChunk] : rows) {
        SCOPED_TRACE(format);
        const auto output = folder_ / ("out." + format);
        const RemuxOutcome outcome =
            pipeRemux({output, format}, fragmented_, 11, std::nullopt, largestChunk);
        ASSERT_EQ(outcome.remuxResult, 0);
        ASSERT_EQ(outcome.failedWrite, 0);
        const ReadFile written = readMediaFile(output);
        ASSERT_EQ(written.openResult, 0);
        ASSERT_EQ(written.streams.size(), 2U);
        for (const AVMediaType type : {AVMEDIA_TYPE_VIDEO, AVMEDIA_TYPE_AUDIO}) {
            const auto expected = direct.packetsOf(type);
            const auto actual = written.packetsOf(type);
            ASSERT_EQ(actual.size(), expected.size());
            for (std::size_t i = 0; i < actual.size(); ++i) {
                EXPECT_NEAR(actual[i].seconds, expected[i].seconds, 0.0011) << i;
                EXPECT_EQ(actual[i].data, expected[i].data) << i;
            }
        }
    }
}

TEST_F(PipeRemux, SrtCuesAreClippedToTheTrimAndShifted) {
    struct Row {
        const char* format;
        AVCodecID codec;
    };
    // Matroska stores SRT as it is; MP4 only as mov_text.
    const Row rows[] = {{"matroska", AV_CODEC_ID_SUBRIP}, {"mp4", AV_CODEC_ID_MOV_TEXT}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.format);
        const auto output = folder_ / (std::string("clipped.") + row.format);
        const RemuxOutcome outcome = pipeRemux(
            {output, row.format, sourceWithSrt("srt.mkv", "matroska"), 10, 12}, fragmented_);
        ASSERT_EQ(outcome.remuxResult, 0);
        const ReadFile written = readMediaFile(output);
        ASSERT_EQ(written.countStreams(AVMEDIA_TYPE_SUBTITLE), 1);
        EXPECT_EQ(written.streams.back().codec, row.codec);
        const auto cues = written.packetsOf(AVMEDIA_TYPE_SUBTITLE);
        ASSERT_EQ(cues.size(), 2U);
        EXPECT_NEAR(cues[0].seconds, 0.0, 1e-3);
        EXPECT_NEAR(cues[0].duration, 2.0, 1e-3);
        EXPECT_NE(cues[0].data.find("Across"), std::string::npos);
        EXPECT_NE(cues[1].data.find("Inside"), std::string::npos);
        // MOV and MP4 cannot hold overlapping cues: the muxer itself moves the
        // second one after the first.
        if (row.codec == AV_CODEC_ID_SUBRIP) {
            EXPECT_NEAR(cues[1].seconds, 1.0, 1e-3);
            EXPECT_NEAR(cues[1].duration, 0.5, 1e-3);
        }
        // The video still comes whole from the pipe.
        EXPECT_EQ(written.packetsOf(AVMEDIA_TYPE_VIDEO).size(), 40U);
    }
}

TEST_F(PipeRemux, EmptyMovTextCuesAreDropped) {
    // The MP4 muxer fills the gaps between cues with empty mov_text samples;
    // converted for Matroska they would become empty ASS events.
    const auto source = sourceWithSrt("movtext.mp4", "mp4");
    const auto output = folder_ / "converted.mkv";
    ASSERT_EQ(pipeRemux({output, "matroska", source}, fragmented_).remuxResult, 0);
    const ReadFile written = readMediaFile(output);
    EXPECT_EQ(written.streams.back().codec, AV_CODEC_ID_ASS);
    const auto cues = written.packetsOf(AVMEDIA_TYPE_SUBTITLE);
    ASSERT_EQ(cues.size(), 4U);
    EXPECT_NEAR(cues[0].seconds, 0.5, 1e-3);
    EXPECT_NE(cues[3].data.find("After"), std::string::npos);
}

TEST_F(PipeRemux, AssAndItsFontsAreCopiedIntoMatroska) {
    const auto output = folder_ / "styled.mkv";
    ASSERT_EQ(pipeRemux({output, "matroska", sourceWithAssAndFont()}, fragmented_).remuxResult, 0);
    const ReadFile written = readMediaFile(output);
    ASSERT_EQ(written.countStreams(AVMEDIA_TYPE_SUBTITLE), 1);
    ASSERT_EQ(written.countStreams(AVMEDIA_TYPE_ATTACHMENT), 1);
    for (const ReadStream& stream : written.streams) {
        if (stream.type == AVMEDIA_TYPE_SUBTITLE) {
            EXPECT_EQ(stream.codec, AV_CODEC_ID_ASS);
        }
        if (stream.type == AVMEDIA_TYPE_ATTACHMENT) {
            EXPECT_EQ(stream.filename, "corvane-sans.ttf");
        }
    }
    const auto cues = written.packetsOf(AVMEDIA_TYPE_SUBTITLE);
    ASSERT_EQ(cues.size(), 1U);
    EXPECT_NE(cues[0].data.find("{\\b1}Styled"), std::string::npos);
}

// Whatever ends the remux early, it reports a code and the producer's next
// write fails with it rather than blocking.
TEST_F(PipeRemux, FailuresEndBothSidesWithTheirCodes) {
    struct Row {
        const char* name;
        RemuxRequest request;
        std::string bytes;
        int expected;
    };
    const std::string garbage(200000, 'x');
    const Row rows[] = {
        {"bitmap subtitles for MP4",
         {folder_ / "a.mp4", "mp4", sourceWithPgs()},
         fragmented_,
         FFSHIM_UNREPRESENTABLE},
        {"point cue before the trim",
         {folder_ / "b.mkv", "matroska", sourceWithPointCue(), 5.5, 9},
         fragmented_,
         FFSHIM_UNREPRESENTABLE},
        {"garbage bytes", {folder_ / "c.mkv"}, garbage, AVERROR_INVALIDDATA},
        {"output folder missing", {folder_ / "missing" / "d.mkv"}, fragmented_, AVERROR(ENOENT)},
        {"unknown muxer", {folder_ / "e.avi", "avi"}, fragmented_, AVERROR_MUXER_NOT_FOUND},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const RemuxOutcome outcome = pipeRemux(row.request, row.bytes);
        EXPECT_EQ(outcome.remuxResult, row.expected);
        EXPECT_EQ(outcome.writeAfterEnd, row.expected);
        if (outcome.failedWrite != 0) {
            EXPECT_EQ(outcome.failedWrite, row.expected);
        }
    }
}

TEST_F(PipeRemux, NeverWritesIntoWhatIsAlreadyAtTheOutputName) {
    const std::filesystem::path file = folder_ / "taken.mkv";
    writeText(file, "theirs");
    const std::filesystem::path folder = folder_ / "folder.mkv";
    std::filesystem::create_directory(folder);
    writeText(folder / "inside", "theirs");
    const std::filesystem::path link = folder_ / "link.mkv";
    std::filesystem::create_symlink(file, link);
    for (const auto& output : {file, folder, link}) {
        SCOPED_TRACE(output.filename().string());
        EXPECT_LT(pipeRemux(RemuxRequest(output), fragmented_).remuxResult, 0);
    }
    EXPECT_EQ(testsupport::readFile(file), "theirs");
    EXPECT_EQ(testsupport::readFile(folder / "inside"), "theirs");
    EXPECT_TRUE(std::filesystem::is_symlink(link));
}

// Caps the size of every file this process writes for its lifetime, with
// writes beyond failing (EFBIG) instead of raising SIGXFSZ.
class FileSizeCap {
public:
    explicit FileSizeCap(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &previous_);
        previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit capped = previous_;
        capped.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &capped);
    }
    ~FileSizeCap() {
        ::setrlimit(RLIMIT_FSIZE, &previous_);
        std::signal(SIGXFSZ, previousHandler_);
    }
    FileSizeCap(const FileSizeCap&) = delete;
    FileSizeCap& operator=(const FileSizeCap&) = delete;

private:
    rlimit previous_{};
    void (*previousHandler_)(int) = nullptr;
};

// The last bytes of the file cannot be written (Matroska writes its index
// and last cluster with the trailer): the remux fails with the write's code
// and leaves no truncated file behind.
TEST_F(PipeRemux, AWriteFailureWhileFinishingLeavesNoFile) {
    const std::filesystem::path whole = folder_ / "whole.mkv";
    ASSERT_EQ(pipeRemux({whole}, fragmented_).remuxResult, 0);
    const std::filesystem::path output = folder_ / "cut-short.mkv";
    int result = 0;
    {
        const FileSizeCap cap(std::filesystem::file_size(whole) - 1);
        result = pipeRemux({output}, fragmented_).remuxResult;
    }
    EXPECT_EQ(result, AVERROR(EFBIG));
    EXPECT_FALSE(std::filesystem::exists(output));
}

TEST_F(PipeRemux, PointCueInsideTheTrimIsKeptAsAPoint) {
    const auto output = folder_ / "point.mkv";
    ASSERT_EQ(pipeRemux({output, "matroska", sourceWithPointCue(), 4, 9}, fragmented_).remuxResult,
              0);
    const auto cues = readMediaFile(output).packetsOf(AVMEDIA_TYPE_SUBTITLE);
    ASSERT_EQ(cues.size(), 2U);
    EXPECT_NEAR(cues[0].seconds, 1.0, 1e-3);
    EXPECT_NEAR(cues[1].seconds, 2.0, 1e-3);
    EXPECT_NEAR(cues[1].duration, 1.0, 1e-3);
}

TEST_F(PipeRemux, ProducerStoppingMidFragmentEndsTheRemux) {
    // Closing after half the bytes: the remux ends with what arrived or with
    // FFmpeg's complaint, but it ends, and the output opens when it says 0.
    const auto output = folder_ / "half.mkv";
    const RemuxOutcome outcome = pipeRemux({output}, fragmented_.substr(0, fragmented_.size() / 2));
    if (outcome.remuxResult == 0) {
        const ReadFile written = readMediaFile(output);
        EXPECT_EQ(written.openResult, 0);
        EXPECT_LT(written.packetsOf(AVMEDIA_TYPE_VIDEO).size(), 40U);
    } else {
        EXPECT_LT(outcome.remuxResult, 0);
    }
}

TEST_F(PipeRemux, CancellingMidwayReturnsThePipeCancelCode) {
    const RemuxOutcome outcome =
        pipeRemux({folder_ / "cancelled.mkv"}, fragmented_, 7, fragmented_.size() / 3);
    EXPECT_EQ(outcome.remuxResult, FFSHIM_PIPE_CANCELLED);
    EXPECT_EQ(outcome.writeAfterEnd, FFSHIM_PIPE_CANCELLED);
}

TEST(SubtitleProbe, CountsWhatTheOutputCanCarry) {
    struct Row {
        const char* name;
        std::filesystem::path source;
        const char* format;
        int expected;
    };
    const Row rows[] = {
        {"two SRT streams converted for MP4", sourceWithSrt("two-srt.mkv", "matroska", 2), "mp4",
         2},
        {"two SRT streams copied into Matroska", sourceWithSrt("two-srt.mkv", "matroska", 2),
         "matroska", 2},
        {"bitmap for MP4", sourceWithPgs(), "mp4", FFSHIM_UNREPRESENTABLE},
        {"bitmap for MOV", sourceWithPgs(), "mov", FFSHIM_UNREPRESENTABLE},
        {"bitmap into Matroska", sourceWithPgs(), "matroska", 1},
        {"bitmap, no format: counted", sourceWithPgs(), nullptr, 1},
        {"no subtitles", fragmentedMp4(), "mp4", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(ffshim_probe_subtitles(row.source.c_str(), row.format, nullptr), row.expected);
    }
}

TEST(SubtitleProbe, SetFlagStopsTheProbe) {
    FFmpegCancellation cancellation;
    cancellation.cancel();
    EXPECT_EQ(ffshim_probe_subtitles(sourceWithPgs().c_str(), nullptr, cancellation.pointer()),
              FFSHIM_EXIT);
}

} // namespace
} // namespace corvane
