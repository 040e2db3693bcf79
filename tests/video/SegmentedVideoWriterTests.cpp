#include "CorvaneKit/platform/foundation/Cancellation.h"
#include "CorvaneKit/platform/foundation/PlatformError.h"
#include "CorvaneKit/video/FFmpegMediaError.h"
#include "CorvaneKit/video/SegmentedVideoWriter.h"
#include "tests/ffshim/SubtitleFixtures.h"

#include <chrono>
#include <cstdint>
#include <future>
#include <gtest/gtest.h>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <thread>
#include <variant>

namespace corvane {
namespace {

using namespace std::chrono_literals;
using namespace testing;
using Clock = std::chrono::steady_clock;

// The message of a stored error, "" without one; CancellationError reads
// "cancelled".
std::string describe(const std::exception_ptr& error) {
    if (!error) {
        return "";
    }
    try {
        std::rethrow_exception(error);
    } catch (const platform::CancellationError&) {
        return "cancelled";
    } catch (const std::exception& failure) {
        return failure.what();
    }
}

std::exception_ptr finishing(SegmentedVideoWriter& writer, const std::stop_token& token = {}) {
    try {
        writer.finish(token);
        return nullptr;
    } catch (...) {
        return std::current_exception();
    }
}

// Delivers the bytes as segments of random sizes, as the asset writer's
// delivery thread would.
void deliver(SegmentedVideoWriter& writer, const std::string& bytes, std::size_t upTo) {
    std::mt19937 sizes(122);
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    std::size_t offset = 0;
    while (offset < upTo) {
        const std::size_t length = std::min<std::size_t>(1 + sizes() % 20000, upTo - offset);
        writer.appendSegment(std::span(data + offset, length));
        offset += length;
    }
}

class SegmentedWriter : public ::testing::Test {
protected:
    TemporaryFolder folder_;
    const std::string fragmented_ = testsupport::readFile(fragmentedMp4());
};

TEST_F(SegmentedWriter, SegmentsBecomeAMatroskaFileWithTheTrimmedSubtitles) {
    const auto destination = folder_ / "export.MKV";
    SegmentedVideoWriter writer(destination, sourceWithSrt("srt.mkv", "matroska"),
                                VideoTrimRange{10, 12});
    std::thread delivery([&] { deliver(writer, fragmented_, fragmented_.size()); });
    delivery.join();
    ASSERT_EQ(describe(finishing(writer)), "");
    EXPECT_EQ(describe(writer.cancel()), ""); // after finish: nothing recorded

    const ReadFile written = readMediaFile(destination);
    ASSERT_EQ(written.openResult, 0);
    EXPECT_EQ(written.packetsOf(AVMEDIA_TYPE_VIDEO).size(), 40U);
    EXPECT_FALSE(written.packetsOf(AVMEDIA_TYPE_AUDIO).empty());
    const auto cues = written.packetsOf(AVMEDIA_TYPE_SUBTITLE);
    ASSERT_EQ(cues.size(), 2U);
    EXPECT_NEAR(cues[0].seconds, 0.0, 1e-3);
    EXPECT_NEAR(cues[0].duration, 2.0, 1e-3);
    EXPECT_NEAR(cues[1].seconds, 1.0, 1e-3);
}

TEST_F(SegmentedWriter, WithoutSourceNoSubtitlesAreAdded) {
    const auto destination = folder_ / "export.mov";
    SegmentedVideoWriter writer(destination, std::nullopt, VideoTrimRange{0, 4});
    deliver(writer, fragmented_, fragmented_.size());
    ASSERT_EQ(describe(finishing(writer)), "");
    const ReadFile written = readMediaFile(destination);
    EXPECT_EQ(written.streams.size(), 2U);
    EXPECT_EQ(written.countStreams(AVMEDIA_TYPE_SUBTITLE), 0);
}

TEST_F(SegmentedWriter, CancelRightAfterCreationRecordsNothingAndStopsPromptly) {
    SegmentedVideoWriter writer(folder_ / "never.mkv", std::nullopt, VideoTrimRange{0, 1});
    const auto started = Clock::now();
    EXPECT_EQ(writer.cancel(), nullptr);
    EXPECT_LT(Clock::now() - started, 2s);
    EXPECT_EQ(writer.cancel(), nullptr); // twice is harmless
}

TEST_F(SegmentedWriter, FirstSegmentFailureIsRecordedAndReturnedByCancel) {
    SegmentedVideoWriter writer(folder_ / "late.mkv", std::nullopt, VideoTrimRange{0, 4});
    deliver(writer, fragmented_, fragmented_.size());
    // A segment that arrives after the byte stream was ended cannot be
    // written; the stream is stopped and the cause recorded.
    ffshim_pipe_close(writer.stream().pipe());
    deliver(writer, fragmented_, 3000);
    const std::string recorded = describe(writer.stream().failure());
    EXPECT_EQ(recorded, "Could not write video and subtitle tracks: End of file.");
    deliver(writer, std::string(10, 'x'), 10); // a later failure changes nothing
    EXPECT_EQ(describe(writer.stream().failure()), recorded);

    // The remux either completed before the stop or was cancelled by it;
    // either way the recorded cause is what the export reports.
    const std::string finished = describe(finishing(writer));
    EXPECT_TRUE(finished.empty() || finished == "cancelled") << finished;
    EXPECT_EQ(describe(writer.cancel()), recorded);
}

TEST_F(SegmentedWriter, RemuxFailureReplacesWhatTheSegmentsRecorded) {
    // Bitmap subtitles cannot go into MP4: the remux fails as soon as it opens
    // its side input, and every later segment fails with its code.
    SegmentedVideoWriter writer(folder_ / "bitmap.mp4", sourceWithPgs(), VideoTrimRange{0, 4});
    deliver(writer, fragmented_, fragmented_.size());
    const std::string expected =
        "The selected trim cannot preserve these subtitle cues. Choose a different trim or turn "
        "off Keep subtitles: Function not implemented.";
    EXPECT_EQ(describe(finishing(writer)), expected);
    EXPECT_EQ(describe(writer.cancel()), expected);
}

TEST_F(SegmentedWriter, OtherRemuxFailuresCarryTheWritePrefix) {
    SegmentedVideoWriter writer(folder_ / "garbage.mkv", std::nullopt, VideoTrimRange{0, 4});
    deliver(writer, std::string(100000, 'x'), 100000);
    const std::string message = describe(finishing(writer));
    EXPECT_EQ(message.rfind("Could not write video and subtitle tracks: ", 0), 0U) << message;
    EXPECT_EQ(describe(writer.cancel()), message);
}

TEST_F(SegmentedWriter, StopRequestedWhileFinishingEndsAsCancelled) {
    SegmentedVideoWriter writer(folder_ / "stopped.mkv", std::nullopt, VideoTrimRange{0, 4});
    deliver(writer, fragmented_, 3000); // the remux waits for the rest of the header
    std::stop_source stop;
    stop.request_stop();
    EXPECT_EQ(describe(finishing(writer, stop.get_token())), "cancelled");
    EXPECT_EQ(writer.cancel(), nullptr);
}

TEST_F(SegmentedWriter, DestroyingAnUnfinishedWriterStopsItsWorker) {
    // The remux blocks on a pipe that never closes; the destructor must stop
    // and join it (ASan and TSan see the rest).
    const auto started = Clock::now();
    {
        SegmentedVideoWriter writer(folder_ / "abandoned.mkv", std::nullopt, VideoTrimRange{0, 4});
        deliver(writer, fragmented_, fragmented_.size() / 2);
    }
    EXPECT_LT(Clock::now() - started, 2s);
}

VideoExportJob jobFor(const std::filesystem::path& source, VideoExportSettings settings) {
    ImportedVideoAsset asset{platform::Uuid::random(),
                             source,
                             source.parent_path(),
                             ImportKind::looseFile,
                             source.filename().string(),
                             VideoDescriptor(PixelSize(64, 48), 1, 10, 1000, "MPEG-4", false),
                             std::nullopt};
    return VideoExportJob(std::nullopt, asset, source.parent_path() / "out", VideoTrimRange{0, 1},
                          settings);
}

TEST(SegmentedWriterSubtitles, PlanningCountsOrRefusesAsTheOutputRequires) {
    TemporaryFolder folder;
    // A .avi name on an MP4 body: the media engine, not FFmpeg, counts it.
    const auto aviNamed = folder / "captions.avi";
    std::filesystem::copy_file(sourceWithSrt("movtext.mp4", "mp4"), aviNamed);
    const auto twoSrt = sourceWithSrt("two-srt.mkv", "matroska", 2);
    const auto pgs = sourceWithPgs();
    using Mode = VideoExportMode;
    using Container = VideoOutputContainer;
    const auto settings = [](Mode mode, std::optional<Container> container, bool keep) {
        return VideoExportSettings(mode, VideoExportResolution::original, std::nullopt, container,
                                   {}, {}, keep);
    };
    const std::string unrepresentable =
        "This output format cannot preserve one or more subtitle tracks. Choose MKV to keep "
        "bitmap subtitles and original styling, or turn off Keep subtitles to strip them.";
    const std::string unavailable = "Subtitle preservation is unavailable for this source "
                                    "container. Turn off Keep subtitles to export without them.";
    struct Row {
        const char* name;
        std::filesystem::path source;
        VideoExportSettings settings;
        std::variant<int, std::string> expected;
    };
    const Row rows[] = {
        {"passthrough counts every stream", pgs, settings(Mode::passthrough, Container::mp4, true),
         1},
        {"dropping subtitles counts every stream", pgs, settings(Mode::h264, Container::mp4, false),
         1},
        {"bitmap kept into MP4", pgs, settings(Mode::h264, Container::mp4, true), unrepresentable},
        {"bitmap kept into MKV", pgs, settings(Mode::hevc, Container::mkv, true), 1},
        {"text kept into MOV", twoSrt, settings(Mode::h264, Container::mov, true), 2},
        {"engine count, not kept", aviNamed, settings(Mode::h264, Container::mp4, false), 1},
        {"engine count, kept", aviNamed, settings(Mode::h264, Container::mp4, true), unavailable},
        {"engine count, no subtitles", fragmentedMp4(), settings(Mode::h264, Container::mp4, true),
         0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const VideoExportJob job = jobFor(row.source, row.settings);
        std::variant<int, std::string> actual;
        try {
            actual = SegmentedVideoWriter::prepareSubtitles(job, {});
        } catch (const FFmpegMediaError& error) {
            actual = error.message();
        }
        EXPECT_EQ(actual, row.expected);
    }
}

TEST(SegmentedWriterSubtitles, PlanningFailuresAndCancellation) {
    TemporaryFolder folder;
    const auto broken = folder / "broken.mkv";
    writeText(broken, "not a movie");
    const auto unreadable = folder / "broken.avi";
    writeText(unreadable, "not a movie either");
    const VideoExportSettings keep(VideoExportMode::h264);

    try {
        SegmentedVideoWriter::prepareSubtitles(jobFor(broken, keep), {});
        ADD_FAILURE() << "no error";
    } catch (const FFmpegMediaError& error) {
        EXPECT_EQ(error.message().rfind("Could not prepare subtitle tracks: ", 0), 0U)
            << error.message();
    }
    EXPECT_THROW(SegmentedVideoWriter::prepareSubtitles(jobFor(unreadable, keep), {}),
                 platform::PlatformError);

    std::stop_source stop;
    stop.request_stop();
    for (const auto& source : {sourceWithPgs(), unreadable}) {
        EXPECT_THROW(SegmentedVideoWriter::prepareSubtitles(jobFor(source, keep), stop.get_token()),
                     platform::CancellationError);
    }
}

} // namespace
} // namespace corvane
