// The navigator over real files: frames as ffprobe sees them, edit lists, and
// pictures of exact frames.

#include "CorvaneKit/platform/foundation/Cancellation.h"
#include "CorvaneKit/platform/media/TrackSampleTable.h"
#include "CorvaneKit/video/FFmpegMediaReader.h"
#include "CorvaneKit/video/MediaEngineFrameSources.h"
#include "CorvaneKit/video/VideoFrameNavigator.h"
#include "VideoReaderFixtures.h"
#include "tests/ffshim/DecodeFixtures.h"

#include <gtest/gtest.h>
#include <thread>

namespace corvane {
namespace {

using namespace corvane::testing;
using platform::MediaTime;
using platform::TrackSegment;

// Matching times read back from different containers and time scales.
constexpr double sameTime = 0.0005;

// 1 s of H.264 with B-frames that starts 1 s after the audio beside it: the
// MP4 carries an empty first edit, the Matroska file a late first block.
std::filesystem::path lateVideo(const std::string& extension) {
    // setpts adds 1.0/TB, one second in the stream's time base, to every video timestamp, so 25
    // frames at 25 fps fill 1 s to 2 s beside the 2 s sine. keyint=10 with two B-frames makes
    // decode order differ from display order.
    return cachedFFmpegOutput("late-video." + extension,
                              {"-f",           "lavfi",
                               "-i",           "sine=frequency=440:sample_rate=48000:duration=2",
                               "-f",           "lavfi",
                               "-i",           "testsrc2=size=160x120:rate=25:duration=1",
                               "-map",         "1:v",
                               "-map",         "0:a",
                               "-vf",          "setpts=PTS+1.0/TB",
                               "-c:v",         "libx264",
                               "-x264-params", "keyint=10:bframes=2",
                               "-c:a",         "aac"});
}

std::filesystem::path variableRateMatroska() {
    // Stream copy keeps the encoded frames and their times, so the same variable-rate frames are
    // stored in Matroska.
    return cachedFFmpegOutput("variable-rate.mkv",
                              {"-i", variableRateMP4().string(), "-c", "copy"});
}

// Reads four bytes at `at`, most significant first, for example 00 00 01 2C giving 300. The
// uint8_t cast stops a negative char from filling the high bits. The caller must keep at + 4
// within data.
std::uint32_t readBigEndian(const std::vector<char>& data, std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t index = 0; index < 4; ++index) {
        value = (value << 8) | static_cast<std::uint8_t>(data[at + index]);
    }
    return value;
}

void writeBigEndian(std::vector<char>& data, std::size_t at, std::uint32_t value) {
    for (std::size_t index = 0; index < 4; ++index) {
        // Index 0 takes bits 24 to 31, so 300 is written as 00 00 01 2C, the inverse of
        // readBigEndian.
        data[at + index] = static_cast<char>((value >> (8 * (3 - index))) & 0xFF);
    }
}

// An MP4 whose video edit list shows its media twice, one segment after the
// other: the first entry is repeated and every enclosing box grows. The movie
// header comes after the media, so no chunk offset moves.
std::filesystem::path twiceShownMP4() {
    const std::filesystem::path once = cachedFFmpegOutput(
        "shown-once.mp4", {"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=1", "-c:v",
                           "libx264", "-x264-params", "keyint=10:bframes=2"});
    const std::filesystem::path path = once.parent_path() / "shown-twice-v2.mp4";
    publish(path, [&once](const std::filesystem::path& output) {
        std::vector<char> data = readBytes(once);
        const std::string bytes(data.begin(), data.end());
        // Each MP4 box starts with a 4-byte size and then its 4-byte type, so every offset found
        // here points at a type and that box's size sits 4 bytes before it.
        const std::size_t list = bytes.find("elst");
        const std::size_t movie = bytes.find("moov");
        // The last track box that starts before the edit list is the track that holds it.
        const std::size_t track = bytes.rfind("trak", list);
        // The list must be version 0, checked at the byte after its type, and hold exactly one
        // entry, read from the count at list + 8. The movie box must also come before the list,
        // since it encloses it. Any other layout returns false instead of being edited.
        if (list == std::string::npos || movie == std::string::npos || track == std::string::npos ||
            movie > list || data[list + 4] != 0 || readBigEndian(data, list + 8) != 1) {
            return false;
        }
        // A version 0 entry is a 32-bit segment duration, a 32-bit media time and a 32-bit media
        // rate, which is 12 bytes.
        constexpr std::uint32_t entry = 12;
        // The edit box's 8-byte header sits right before the list's, so its type is at list - 8
        // and its size at list - 12.
        const std::size_t edits = list - 8; // the edit box holds only the list
        // The list sits in the edit box, which sits in the track, which sits in the movie box.
        // Each of these 32-bit sizes grows by one entry, for example a 36-byte list becoming 48.
        // All these writes come before the insertion point, so none of the offsets shift.
        for (const std::size_t type : {list, edits, track, movie}) {
            writeBigEndian(data, type - 4, readBigEndian(data, type - 4) + entry);
        }
        writeBigEndian(data, list + 8, 2);
        // Entries begin at list + 12. The copy goes right after the first entry, so both show the
        // same media for the same span, one after the other.
        const auto first = data.begin() + static_cast<std::ptrdiff_t>(list + 12);
        const std::vector<char> repeated(first, first + entry);
        data.insert(first + entry, repeated.begin(), repeated.end());
        writeBytes(output, data);
        return true;
    });
    return path;
}

// The duration comes from the same descriptor the navigator was opened with, so the tests compare
// against exactly what the navigator was given.
struct Opened {
    std::unique_ptr<VideoFrameNavigator> navigator;
    double duration = 0;
};

Opened openNavigator(const std::filesystem::path& path) {
    // The reader is opened with decoding off only to read the descriptor. It is released when this
    // function returns.
    const auto reader = FFmpegMediaReader::open(path, {.decode = false}, {});
    const VideoDescriptor& descriptor = reader->descriptor();
    return {VideoFrameNavigator::open(path, descriptor.durationSeconds(),
                                      descriptor.nominalFrameRate(), {}),
            descriptor.durationSeconds()};
}

// Keeps the window's order, so index i lines up with the i-th frame of the window.
std::vector<double> startsOf(const std::vector<VideoFrame>& frames) {
    std::vector<double> starts;
    for (const VideoFrame& frame : frames) {
        starts.push_back(frame.seconds);
    }
    return starts;
}

// Every frame's window of two frames each side, asked for at the middle of
// the frame, holds exactly ffprobe's frames around it, anchored on it.
TEST(VideoFrameNavigatorFileTest, FramesAgreeWithFFprobe) {
    // The folder holds the lossless copy made for the last row.
    const TemporaryFolder folder;
    struct Row {
        const char* name;
        std::filesystem::path path;
    };
    const Row rows[] = {
        {"constant rate, B-frames, MP4", decodeFixture("h264.mp4")},
        {"B-frames without decoding times, Matroska", decodeFixture("h264.mkv")},
        {"HEVC open GOPs, Matroska", decodeFixture("hevc.mkv")},
        {"variable rate, MP4", variableRateMP4()},
        {"variable rate, Matroska", variableRateMatroska()},
        {"video after the audio, MP4 empty edit", lateVideo("mp4")},
        {"video after the audio, Matroska", lateVideo("mkv")},
        {"the whole file starts late", decodeFixture("late-start.mkv")},
        {"edit list cut at both ends", editListMP4()},
        {"its lossless copy, which carries a hidden picture",
         losslessCopy(editListMP4(), folder / "copy.mov")},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto [navigator, duration] = openNavigator(row.path);
        // A frame that starts where the file ends (a last frame without a
        // duration) shows for no time and is no frame of the file.
        std::vector<double> expected = ffprobeFrameTimes(row.path);
        std::erase_if(expected, [end = duration](double time) { return time >= end; });
        // More than 10 frames lets the windows below reach both clipped ends and a full middle.
        ASSERT_GT(expected.size(), 10U);
        ASSERT_TRUE(navigator);
        EXPECT_TRUE(navigator->hasExactFrameTimes());
        // An ffprobe first time below zero, as from an edit cutting the start, is expected to
        // appear clamped to 0.
        EXPECT_NEAR(navigator->firstFrame().seconds, std::max(expected.front(), 0.0), sameTime);
        EXPECT_NEAR(navigator->lastFrame().seconds, expected.back(), sameTime);
        // These are exact comparisons. The first frame's span starts at 0 even when its own time
        // is later, as in the late-video rows, and the last frame's span ends at the duration.
        EXPECT_EQ(navigator->startTime(navigator->firstFrame()), 0);
        EXPECT_EQ(navigator->endTime(navigator->lastFrame()), duration);
        for (std::size_t index = 0; index < expected.size(); ++index) {
            // A frame lasts until the next one starts, and the last lasts until the duration. For
            // frames at 0 and 0.04, the query for frame 0 is at 0.02.
            const double end = index + 1 < expected.size() ? expected[index + 1] : duration;
            const auto window = navigator->window((expected[index] + end) / 2, 2, 2, {});
            ASSERT_TRUE(window.has_value()) << index;
            // Windows clip at the ends. Index 0 gives frames 0 to 2 with anchor 0, and the last
            // index n-1 gives n-3 to n-1 with anchor 2.
            const std::size_t first = index >= 2 ? index - 2 : 0;
            const std::size_t last = std::min(index + 2, expected.size() - 1);
            const std::vector<double> starts = startsOf(window->frames);
            ASSERT_EQ(starts.size(), last - first + 1) << index;
            for (std::size_t at = 0; at < starts.size(); ++at) {
                EXPECT_NEAR(starts[at], expected[first + at], sameTime) << index << " " << at;
            }
            EXPECT_EQ(window->anchor, index - first) << index;
        }
        // A time 100 s past the end still gives a window, anchored on the last frame, with one
        // frame before it and none after.
        const auto pastEnd = navigator->window(duration + 100, 1, 0, {});
        ASSERT_TRUE(pastEnd.has_value());
        EXPECT_NEAR(pastEnd->frames.at(pastEnd->anchor).seconds, expected.back(), sameTime);
    }
}

TEST(VideoFrameNavigatorFileTest, VideoAfterTheAudioStartsItsFirstFrameLate) {
    for (const char* extension : {"mp4", "mkv"}) {
        SCOPED_TRACE(extension);
        const auto [navigator, duration] = openNavigator(lateVideo(extension));
        // The tolerance is below one 0.04 s frame interval at 25 fps.
        EXPECT_NEAR(navigator->firstFrame().seconds, 1.0, 0.03);
        const auto window = navigator->window(0.2, 2, 2, {});
        ASSERT_TRUE(window.has_value());
        EXPECT_EQ(window->anchor, 0U) << "no frame holds 0.2 s: the first one stands for it";
        // There are no frames before the first, so the window starts at the anchor.
        EXPECT_NEAR(window->frames.front().seconds, navigator->firstFrame().seconds, 1e-9);
    }
}

TEST(VideoFrameNavigatorFileTest, OnlyOneEditShowingMediaAtItsOwnSpeedGivesExactFrames) {
    // Builds one edit in a scale of 1000000. An empty edit gets an invalid source start and shows
    // nothing for its target span.
    const auto segment = [](bool empty, double sourceStart, double sourceSpan, double targetStart,
                            double targetSpan) {
        TrackSegment made;
        made.isEmpty = empty;
        made.timeMapping.source = {empty ? MediaTime::invalid()
                                         : MediaTime::fromSeconds(sourceStart, 1000000),
                                   MediaTime::fromSeconds(sourceSpan, 1000000)};
        made.timeMapping.target = {MediaTime::fromSeconds(targetStart, 1000000),
                                   MediaTime::fromSeconds(targetSpan, 1000000)};
        return made;
    };
    // A zero-to-infinity mapping both ways stands for a track with no edit list.
    TrackSegment whole;
    whole.timeMapping.source = {MediaTime::zero(), MediaTime::positiveInfinity()};
    whole.timeMapping.target = {MediaTime::zero(), MediaTime::positiveInfinity()};
    struct Row {
        const char* name;
        std::vector<TrackSegment> segments;
        bool exact;
    };
    // Going by these rows, exact times need one edit that shows media at its own speed, with
    // source and target spans that match closer than 2 ms. An empty lead-in is allowed. Two media
    // edits, no media edit or no edits at all do not give exact times.
    const Row rows[] = {
        {"no edit list", {whole}, true},
        {"one edit", {segment(false, 0.08, 2, 0, 2)}, true},
        {"an empty edit, then the media",
         {segment(true, 0, 0, 0, 1), segment(false, 0, 2, 1, 2)},
         true},
        {"two edits showing media",
         {segment(false, 0, 1, 0, 1), segment(false, 2, 1, 1, 1)},
         false},
        {"media played at twice its speed", {segment(false, 0, 2, 0, 1)}, false},
        {"spans two milliseconds apart", {segment(false, 0, 2.002, 0, 2)}, false},
        {"nothing shown", {segment(true, 0, 0, 0, 1)}, false},
        {"unreadable edit list", {}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(samplesShowFramesAsStored(row.segments), row.exact);
    }
}

TEST(VideoFrameNavigatorFileTest, TheEditListIsReadFromTheMovieHeader) {
    const auto asset = platform::Asset::load(lateVideo("mp4"), {});
    const auto video = asset->tracks(platform::MediaType::video).at(0);
    const auto table = platform::TrackSampleTable::open(*asset, video, {});
    const std::vector<TrackSegment> segments = table->segments({});
    // The MP4 from lateVideo reads as an empty edit of about 1 s, then media shown from 1 s. The
    // media span is allowed 0.05 s of slack.
    ASSERT_EQ(segments.size(), 2U);
    EXPECT_TRUE(segments[0].isEmpty);
    EXPECT_NEAR(segments[0].timeMapping.target.duration.seconds(), 1.0, 0.001);
    EXPECT_FALSE(segments[1].isEmpty);
    EXPECT_NEAR(segments[1].timeMapping.target.start.seconds(), 1.0, 0.001);
    EXPECT_NEAR(segments[1].timeMapping.target.duration.seconds(), 1.0, 0.05);

    const auto plain = platform::Asset::load(decodeFixture("rotated-source.mp4"), {});
    const auto plainTable = platform::TrackSampleTable::open(
        *plain, plain->tracks(platform::MediaType::video).at(0), {});
    // A file with its media shown once counts as exact.
    EXPECT_TRUE(samplesShowFramesAsStored(plainTable->segments({})));
}

TEST(VideoFrameNavigatorFileTest, MediaShownTwiceByItsEditListGivesTheGrid) {
    const std::filesystem::path path = twiceShownMP4();
    const auto asset = platform::Asset::load(path, {});
    const auto table = platform::TrackSampleTable::open(
        *asset, asset->tracks(platform::MediaType::video).at(0), {});
    const std::vector<TrackSegment> segments = table->segments({});
    // After the edit, two entries show the media back to back, so the second starts where the
    // first ends.
    ASSERT_EQ(segments.size(), 2U);
    EXPECT_NEAR(segments[1].timeMapping.target.start.seconds(),
                segments[0].timeMapping.target.duration.seconds(), 0.001);

    // The duration of 2 s and the rate of 25 fps are passed directly. Without exact times, 1.01 s
    // falls in the grid step starting at 25 × 0.04 = 1.0 s.
    const auto navigator = VideoFrameNavigator::open(path, 2, 25, {});
    EXPECT_FALSE(navigator->hasExactFrameTimes());
    const auto window = navigator->window(1.01, 1, 1, {});
    ASSERT_TRUE(window.has_value());
    EXPECT_NEAR(window->frames.at(window->anchor).seconds, 1.0, 1e-9);
}

// Each picture is the frame it is filed under: the same pixels as the FFmpeg
// reader's picture of the frame at that start.
TEST(VideoFrameNavigatorFileTest, PicturesAreOfTheExactFrames) {
    for (const char* name : {"h264.mp4", "h264.mkv"}) {
        SCOPED_TRACE(name);
        const std::filesystem::path path = decodeFixture(name);
        const auto [navigator, duration] = openNavigator(path);
        // Up to 12 frames each side of 0.9 s, fewer where the clip ends.
        const auto window = navigator->window(0.9, 12, 12, {});
        ASSERT_TRUE(window.has_value());
        const auto pictures = navigator->thumbnails(window->frames, 80, {});
        ASSERT_EQ(pictures.size(), window->frames.size());
        const auto reader = FFmpegMediaReader::open(path, {}, {});
        for (const VideoFrame& frame : window->frames) {
            // Pictures are keyed by each frame's seconds, so the lookup needs the same double the
            // window returned.
            const auto found = pictures.find(frame.seconds);
            ASSERT_NE(found, pictures.end()) << frame.seconds;
            ASSERT_TRUE(found->second);
            EXPECT_EQ(found->second->width, 80);
            // The reference picture is decoded independently at the same start time and size
            // bound, and must match pixel for pixel.
            const auto reference =
                reader->frame(FrameTime{frame.seconds}, MaximumDimension{80}, {});
            ASSERT_TRUE(reference);
            EXPECT_TRUE(*found->second == *reference) << frame.seconds;
        }
    }
}

// A picture source that records its calls.
class RecordingPictures final : public VideoPictureSource {
public:
    // Returns nothing and only counts how many requests reached it.
    std::map<double, std::shared_ptr<const platform::RGBAImage>>
    pictures(const std::vector<VideoFrame>&, MaximumDimension, std::stop_token) override {
        ++calls;
        return {};
    }
    int calls = 0;
};

TEST(VideoFrameNavigatorFileTest, NoFramesGiveNoPicturesAndOpenNothing) {
    auto pictures = std::make_shared<RecordingPictures>();
    // The path need not exist, because the test expects an empty request to return before any
    // source is used.
    const auto navigator =
        VideoFrameNavigator::create("/videos/clip.mov", 10, 25, nullptr, pictures, {});
    EXPECT_TRUE(navigator->thumbnails({}, 100, {}).empty());
    EXPECT_EQ(pictures->calls, 0);
}

// A cancelled request ends the FFmpeg handle it ran on (its cancel flag
// stays set); the next request must still get pictures.
TEST(VideoFrameNavigatorFileTest, PicturesComeAfterACancelledRequest) {
    for (const char* name : {"long.mkv", "long.mp4"}) {
        SCOPED_TRACE(name);
        // With keyint=250, the 250 frames carry a single keyframe. Pictures late in the clip then
        // need a long decode, which leaves time for the stop request to land.
        const std::filesystem::path path = cachedFFmpegOutput(
            name, {"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=10", "-c:v",
                   "libx264", "-x264-params", "keyint=250:bframes=2"});
        const auto [navigator, duration] = openNavigator(path);
        // 125 frames each side of 5 s covers the whole clip, clipped at its ends.
        const auto all = navigator->window(5, 125, 125, {});
        ASSERT_TRUE(all.has_value());
        const std::vector<VideoFrame> some(all->frames.begin(), all->frames.begin() + 3);
        // The reader is opened by a first request and kept.
        ASSERT_EQ(navigator->thumbnails(some, 160, {}).size(), 3U);
        bool cancelled = false;
        // Delays of 1, 2, 4 … 64 ms are tried until one stop lands during a request. A request
        // that finishes first throws nothing and the loop goes on.
        for (int delay = 1; delay <= 64 && !cancelled; delay *= 2) {
            std::stop_source stop;
            // The jthread joins at the end of each pass, so stop outlives its use.
            std::jthread stopper([&stop, delay] {
                std::this_thread::sleep_for(std::chrono::milliseconds(delay));
                stop.request_stop();
            });
            try {
                navigator->thumbnails(all->frames, 160, stop.get_token());
            } catch (const platform::CancellationError&) {
                cancelled = true;
            }
        }
        ASSERT_TRUE(cancelled);
        // The same navigator, after a cancelled request, still returns all three pictures.
        EXPECT_EQ(navigator->thumbnails(some, 160, {}).size(), 3U);
    }
}

} // namespace
} // namespace corvane
