#include "CorvaneKit/ffshim/ffshim_remux.h"
#include "CorvaneKit/ffshim/ffshim_tags.h"
#include "RemuxFixtures.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <gtest/gtest.h>
#include <limits>
#include <string>

namespace corvane {
namespace {

using testing::ProbedFile;
using testing::ProbedPacket;
using testing::ProbedStream;
using testing::TemporaryFolder;

constexpr double tick = 0.0011; // Matroska keeps milliseconds

struct Copied {
    int code = 0;
    double start = 0;
    double end = 0;
};

Copied remux(const std::filesystem::path& input, const std::filesystem::path& output,
             const char* format, bool wholeFile, bool keepSubtitles, double start = 0,
             double end = 0, ffshim_cancel_flag* flag = nullptr) {
    Copied copied;
    copied.code = ffshim_remux_trim(input.c_str(), output.c_str(), format, wholeFile, keepSubtitles,
                                    flag, &copied.start, &copied.end, start, end);
    return copied;
}

const ProbedStream* firstOfType(const ProbedFile& file, const std::string& type) {
    const auto found = std::find_if(file.streams.begin(), file.streams.end(),
                                    [&type](const ProbedStream& s) { return s.type == type; });
    return found == file.streams.end() ? nullptr : &*found;
}

// Where a trimmed copy's video ends, in source seconds. Matroska: at the end
// of the last picture before the first one, in decoding order, shown at or
// after the requested end. A container that can hide pictures (QuickTime,
// MPEG-4) shows every picture presented before the requested end.
double endOfLastFrameBefore(const ProbedStream& video, double requestedEnd, bool canHide) {
    double end = -1;
    for (const ProbedPacket& packet : video.packets) {
        if (packet.pts >= requestedEnd && !canHide) {
            break;
        }
        if (packet.pts >= requestedEnd) {
            continue;
        }
        end = std::max(end, packet.pts + packet.duration);
    }
    return end;
}

// The copy reports the span from its key frame to the end of its last shown
// picture (seconds from the source's start) and decodes cleanly.
void expectCopiedSpan(const Copied& copied, double start, double end,
                      const std::filesystem::path& output) {
    EXPECT_NEAR(copied.start, start, 1e-6);
    EXPECT_NEAR(copied.end, end, 1e-6);
    EXPECT_EQ(testing::decodeErrors(output), std::optional<std::string>(""));
}

bool hasStatisticsTag(const std::map<std::string, std::string>& tags) {
    return std::any_of(tags.begin(), tags.end(),
                       [](const auto& tag) { return ffshim_is_statistics_tag(tag.first.c_str()); });
}

// Statistics carried over from the source; the Matroska muxer's own DURATION
// of the written stream is not one.
bool hasCopiedStatistics(const std::map<std::string, std::string>& tags,
                         const std::map<std::string, std::string>& sourceTags) {
    return std::any_of(tags.begin(), tags.end(), [&sourceTags](const auto& tag) {
        const auto source = sourceTags.find(tag.first);
        return ffshim_is_statistics_tag(tag.first.c_str()) &&
               (tag.first != "DURATION" ||
                (source != sourceTags.end() && source->second == tag.second));
    });
}

TEST(MuxerForExtension, FixedMapOnly) {
    const struct {
        const char* extension;
        const char* muxer;
    } cases[] = {{"mkv", "matroska"}, {"MKV", "matroska"}, {"mov", "mov"}, {"mp4", "mp4"},
                 {"m4v", "mp4"},      {"M4V", "mp4"},      {"3gp", "3gp"}, {"m3u8", nullptr},
                 {"webm", nullptr},   {"avi", nullptr},    {"", nullptr},  {nullptr, nullptr}};
    for (const auto& row : cases) {
        const char* muxer = ffshim_muxer_for_extension(row.extension);
        SCOPED_TRACE(row.extension == nullptr ? "(null)" : row.extension);
        if (row.muxer == nullptr) {
            EXPECT_EQ(muxer, nullptr);
        } else {
            ASSERT_NE(muxer, nullptr);
            EXPECT_STREQ(muxer, row.muxer);
        }
    }
}

TEST(StatisticsTags, RecognisedWithAnyCaseAndLanguageSuffix) {
    for (const char* key :
         {"DURATION", "duration", "BPS-eng", "NUMBER_OF_FRAMES-eng", "NUMBER_OF_BYTES",
          "_STATISTICS_WRITING_APP", "_statistics_tags-eng", "_STATISTICS_WRITING_DATE_UTC"}) {
        EXPECT_TRUE(ffshim_is_statistics_tag(key)) << key;
    }
    for (const char* key : {"title", "BPSX", "durations", "encoder", "language", "TITLE-eng"}) {
        EXPECT_FALSE(ffshim_is_statistics_tag(key)) << key;
    }

    AVDictionary* tags = nullptr;
    for (const char* key : {"BPS-eng", "title", "DURATION", "_STATISTICS_TAGS", "bps"}) {
        av_dict_set(&tags, key, "1", AV_DICT_MATCH_CASE);
    }
    ffshim_strip_statistics_tags(&tags);
    EXPECT_EQ(testing::tagsOf(tags), (std::map<std::string, std::string>{{"title", "1"}}));
    av_dict_free(&tags);
}

// The key frame fixture trimmed at 12.3 s and at 10.0 s, into each container:
// the copy starts at the key frame at or before the cut, ends with the last
// frame decoded before the end, and carries audio, cues and chapters cut to
// the same range.
TEST(RemuxTrim, StartsAtTheKeyFrameAndCutsEveryTrackToTheSameRange) {
    const std::filesystem::path source = testing::keyEveryTwoSeconds();
    const ProbedFile original = testing::probe(source);
    ASSERT_EQ(original.error, 0);
    const ProbedStream& sourceVideo = *firstOfType(original, "video");
    ASSERT_TRUE(hasStatisticsTag(sourceVideo.tags));
    // The rows count seconds from the first picture, V0 on the source's clock
    // (the audio's priming puts the file's start S before it); the key frames
    // sit every 2 s from V0.
    const double S = original.startTime;
    const double V0 = sourceVideo.packets.front().pts;

    const struct {
        const char* format;
        const char* extension;
        bool keepSubtitles;
        double start;
        double end;
        double keyFrame;
    } cases[] = {// 16.0 s is exactly a picture's decoding time (and another's
                 // presentation time): sound and chapters end with the video.
                 {"matroska", "mkv", true, 12.3, 16.0, 12.0},
                 {"matroska", "mkv", true, 10.0, 19.0, 10.0},
                 {"mp4", "mp4", false, 12.3, 16.0, 12.0},
                 {"mov", "mov", false, 5.9, 9.5, 4.0}};
    for (const auto& row : cases) {
        SCOPED_TRACE(std::string(row.format) + " from " + std::to_string(row.start));
        TemporaryFolder folder;
        const auto output = folder / (std::string("out.") + row.extension);
        const Copied copied = remux(source, output, row.format, false, row.keepSubtitles,
                                    V0 + row.start - S, V0 + row.end - S);
        ASSERT_EQ(copied.code, 0);
        const double g = V0 + row.keyFrame;
        const double h = endOfLastFrameBefore(sourceVideo, V0 + row.end,
                                              std::string_view(row.format) != "matroska");
        expectCopiedSpan(copied, g - S, h - S, output);

        const ProbedFile written = testing::probe(output);
        ASSERT_EQ(written.error, 0);
        const ProbedStream* video = firstOfType(written, "video");
        const ProbedStream* audio = firstOfType(written, "audio");
        ASSERT_TRUE(video != nullptr && audio != nullptr);
        ASSERT_FALSE(video->packets.empty());
        EXPECT_TRUE(video->packets.front().key);
        EXPECT_NEAR(video->packets.front().pts - written.startTime, 0.0, tick);
        const double length = h - g;
        double lastVideoEnd = 0;
        for (const ProbedPacket& packet : video->packets) {
            lastVideoEnd = std::max(lastVideoEnd, packet.pts + packet.duration);
        }
        EXPECT_NEAR(lastVideoEnd, length, 0.05);
        for (const ProbedPacket& packet : audio->packets) {
            EXPECT_GE(packet.pts, -tick);
            EXPECT_LT(packet.pts, length + tick);
        }
        if (std::string(row.format) == "matroska") {
            EXPECT_EQ(audio->tags.at("title"), "Commentary");
        }
        for (std::size_t index = 0; index < written.streams.size(); ++index) {
            EXPECT_FALSE(
                hasCopiedStatistics(written.streams[index].tags, original.streams.at(index).tags))
                << written.streams[index].type;
        }

        // Chapters 0-5 s and 5-20 s: only those that meet the copy, clipped.
        std::vector<std::pair<double, double>> chapters;
        for (const auto& chapter : written.chapters) {
            chapters.emplace_back(chapter.start, chapter.end);
        }
        const double firstStart = std::max(0.0, 5.0 - g);
        const double chapterEnd = std::min(20.0, h) - g;
        ASSERT_EQ(chapters.size(), g < 5.0 ? 2U : 1U);
        EXPECT_NEAR(chapters.back().first, firstStart, tick);
        EXPECT_NEAR(chapters.back().second, chapterEnd, tick);

        const ProbedStream* subtitles = firstOfType(written, "subtitle");
        ASSERT_EQ(subtitles != nullptr, row.keepSubtitles);
        if (subtitles != nullptr) {
            // The cue from 8 to 13 s shows from the cut to 13 s; the one from 14 to 15 s
            // keeps its length.
            ASSERT_EQ(subtitles->packets.size(), 2U);
            EXPECT_NEAR(subtitles->packets[0].pts, 0.0, tick);
            EXPECT_NEAR(subtitles->packets[0].duration, V0 + 13.0 - g, tick);
            EXPECT_NEAR(subtitles->packets[1].pts, V0 + 14.0 - g, tick);

            EXPECT_NEAR(subtitles->packets[1].duration, 1.0, tick);
        }
    }
}

// Times on the source clock are relative to the file's own start (1.4 s here).
TEST(RemuxTrim, ReportsTheCopiedRangeRelativeToTheSourceStart) {
    const std::filesystem::path source = testing::decodeFixture("late-start.mkv");
    TemporaryFolder folder;
    const Copied whole = remux(source, folder / "whole.mkv", "matroska", true, true);
    ASSERT_EQ(whole.code, 0);
    EXPECT_NEAR(whole.start, -1.4, tick);
    EXPECT_EQ(whole.end, std::numeric_limits<double>::infinity());
    EXPECT_EQ(testing::probe(folder / "whole.mkv").streams.size(),
              testing::probe(source).streams.size());

    // Key frames every 0.4 s: a cut at 0.5 s starts at 0.4 s.
    const Copied trimmed = remux(source, folder / "part.mp4", "mp4", false, true, 0.5, 1.5);
    ASSERT_EQ(trimmed.code, 0);
    EXPECT_NEAR(trimmed.start, 0.4, tick);
    EXPECT_EQ(testing::decodeErrors(folder / "part.mp4"), std::optional<std::string>(""));
}

// A cut asked from start to end, in seconds from the source's first
// picture, and the key frame it must begin at.
struct CutRow {
    double start;
    double end;
    double keyFrame;
};

// Where a checked cut begins and ends, in source seconds.
struct CutSpan {
    double g = 0;
    double h = 0;
};

// Cuts the row out of the source into output, checks that the copy begins at
// the row's key frame and ends with the last picture shown before the end.
CutSpan cutAndCheck(const std::filesystem::path& source, const ProbedFile& original,
                    const CutRow& row, const std::filesystem::path& output, const char* format) {
    const ProbedStream& video = *firstOfType(original, "video");
    const double S = original.startTime;
    const double V0 = video.packets.front().pts;
    const Copied copied =
        remux(source, output, format, false, false, V0 + row.start - S, V0 + row.end - S);
    EXPECT_EQ(copied.code, 0);
    const CutSpan span{V0 + row.keyFrame, endOfLastFrameBefore(video, V0 + row.end,
                                                               std::string(format) != "matroska")};
    expectCopiedSpan(copied, span.g - S, span.h - S, output);
    return span;
}

// A long cut of an MPEG-4 file is planned from the pictures near its two
// ends only; it must still begin at the key frame, end with the last picture
// shown before the end, and carry every picture in between.
TEST(RemuxTrim, ACutPlannedFromNearItsEndsKeepsEveryPictureBetween) {
    const std::filesystem::path source = testing::keyEveryTwoSecondsMp4();
    const ProbedFile original = testing::probe(source);
    ASSERT_EQ(original.error, 0);
    const ProbedStream& sourceVideo = *firstOfType(original, "video");
    const double V0 = sourceVideo.packets.front().pts;
    const CutRow rows[] = {{3.3, 16.9, 2.0}, {0.6, 19.3, 0.0}, {5.9, 9.5, 4.0}, {12.3, 18.1, 12.0}};
    for (const CutRow& row : rows) {
        SCOPED_TRACE("from " + std::to_string(row.start) + " to " + std::to_string(row.end));
        TemporaryFolder folder;
        const auto output = folder / "cut.mp4";
        const auto [g, h] = cutAndCheck(source, original, row, output, "mp4");

        const ProbedFile written = testing::probe(output);
        ASSERT_EQ(written.error, 0);
        const ProbedStream* video = firstOfType(written, "video");
        ASSERT_TRUE(video != nullptr);
        // Pictures held back past the end are written too, hidden by the
        // edit list: they count in neither.
        const auto shownIn = [](const ProbedStream& stream, double from, double to) {
            return std::count_if(stream.packets.begin(), stream.packets.end(),
                                 [&](const ProbedPacket& packet) {
                                     return packet.pts >= from - 1e-6 && packet.pts < to - 1e-6;
                                 });
        };
        EXPECT_EQ(shownIn(*video, written.startTime, written.startTime + h - g),
                  shownIn(sourceVideo, g, V0 + row.end));
    }
}

// A Matroska cut is read from a key frame its cues place well before the
// cut, also when that is the cut's own key frame: the copy holds the same
// packets as a copy of a twin without cues, read from the top, with every
// picture shown up to the end and all the sound from the key frame on.
TEST(RemuxTrim, AMatroskaCutReadFromNearItsEndsCopiesWhatReadingFromTheTopDoes) {
    const std::filesystem::path source = testing::keyEveryFiveSecondsMkv();
    const ProbedFile original = testing::probe(source);
    ASSERT_EQ(original.error, 0);
    const ProbedStream& sourceVideo = *firstOfType(original, "video");
    const ProbedStream& sourceAudio = *firstOfType(original, "audio");
    const double S = original.startTime;
    const double V0 = sourceVideo.packets.front().pts;
    const CutRow rows[] = {
        {7.5, 18.3, 5.0}, {12.9, 16.1, 10.0}, {3.1, 9.7, 0.0}, {16.2, 19.5, 15.0}};
    for (const CutRow& row : rows) {
        SCOPED_TRACE("from " + std::to_string(row.start) + " to " + std::to_string(row.end));
        TemporaryFolder folder;
        const auto output = folder / "cut.mkv";
        const auto [g, h] = cutAndCheck(source, original, row, output, "matroska");

        const auto fromTop = folder / "from-top.mkv";
        const Copied twin = remux(testing::keyEveryFiveSecondsWithoutCues(), fromTop, "matroska",
                                  false, false, V0 + row.start - S, V0 + row.end - S);
        ASSERT_EQ(twin.code, 0);
        EXPECT_NEAR(twin.start, g - S, 1e-6);
        EXPECT_NEAR(twin.end, h - S, 1e-6);
        const ProbedFile written = testing::probe(output);
        const ProbedFile reference = testing::probe(fromTop);
        ASSERT_EQ(written.streams.size(), 2U);
        ASSERT_EQ(reference.streams.size(), 2U);
        for (std::size_t index = 0; index < 2; ++index) {
            const auto& mine = written.streams[index].packets;
            const auto& theirs = reference.streams[index].packets;
            ASSERT_EQ(mine.size(), theirs.size());
            for (std::size_t at = 0; at < mine.size(); ++at) {
                EXPECT_NEAR(mine[at].pts, theirs[at].pts, 1e-9);
                EXPECT_NEAR(mine[at].duration, theirs[at].duration, 1e-9);
                EXPECT_EQ(mine[at].key, theirs[at].key);
            }
        }
        const auto sound = std::count_if(sourceAudio.packets.begin(), sourceAudio.packets.end(),
                                         [&](const ProbedPacket& packet) {
                                             return packet.pts >= g - 1e-9 && packet.pts < h - 1e-9;
                                         });
        EXPECT_EQ(static_cast<long>(firstOfType(written, "audio")->packets.size()), sound);
    }
}

TEST(RemuxTrim, KeepsRotationHevcTagsAndCoverArt) {
    TemporaryFolder folder;
    // A turned QuickTime picture stays turned in MPEG-4, whole or trimmed.
    const double sourceRotation = testing::probe(testing::rotatedMov()).streams.at(0).rotation;
    ASSERT_NE(sourceRotation, 0.0);
    for (const bool wholeFile : {true, false}) {
        const auto output = folder / (wholeFile ? "whole.mp4" : "part.mp4");
        ASSERT_EQ(remux(testing::rotatedMov(), output, "mp4", wholeFile, true, 0.2, 0.8).code, 0);
        EXPECT_EQ(testing::probe(output).streams.at(0).rotation, sourceRotation);
    }

    // HEVC is tagged 'hvc1' in MPEG-4, as players expect.
    const auto hevc = folder / "hevc.mp4";
    ASSERT_EQ(remux(testing::decodeFixture("hevc.mkv"), hevc, "mp4", false, true, 0.5, 1.5).code,
              0);
    EXPECT_EQ(testing::probe(hevc).streams.at(0).codecTag, MKTAG('h', 'v', 'c', '1'));
    EXPECT_EQ(testing::decodeErrors(hevc), std::optional<std::string>(""));

    // Cover art is copied once, whatever the trim, in each container.
    for (const auto& [format, name] :
         {std::pair{"matroska", "cover.mkv"}, std::pair{"mp4", "cover.mp4"}}) {
        SCOPED_TRACE(name);
        const auto output = folder / name;
        ASSERT_EQ(remux(testing::withCoverArt(), output, format, false, true, 1.5, 3.0).code, 0);
        const ProbedFile written = testing::probe(output);
        const auto covers = std::count_if(written.streams.begin(), written.streams.end(),
                                          [](const ProbedStream& s) { return s.attachedPicture; });
        EXPECT_EQ(covers, 1);
        EXPECT_EQ(testing::decodeErrors(output), std::optional<std::string>(""));
    }
}

// Each refusal leaves no file behind.
TEST(RemuxTrim, RefusesWhatTheOutputCannotHold) {
    const struct {
        const char* name;
        std::filesystem::path source;
        const char* format;
        bool wholeFile;
        bool keepSubtitles;
        double start;
        int expected;
    } cases[] = {
        {"open-ended cue before the cut", testing::openEndedCues(), "matroska", false, true, 10.0,
         FFSHIM_UNREPRESENTABLE},
        {"font attachment into MPEG-4", testing::withFontAttachment(), "mp4", true, true, 0,
         FFSHIM_UNREPRESENTABLE},
        {"SRT into MPEG-4", testing::keyEveryTwoSeconds(), "mp4", false, true, 2.0,
         FFSHIM_UNREPRESENTABLE},
        {"a muxer outside the map", testing::keyEveryTwoSeconds(), "hls", true, false, 0,
         FFSHIM_UNREPRESENTABLE},
        {"rotation into Matroska", testing::rotatedMov(), "matroska", true, true, 0,
         FFSHIM_ROTATION_NOT_STORABLE},
        {"rotation into Matroska, trimmed", testing::rotatedMov(), "matroska", false, true, 0.3,
         FFSHIM_ROTATION_NOT_STORABLE},
        {"cover art into QuickTime, which drops it", testing::withCoverArt(), "mov", true, true, 0,
         FFSHIM_UNREPRESENTABLE},
        {"no key frame at or before the cut", testing::startsWithoutKeyFrame(), "matroska", false,
         true, 0.0, AVERROR_INVALIDDATA},
        {"audio without a picture", testing::decodeFixture("cover-audio.mkv"), "matroska", true,
         true, 0, AVERROR_STREAM_NOT_FOUND},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        TemporaryFolder folder;
        const auto output = folder / "out";
        EXPECT_EQ(remux(row.source, output, row.format, row.wholeFile, row.keepSubtitles, row.start,
                        row.start + 4)
                      .code,
                  row.expected);
        EXPECT_FALSE(std::filesystem::exists(output));
    }

    // Without subtitles the open-ended cues are no obstacle.
    TemporaryFolder folder;
    EXPECT_EQ(
        remux(testing::openEndedCues(), folder / "out.mkv", "matroska", false, false, 10.0, 14.0)
            .code,
        0);
}

TEST(RemuxTrim, NeverReplacesAFileAndStopsWhenCancelled) {
    TemporaryFolder folder;
    const auto existing = folder / "existing.mkv";
    testing::writeText(existing, "mine");
    EXPECT_EQ(remux(testing::keyEveryTwoSeconds(), existing, "matroska", true, true).code,
              AVERROR(EEXIST));
    EXPECT_EQ(testsupport::readFile(existing), "mine");

    ffshim_cancel_flag* flag = ffshim_cancel_flag_create();
    ffshim_cancel_flag_set(flag);
    const auto output = folder / "cancelled.mkv";
    EXPECT_EQ(
        remux(testing::keyEveryTwoSeconds(), output, "matroska", false, true, 12.3, 16.0, flag)
            .code,
        FFSHIM_EXIT);
    EXPECT_FALSE(std::filesystem::exists(output));
    ffshim_free(flag);
}

// A cancel that arrives while the copy runs stops it at the next packet:
// here the first progress report sets the flag, and no further report
// follows.
TEST(RemuxTrim, CancelDuringTheCopyStopsItAtOnce) {
    TemporaryFolder folder;
    struct Watch {
        ffshim_cancel_flag* flag;
        int reportsAfterCancel = -1;
    };
    Watch watch{ffshim_cancel_flag_create()};
    const auto report = [](void* opaque, double) {
        auto& seen = *static_cast<Watch*>(opaque);
        ++seen.reportsAfterCancel;
        ffshim_cancel_flag_set(seen.flag);
    };
    const auto output = folder / "cancelled.mkv";
    EXPECT_EQ(ffshim_remux_trim_reporting(testing::keyEveryTwoSeconds().c_str(), output.c_str(),
                                          "matroska", false, false, watch.flag, report, &watch,
                                          nullptr, nullptr, 0.5, 19.0),
              FFSHIM_EXIT);
    EXPECT_EQ(watch.reportsAfterCancel, 0);
    ffshim_free(watch.flag);
}

} // namespace
} // namespace corvane
