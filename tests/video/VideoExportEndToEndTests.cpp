// Whole exports of small generated files through the same steps as the
// video_export tool (inspection, planning, export into the hidden file,
// commit), read back with ffprobe; and the bad inputs every route must
// survive without leaving anything behind.

#include "CorvaneKit/core/CorvaneError.h"
#include "CorvaneKit/platform/foundation/Cancellation.h"
#include "CorvaneKit/video/VideoExporter.h"
#include "CorvaneKit/video/VideoInspector.h"
#include "CorvaneKit/video/VideoOutputPlanner.h"
#include "tests/ffshim/MediaFixtures.h"
#include "tests/ffshim/RemuxFixtures.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <memory>
#include <sys/mount.h>
#include <thread>

namespace corvane {
namespace {

namespace fs = std::filesystem;
using namespace testing;
using Mode = VideoExportMode;
using Container = VideoOutputContainer;

const std::vector<std::string> sixSeconds320{"-f", "lavfi", "-i",
                                             "testsrc2=size=320x240:rate=30:duration=6"};

std::vector<std::string> tone(int hertz, int seconds = 6) {
    return {"-f", "lavfi", "-i",
            "sine=frequency=" + std::to_string(hertz) + ":duration=" + std::to_string(seconds)};
}

std::vector<std::string> joined(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> all;
    for (const auto& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

const std::vector<std::string> h264{"-c:v", "libx264", "-preset",  "ultrafast", "-g",   "60",
                                    "-bf",  "2",       "-pix_fmt", "yuv420p",   "-c:a", "aac"};

// Six seconds at 30 fps with a key frame every 2 s and one tone.
fs::path mp4Source() {
    return cachedFFmpegOutput(
        "clip.mp4",
        joined({sixSeconds320, tone(440), h264, {"-metadata", "title=Clip", "-f", "mp4"}}));
}

// The same with two audio tracks.
fs::path twoAudioMp4() {
    return cachedFFmpegOutput("two.mp4",
                              joined({sixSeconds320,
                                      tone(440),
                                      tone(660),
                                      h264,
                                      {"-map", "0", "-map", "1", "-map", "2", "-f", "mp4"}}));
}

// Two audio tracks and an SRT subtitle in Matroska.
fs::path mkvWithSubtitle() {
    const fs::path cues = cachedText("cues.srt", "1\n00:00:00,500 --> 00:00:02,000\nHello\n\n"
                                                 "2\n00:00:03,000 --> 00:00:04,500\nWorld\n");
    return cachedFFmpegOutput("subtitled.mkv",
                              joined({sixSeconds320,
                                      tone(440),
                                      tone(660),
                                      {"-i", cues.string()},
                                      h264,
                                      {"-map", "0", "-map", "1", "-map", "2", "-map", "3", "-c:s",
                                       "srt", "-f", "matroska"}}));
}

// Two audio tracks in Matroska, no subtitle.
fs::path twoAudioMkv() {
    return cachedFFmpegOutput("two.mkv",
                              joined({sixSeconds320,
                                      tone(440),
                                      tone(660),
                                      h264,
                                      {"-map", "0", "-map", "1", "-map", "2", "-f", "matroska"}}));
}

fs::path movSource720p() {
    return cachedFFmpegOutput(
        "wide.mov", joined({{"-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=30:duration=1"},
                            tone(440, 1),
                            h264,
                            {"-f", "mov"}}));
}

// ffprobe's answer, one "key=value" per line.
std::string probe(const fs::path& path, const std::string& arguments) {
    const std::string command =
        "ffprobe -v error " + arguments + " -of default=nw=1 '" + path.string() + "'";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    std::string text;
    std::array<char, 256> line{};
    while (pipe && std::fgets(line.data(), line.size(), pipe.get()) != nullptr) {
        text += line.data();
    }
    return text;
}

std::string codecs(const fs::path& path) {
    std::string text = probe(path, "-show_entries stream=codec_name");
    std::string list;
    for (std::size_t at = 0; (at = text.find("codec_name=", at)) != std::string::npos;) {
        at += 11;
        const std::size_t end = text.find('\n', at);
        list += (list.empty() ? "" : ",") + text.substr(at, end - at);
    }
    return list;
}

double number(const std::string& text, const std::string& key) {
    const std::size_t at = text.find(key + "=");
    return at == std::string::npos ? -1 : std::strtod(text.c_str() + at + key.size() + 1, nullptr);
}

// What the tool does for one file: inspect, plan beside the given folder,
// export into the hidden file, commit.
fs::path exportThroughPlanner(const fs::path& source, const fs::path& folder,
                              const VideoExportSettings& settings,
                              std::optional<VideoTrimRange> trim = std::nullopt,
                              const VideoExportProgress& progress = {},
                              const std::stop_token& token = {}) {
    const VideoDescriptor descriptor = VideoInspector::inspect(source, token);
    const ImportedVideoAsset asset{
        platform::Uuid::random(),   source,     source.parent_path(), ImportKind::looseFile,
        source.filename().string(), descriptor, std::nullopt};
    const VideoTrimRange range = trim.value_or(VideoTrimRange{0, descriptor.durationSeconds()});
    const VideoExportJob job =
        OutputPlanner::planVideo(asset, settings, OutputRule::customDirectory({}), folder, {},
                                 std::nullopt, range.startSeconds, range.endSeconds);
    const fs::path temporary = OutputPlanner::temporaryURL(job);
    exportVideo(job, temporary, progress, token);
    return OutputPlanner::commitVideo(temporary, job);
}

std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

VideoExportSettings settings(Mode mode, std::optional<Container> container,
                             std::set<std::string> excludedTracks = {}, bool subtitles = true) {
    return VideoExportSettings(mode, VideoExportResolution::original, std::nullopt, container, {},
                               std::move(excludedTracks), subtitles);
}

class VideoExportEndToEnd : public ::testing::Test {
protected:
    TemporaryFolder folder_;
};

TEST_F(VideoExportEndToEnd, ExportsReadBackAsTheRouteShouldWriteThem) {
    struct Row {
        const char* what;
        fs::path source;
        VideoExportSettings settings;
        std::optional<VideoTrimRange> trim;
        const char* format;
        const char* codecs;
    };
    VideoExportSettings hevc720(Mode::hevc, VideoExportResolution::hd720, std::nullopt,
                                Container::mkv);
    const Row rows[] = {
        {"MP4 copy trimmed", mp4Source(), settings(Mode::passthrough, std::nullopt),
         VideoTrimRange{2.5, 4.5}, "mov,mp4,m4a,3gp,3g2,mj2", "h264,aac"},
        {"MKV to MP4 keeping its subtitle", mkvWithSubtitle(), settings(Mode::h264, Container::mp4),
         std::nullopt, "mov,mp4,m4a,3gp,3g2,mj2", "h264,aac,mov_text,aac"},
        {"MOV to HEVC MKV at 720p", movSource720p(), hevc720, std::nullopt, "matroska,webm",
         "hevc,aac"},
        {"MP4 copy to MKV without a track", twoAudioMp4(),
         settings(Mode::passthrough, Container::mkv, {"audio 2"}), std::nullopt, "matroska,webm",
         "h264,aac"},
        {"MKV copy to MP4 without a track", twoAudioMkv(),
         settings(Mode::passthrough, Container::mp4, {"audio 2"}), std::nullopt,
         "mov,mp4,m4a,3gp,3g2,mj2", "h264,aac"},
        {"MP4 H.264 re-encode trimmed", twoAudioMp4(), settings(Mode::h264, std::nullopt),
         VideoTrimRange{1, 3}, "mov,mp4,m4a,3gp,3g2,mj2", "h264,aac,aac"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const fs::path output =
            exportThroughPlanner(row.source, folder_.path(), row.settings, row.trim);
        const std::string format = probe(output, "-show_entries format=format_name,duration");
        EXPECT_NE(format.find(std::string("format_name=") + row.format), std::string::npos)
            << format;
        EXPECT_EQ(codecs(output), row.codecs);
        const double expected = row.trim
                                    ? row.trim->length()
                                    : VideoInspector::inspect(row.source, {}).durationSeconds();
        EXPECT_NEAR(number(format, "duration"), expected, 0.2);
    }
    // Only the committed files remain: no hidden file of any export.
    for (const std::string& name : namesIn(folder_.path())) {
        EXPECT_FALSE(name.starts_with(".")) << name;
    }
}

TEST_F(VideoExportEndToEnd, CopyStartsExactlyAtTheTrimWithAnEditList) {
    // Key frames at 0, 2, 4 s: a cut at 2.5 s keeps 2.0-2.5 s only to decode from.
    const fs::path output =
        exportThroughPlanner(mp4Source(), folder_.path(), settings(Mode::passthrough, std::nullopt),
                             VideoTrimRange{2.5, 4.5});
    const std::string frames =
        probe(output, "-select_streams v -show_entries frame=pts_time,key_frame");
    EXPECT_NEAR(number(frames, "pts_time"), 0.0, 0.001) << frames;
    EXPECT_EQ(number(frames, "key_frame"), 0) << "the first picture shown is the one at 2.5 s";
    const std::string packets = probe(output, "-select_streams v -show_entries stream=nb_frames");
    // 75 pictures from 2.0 s to 4.5 s, less the two B-frames before 4.5 s that
    // need the picture at 4.5 s, which the copy does not show.
    EXPECT_GE(number(packets, "nb_frames"), 73)
        << "the pictures from 2.0 s are kept to decode from";
}

// Track and tag choices carry over from video to video: one that names no
// track or tag of this source (a second sound track it lacks, or anything
// else) writes the same packets and tags as no choice, on the exact copy's
// route and the remux's (Matroska's own identifiers differ from file to
// file).
TEST_F(VideoExportEndToEnd, ChoicesThatMatchNothingChangeNothing) {
    const struct {
        const char* what;
        std::optional<Container> container;
        std::optional<VideoTrimRange> trim;
    } rows[] = {
        {"MP4 cut", Container::mp4, VideoTrimRange{2.5, 4.5}},
        {"MKV copy", Container::mkv, std::nullopt},
    };
    const struct {
        const char* what;
        std::set<std::string> tags;
        std::set<std::string> tracks;
    } choices[] = {
        {"audio 2", {}, {"audio 2"}},
        {"zzz", {}, {"zzz"}},
        {"tags", {"audio 2\ntitle", "File\nzzz"}, {}},
    };
    const auto written = [](const fs::path& output) {
        return probe(output, "-show_entries format=duration:format_tags:stream_tags -show_entries "
                             "packet=stream_index,pts_time,dts_time,duration_time,size,flags");
    };
    for (const auto& row : rows) {
        const fs::path plain = folder_ / row.what / "plain";
        fs::create_directories(plain);
        const std::string expected = written(exportThroughPlanner(
            mp4Source(), plain, settings(Mode::passthrough, row.container), row.trim));
        ASSERT_NE(expected.find("pts_time="), std::string::npos) << expected;
        for (const auto& choice : choices) {
            SCOPED_TRACE(std::string(row.what) + " leaving out " + choice.what);
            const fs::path folder = folder_ / row.what / choice.what;
            fs::create_directories(folder);
            const VideoExportSettings chosen(Mode::passthrough, VideoExportResolution::original,
                                             std::nullopt, row.container, choice.tags,
                                             choice.tracks);
            const fs::path output = exportThroughPlanner(mp4Source(), folder, chosen, row.trim);
            EXPECT_TRUE(written(output) == expected);
        }
    }
}

TEST_F(VideoExportEndToEnd, ReencodesKeepTheirIndexInFront) {
    const fs::path output = exportThroughPlanner(
        mp4Source(), folder_.path(), settings(Mode::h264, Container::mp4), VideoTrimRange{1, 2});
    const std::string bytes = testsupport::readFile(output);
    EXPECT_LT(bytes.find("moov"), bytes.find("mdat"));
}

// What this process has written so far: bytes and write calls.
struct Written {
    long long bytes = 0;
    long long calls = 0;
};

Written writtenSoFar() {
    std::ifstream io("/proc/self/io");
    Written written;
    std::string key;
    long long value = 0;
    while (io >> key >> value) {
        if (key == "wchar:") {
            written.bytes = value;
        } else if (key == "syscw:") {
            written.calls = value;
        }
    }
    return written;
}

// The process's write calls include, under the address sanitizer, its own
// probes of memory through a pipe: about a dozen an export. A copy writing
// per packet makes hundreds.
#ifdef __SANITIZE_ADDRESS__
constexpr long long writeCallsAllowed = 64;
#else
constexpr long long writeCallsAllowed = 16;
#endif

// A lossless copy that keeps every track writes its file once, with its
// tags and chapters already in, and in large blocks, not a call per packet.
TEST_F(VideoExportEndToEnd, LosslessCopyWritesItsFileOnceInLargeBlocks) {
    for (const fs::path& source : {mp4Source(), twoAudioMkv()}) {
        for (const std::optional<VideoTrimRange> trim :
             {std::optional<VideoTrimRange>(), std::optional(VideoTrimRange{2.5, 4.5})}) {
            SCOPED_TRACE(source.filename().string() + (trim ? " cut" : " whole"));
            const Written before = writtenSoFar();
            const fs::path output = exportThroughPlanner(
                source, folder_.path(), settings(Mode::passthrough, std::nullopt), trim);
            const Written after = writtenSoFar();
            const auto size = static_cast<long long>(fs::file_size(output));
            EXPECT_LT(after.bytes - before.bytes, size + size / 4);
            EXPECT_LT(after.calls - before.calls, writeCallsAllowed);
            fs::remove(output);
        }
    }
}

// A private copy of the source beside nothing else, with its bytes to check
// that the export never touched it.
struct PrivateSource {
    fs::path path;
    std::string bytes;
};

PrivateSource privateCopy(const fs::path& cached, const fs::path& folder) {
    fs::create_directories(folder);
    const fs::path path = folder / cached.filename();
    fs::copy_file(cached, path);
    return {path, testsupport::readFile(path)};
}

struct BadInputRow {
    const char* route;
    fs::path (*source)();
    VideoExportSettings settings;
};

std::vector<BadInputRow> everyRoute() {
    return {
        {"session copy", &mp4Source, settings(Mode::passthrough, std::nullopt)},
        {"session re-encode", &mp4Source, settings(Mode::h264, Container::mp4)},
        {"stream copy", &twoAudioMkv, settings(Mode::passthrough, std::nullopt)},
        {"FFmpeg-reader re-encode", &twoAudioMkv, settings(Mode::h264, Container::mkv)},
        {"muxing re-encode", &twoAudioMp4,
         VideoExportSettings(Mode::h264, VideoExportResolution::original, 2'000'000)},
    };
}

std::string outcomeOf(const std::function<void()>& work) {
    try {
        work();
    } catch (const platform::CancellationError&) {
        return "cancelled";
    } catch (const std::exception& error) {
        return error.what();
    }
    return "completed";
}

// The merge leaves out the tracks the user unchecked, the movie's picture
// too: what remains (sound, or a cover picture) is no export of the video.
TEST_F(VideoExportEndToEnd, UncheckedPictureFailsOnEveryRouteAndLeavesNothing) {
    const std::set<std::string> noPicture{"video 1"};
    const std::vector<BadInputRow> rows{
        {"stream copy", &twoAudioMkv, settings(Mode::passthrough, std::nullopt, noPicture)},
        {"copy beside a cover picture", &withCoverArt,
         settings(Mode::passthrough, std::nullopt, noPicture)},
        {"session re-encode", &mp4Source, settings(Mode::h264, Container::mp4, noPicture)},
        {"FFmpeg-reader re-encode", &twoAudioMkv, settings(Mode::h264, Container::mkv, noPicture)},
    };
    for (const BadInputRow& row : rows) {
        SCOPED_TRACE(row.route);
        const fs::path folder = folder_ / row.route;
        const PrivateSource source = privateCopy(row.source(), folder);
        const std::string outcome = outcomeOf([&] {
            exportThroughPlanner(source.path, folder, row.settings, VideoTrimRange{0.5, 3.5});
        });
        EXPECT_EQ(outcome, VideoOutputCheck::noVideoTrack);
        EXPECT_EQ(namesIn(folder), std::vector<std::string>{source.path.filename()});
    }
}

TEST_F(VideoExportEndToEnd, CancelAtAnyPointLeavesOnlyTheUntouchedSource) {
    for (const BadInputRow& row : everyRoute()) {
        for (const double stopAt : {-1.0, 0.0, 0.5}) {
            SCOPED_TRACE(std::string(row.route) + " stop at " + std::to_string(stopAt));
            const fs::path folder = folder_ / (std::string(row.route) + std::to_string(stopAt));
            const PrivateSource source = privateCopy(row.source(), folder);
            std::stop_source stop;
            if (stopAt < 0) {
                stop.request_stop();
            }
            const auto progress = [&stop, stopAt](double fraction) {
                if (fraction >= stopAt) {
                    stop.request_stop();
                }
            };
            const std::string outcome = outcomeOf([&] {
                exportThroughPlanner(source.path, folder, row.settings, VideoTrimRange{0.5, 5.5},
                                     progress, stop.get_token());
            });
            EXPECT_EQ(outcome, "cancelled");
            EXPECT_EQ(namesIn(folder), std::vector<std::string>{source.path.filename()});
            EXPECT_EQ(testsupport::readFile(source.path), source.bytes);
        }
    }
}

// Four seconds of 1080p: the H.264 encoder then holds many large pictures
// in its threads when it is stopped.
fs::path mp4Source1080p() {
    return cachedFFmpegOutput(
        "clip1080.mp4", joined({{"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30:duration=4"},
                                tone(440, 4),
                                h264,
                                {"-f", "mp4"}}));
}

// Quitting waits for the running export to answer its stop: a re-encode
// stopped while it encodes, while its writing ends (encoders drained, index
// moved to the front) or in the steps after (the check, the tag merge)
// answers at once, without waiting for its encoders and decoders to wind
// down, and leaves only the source (or, when it finished first, the
// committed file). The bound is generous for a busy machine.
TEST_F(VideoExportEndToEnd, AStoppedReencodeAnswersAtOnceAtEveryStepAndLeavesNothing) {
    using Clock = std::chrono::steady_clock;
    // What a user waits for on an ordinary build; the thread sanitizer runs
    // the same code several times slower.
#ifdef __SANITIZE_THREAD__
    constexpr auto answerBound = std::chrono::milliseconds(480);
#else
    constexpr auto answerBound = std::chrono::milliseconds(120);
#endif
    struct Moment {
        double share;
        int afterMillis;
    };
    const std::vector<BadInputRow> routes{
        {"session re-encode", &mp4Source1080p, settings(Mode::h264, Container::mp4)},
        {"muxing re-encode", &mp4Source1080p,
         VideoExportSettings(Mode::h264, VideoExportResolution::original, 8'000'000)},
    };
    // The writing is 0.95 of an export, and its last picture is told as
    // 0.94 of it: the writing then ends and the checks and the merge follow.
    const std::vector<Moment> moments{{0.3, 0}, {0.94, 0}, {0.94, 30}, {0.94, 80}, {0.94, 160}};
    for (const BadInputRow& row : routes) {
        for (const Moment& moment : moments) {
            const std::string name = std::string(row.route) + " at " +
                                     std::to_string(moment.share) + "+" +
                                     std::to_string(moment.afterMillis);
            SCOPED_TRACE(name);
            const fs::path folder = folder_ / name;
            const PrivateSource source = privateCopy(row.source(), folder);
            std::stop_source stop;
            std::atomic<Clock::rep> stoppedAt{0};
            std::jthread stopper;
            const auto progress = [&](double fraction) {
                if (fraction < moment.share || stopper.joinable()) {
                    return;
                }
                stopper = std::jthread([&] {
                    std::this_thread::sleep_for(std::chrono::milliseconds(moment.afterMillis));
                    stoppedAt = Clock::now().time_since_epoch().count();
                    stop.request_stop();
                });
            };
            const std::string outcome = outcomeOf([&] {
                exportThroughPlanner(source.path, folder, row.settings, std::nullopt, progress,
                                     stop.get_token());
            });
            const Clock::time_point returned = Clock::now();
            stopper = std::jthread();
            const Clock::time_point stopped{Clock::duration(stoppedAt.load())};
            if (outcome == "completed") {
                // Finished before it saw the stop: committed, nothing hidden.
                EXPECT_EQ(namesIn(folder).size(), 2U);
                continue;
            }
            EXPECT_EQ(outcome, "cancelled");
            EXPECT_LE(returned - stopped, answerBound)
                << std::chrono::duration<double>(returned - stopped).count() << " s";
            EXPECT_EQ(namesIn(folder), std::vector<std::string>{source.path.filename()});
        }
    }
}

TEST_F(VideoExportEndToEnd, SourceVanishingMidwayFailsAndLeavesNothing) {
    for (const BadInputRow& row : everyRoute()) {
        SCOPED_TRACE(row.route);
        const fs::path folder = folder_ / row.route;
        const PrivateSource source = privateCopy(row.source(), folder);
        const VideoDescriptor descriptor = VideoInspector::inspect(source.path, {});
        const ImportedVideoAsset asset{platform::Uuid::random(),
                                       source.path,
                                       folder,
                                       ImportKind::looseFile,
                                       "x",
                                       descriptor,
                                       std::nullopt};
        // A trim, so that every route reports progress while it reads.
        const VideoExportJob job(std::nullopt, asset,
                                 folder / ("out." + row.settings.outputExtension(source.path)),
                                 {0.5, descriptor.durationSeconds()}, row.settings);
        const fs::path output = OutputPlanner::temporaryURL(job);
        // Gone once the route has started reading: what it holds open stays
        // readable, but every later opening by name fails.
        const auto vanish = [&source](double) { fs::remove(source.path); };
        const std::string outcome = outcomeOf([&] { exportVideo(job, output, vanish, {}); });
        EXPECT_NE(outcome, "completed");
        EXPECT_TRUE(namesIn(folder).empty()) << outcome;
    }
}

// A small tmpfs stands for a full disk; mounting needs root, so the test is
// skipped elsewhere.
class FullDisk : public VideoExportEndToEnd {
protected:
    void SetUp() override {
        disk_ = folder_ / "disk";
        fs::create_directories(disk_);
        if (::mount("tmpfs", disk_.c_str(), "tmpfs", 0, "size=96k") != 0) {
            GTEST_SKIP() << "cannot mount a small tmpfs here";
        }
        mounted_ = true;
    }
    void TearDown() override {
        if (mounted_) {
            ::umount2(disk_.c_str(), MNT_DETACH);
        }
    }

    fs::path disk_;
    bool mounted_ = false;
};

TEST_F(FullDisk, EveryRouteFailsWithTheSystemTextAndLeavesNothing) {
    for (const BadInputRow& row : everyRoute()) {
        SCOPED_TRACE(row.route);
        const fs::path source = row.source();
        const std::string outcome = outcomeOf([&] {
            exportThroughPlanner(source, disk_, row.settings, VideoTrimRange{0, 4});
        });
        EXPECT_NE(outcome.find("No space left on device"), std::string::npos) << outcome;
        EXPECT_TRUE(namesIn(disk_).empty());
    }
}

} // namespace
} // namespace corvane
