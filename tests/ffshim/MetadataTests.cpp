#include "CorvaneKit/ffshim/ffshim_metadata.h"
#include "CorvaneKit/ffshim/ffshim_remux.h"
#include "CorvaneKit/platform/foundation/Text.h"
#include "MetadataFixtures.h"
#include "SubtitleFixtures.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <gtest/gtest.h>
#include <limits>
#include <string>
#include <vector>

namespace corvane {
namespace {

using testing::ProbedFile;
using testing::ProbedStream;
using testing::TemporaryFolder;

constexpr double tick = 0.0011;
constexpr double infinity = std::numeric_limits<double>::infinity();

std::vector<std::string> scopesOf(const std::vector<ffshim_tag>& tags) {
    std::vector<std::string> scopes;
    for (const ffshim_tag& tag : tags) {
        if (std::find(scopes.begin(), scopes.end(), tag.scope) == scopes.end()) {
            scopes.push_back(tag.scope);
        }
    }
    return scopes;
}

std::vector<std::string> tracksOf(const std::filesystem::path& path) {
    std::vector<ffshim_tag> tracks;
    EXPECT_EQ(ffshim_read_tracks(path.c_str(), &tracks), 0);
    std::vector<std::string> listed;
    for (const ffshim_tag& track : tracks) {
        EXPECT_EQ(track.key, "codec");
        listed.push_back(track.scope + "=" + track.value);
    }
    return listed;
}

// A lossless whole-file copy, as the passthrough export writes it.
std::filesystem::path copiedWhole(const std::filesystem::path& source,
                                  const std::filesystem::path& output, const char* format) {
    EXPECT_EQ(ffshim_remux_trim(source.c_str(), output.c_str(), format, true, true, nullptr,
                                nullptr, nullptr, 0, 0),
              0);
    return output;
}

struct MergeCall {
    std::filesystem::path source;
    std::filesystem::path exported;
    std::vector<std::string> excludedTags;
    std::vector<std::string> excludedTracks;
    bool allFromExport = true;
    double trimStart = 0;
    double trimEnd = infinity;
    double outputStart = 0;
    double outputEnd = infinity;
    ffshim_cancel_flag* flag = nullptr;

    int into(const std::filesystem::path& output) const {
        return ffshim_merge_metadata(source.c_str(), exported.c_str(), output.c_str(), excludedTags,
                                     excludedTracks, allFromExport, flag, trimStart, trimEnd,
                                     outputStart, outputEnd);
    }
};

std::vector<const ProbedStream*> ofType(const ProbedFile& file, const std::string& type) {
    std::vector<const ProbedStream*> streams;
    for (const ProbedStream& stream : file.streams) {
        if (stream.type == type) {
            streams.push_back(&stream);
        }
    }
    return streams;
}

std::string tagOr(const std::map<std::string, std::string>& tags, const std::string& key) {
    for (const auto& [name, value] : tags) {
        if (platform::equalsIgnoringAsciiCase(name, key)) {
            return value;
        }
    }
    return "(none)";
}

// A moving picture's size is in the header; a cover's only in its picture.
std::string pictureSize(const AVStream& stream) {
    if ((stream.disposition & AV_DISPOSITION_ATTACHED_PIC) != 0) {
        return "cover";
    }
    return std::to_string(stream.codecpar->width) + "x" + std::to_string(stream.codecpar->height);
}

// What a header-only open declares, as text: tracks with their kinds,
// codecs, dispositions and tags, chapters with theirs, and the file's tags.
std::string declared(AVFormatContext& context) {
    const auto tags = [](const AVDictionary* dictionary) {
        std::string text;
        for (const auto& [key, value] : testing::tagsOf(dictionary)) {
            text += " " + key + "=" + value;
        }
        return text;
    };
    std::string text = "file" + tags(context.metadata) + "\n";
    for (unsigned index = 0; index < context.nb_streams; ++index) {
        const AVStream& stream = *context.streams[index];
        const AVCodecParameters& parameters = *stream.codecpar;
        text += std::to_string(parameters.codec_type) + " " +
                avcodec_get_name(parameters.codec_id) + " " + std::to_string(parameters.codec_tag) +
                " " + std::to_string(stream.disposition) + " " +
                std::to_string(parameters.extradata_size) + " " + pictureSize(stream) +
                tags(stream.metadata) + "\n";
    }
    for (unsigned index = 0; index < context.nb_chapters; ++index) {
        text += "chapter" + tags(context.chapters[index]->metadata) + "\n";
    }
    return text;
}

// Listing tags and tracks, and checking what a container can hold, open only
// the header: it must declare all that a full open finds.
TEST(HeaderOpen, DeclaresTheTracksTagsAndChaptersAFullOpenFinds) {
    using namespace testing;
    const std::filesystem::path files[] = {
        keyEveryTwoSeconds(), keyEveryTwoSecondsMp4(), multiTrackMkv(), pcmMov(),
        twoVideosMkv(),       chaptersMov(),           timecodeMov(),   withCoverArt(),
        sourceWithPgs(),      sourceWithAssAndFont(),  fragmentedMp4()};
    for (const std::filesystem::path& file : files) {
        SCOPED_TRACE(file.filename().string());
        AVFormatContext* raw = nullptr;
        ASSERT_GE(ffshim_open_input(file.c_str(), &raw, nullptr), 0);
        const ffshim::InputContextPtr full(raw);
        raw = nullptr;
        ASSERT_GE(ffshim_open_header(file.c_str(), &raw, nullptr), 0);
        const ffshim::InputContextPtr header(raw);
        EXPECT_EQ(declared(*header), declared(*full));
    }
}

TEST(MetadataListing, ScopesFollowTheStreamsOfEachTypeAndTheChapters) {
    std::vector<ffshim_tag> tags;
    ASSERT_EQ(ffshim_read_metadata(testing::multiTrackMkv().c_str(), &tags), 0);
    EXPECT_EQ(scopesOf(tags), (std::vector<std::string>{"File", "video 1", "audio 1", "audio 2",
                                                        "subtitle 1", "Chapter 1", "Chapter 2"}));
    EXPECT_EQ(tracksOf(testing::multiTrackMkv()),
              (std::vector<std::string>{"video 1=h264", "audio 1=aac", "audio 2=aac",
                                        "subtitle 1=subrip"}));

    // The chapter text track of a QuickTime file is no track, though it
    // counts in the numbering; a timecode track without codec is one; cover
    // art and attachments are listed like any track.
    const struct {
        std::filesystem::path file;
        std::vector<std::string> tracks;
    } cases[] = {
        {testing::chaptersMov(), {"video 1=h264"}},
        {testing::timecodeMov(), {"video 1=h264", "data 1=none"}},
        {testing::withCoverArt(), {"video 1=h264", "audio 1=aac", "video 2=png"}},
        {testing::withFontAttachment(), {"video 1=h264", "attachment 1=ttf"}},
    };
    for (const auto& row : cases) {
        EXPECT_EQ(tracksOf(row.file), row.tracks) << row.file.filename();
    }
    std::vector<ffshim_tag> chapterTags;
    ASSERT_EQ(ffshim_read_metadata(testing::chaptersMov().c_str(), &chapterTags), 0);
    EXPECT_EQ(scopesOf(chapterTags).back(), "Chapter 2");

    std::vector<ffshim_tag> none;
    EXPECT_LT(ffshim_read_metadata("/no/such/file.mkv", &none), 0);
    EXPECT_TRUE(none.empty());
}

// A lossless export of every track, merged back with exclusions: the
// excluded track and tags are gone, "name" and "title" together, the camera's
// encoder tag never comes along, and the rest of the tags and the chapters
// stay.
TEST(MetadataMerge, CopyKeepsTagsAndChaptersMinusTheExclusions) {
    TemporaryFolder folder;
    MergeCall call;
    call.source = testing::multiTrackMkv();
    call.exported = copiedWhole(call.source, folder / "exported.mkv", "matroska");
    call.excludedTags = {"audio 1\nname", "File\ncomment"};
    call.excludedTracks = {"audio 2"};
    ASSERT_EQ(call.into(folder / "merged.mkv"), 0);

    const ProbedFile merged = testing::probe(folder / "merged.mkv");
    ASSERT_EQ(merged.error, 0);
    EXPECT_EQ(tagOr(merged.tags, "title"), "Fixture");
    EXPECT_EQ(tagOr(merged.tags, "comment"), "(none)");
    EXPECT_NE(tagOr(merged.tags, "encoder"), "CameraFirmware 1.0");
    const auto audio = ofType(merged, "audio");
    ASSERT_EQ(audio.size(), 1U);
    EXPECT_EQ(tagOr(audio[0]->tags, "title"), "(none)");
    ASSERT_EQ(ofType(merged, "subtitle").size(), 1U);
    EXPECT_EQ(tagOr(ofType(merged, "subtitle")[0]->tags, "title"), "English");
    ASSERT_EQ(merged.chapters.size(), 2U);
    EXPECT_EQ(merged.chapters[1].tags.at("title"), "Two");
    EXPECT_EQ(testing::decodeErrors(folder / "merged.mkv"), std::optional<std::string>(""));
}

// After a re-encode of 1-3 s: the export's picture and audio stand, with the
// source's tags over them; the source's second audio track is added, cut to
// the same range; the chapters are cut and shifted.
TEST(MetadataMerge, ReencodeKeepsItsOwnStreamsAndAddsTheSourcesOthers) {
    TemporaryFolder folder;
    MergeCall call;
    call.source = testing::multiTrackMkv();
    call.exported = testing::multiTrackReencoded();
    call.allFromExport = false;
    call.trimStart = call.outputStart = 1.0;
    call.trimEnd = call.outputEnd = 3.0;
    ASSERT_EQ(call.into(folder / "merged.mkv"), 0);

    const ProbedFile merged = testing::probe(folder / "merged.mkv");
    const auto audio = ofType(merged, "audio");
    ASSERT_EQ(audio.size(), 2U);
    EXPECT_EQ(tagOr(audio[0]->tags, "title"), "Main");
    EXPECT_EQ(tagOr(audio[1]->tags, "title"), "Director");
    ASSERT_FALSE(audio[1]->packets.empty());
    EXPECT_NEAR(audio[1]->packets.front().pts, 0.0, 0.03);
    for (const auto& packet : audio[1]->packets) {
        // Matroska shifts the whole file by the export's audio priming (21 ms).
        EXPECT_LT(packet.pts, 2.0 + 0.03);
    }
    EXPECT_TRUE(ofType(merged, "subtitle").empty());
    ASSERT_EQ(merged.chapters.size(), 2U);
    EXPECT_NEAR(merged.chapters[0].start, 0.0, tick);
    EXPECT_NEAR(merged.chapters[0].end, 1.0, tick);
    EXPECT_NEAR(merged.chapters[1].start, 1.0, tick);
    EXPECT_NEAR(merged.chapters[1].end, 2.0, tick);
    EXPECT_EQ(testing::decodeErrors(folder / "merged.mkv"), std::optional<std::string>(""));

    // A camera's PCM audio re-encoded to AAC for MPEG-4: the AAC stays.
    MergeCall camera;
    camera.source = testing::pcmMov();
    camera.exported = testing::pcmReencoded();
    camera.allFromExport = false;
    camera.trimEnd = camera.outputEnd = 2.0;
    ASSERT_EQ(camera.into(folder / "camera.mp4"), 0);
    const ProbedFile cameraMerged = testing::probe(folder / "camera.mp4");
    ASSERT_EQ(ofType(cameraMerged, "audio").size(), 1U);
    EXPECT_EQ(ofType(cameraMerged, "audio")[0]->codec, "aac");
    EXPECT_EQ(tagOr(cameraMerged.tags, "title"), "Camera");
}

TEST(MetadataMerge, CoverArtHevcM4vAndCodecLessDataTracks) {
    TemporaryFolder folder;
    // Cover art comes from the source once, whatever the trim.
    for (const char* name : {"cover.mp4", "cover.mkv"}) {
        SCOPED_TRACE(name);
        MergeCall call;
        call.source = testing::withCoverArt();
        call.exported = testing::coverArtReencoded();
        call.allFromExport = false;
        call.trimStart = call.outputStart = 1.0;
        call.trimEnd = call.outputEnd = 3.0;
        ASSERT_EQ(call.into(folder / name), 0);
        const ProbedFile merged = testing::probe(folder / name);
        EXPECT_EQ(std::count_if(merged.streams.begin(), merged.streams.end(),
                                [](const ProbedStream& s) { return s.attachedPicture; }),
                  1);
        EXPECT_EQ(ofType(merged, "audio").size(), 1U);
    }

    // ".m4v" is MPEG-4, which takes HEVC (tagged 'hvc1').
    MergeCall hevc;
    hevc.source = testing::decodeFixture("hevc.mkv");
    hevc.exported = copiedWhole(hevc.source, folder / "hevc-exported.mp4", "mp4");
    ASSERT_EQ(hevc.into(folder / "hevc.m4v"), 0);
    EXPECT_EQ(testing::probe(folder / "hevc.m4v").streams.at(0).codecTag,
              MKTAG('h', 'v', 'c', '1'));
}

// The timecode is the picture's tag, moved on to the output's first picture
// (10 fps here, which FFmpeg writes with one digit for the frame), in every
// container; leaving out its track or that tag
// leaves no timecode, and no timecode track that the muxer would make from
// the tag.
TEST(MetadataMerge, TimecodeFollowsTheFirstPictureOrGoesWhenLeftOut) {
    TemporaryFolder folder;
    struct Row {
        const char* output;
        double outputStart;
        std::vector<std::string> excludedTags;
        std::vector<std::string> excludedTracks;
        const char* timecode;
        bool timecodeTrack;
    };
    const Row rows[] = {
        {"whole.mp4", 0, {}, {}, "01:00:00:0", true},
        {"cut.mov", 1.2, {}, {}, "01:00:01:2", true},
        {"cut.mkv", 1.2, {}, {}, "01:00:01:2", false},
        {"no-track.mov", 1.2, {}, {"data 1"}, "(none)", false},
        {"no-tag.mp4", 0, {"video 1\ntimecode"}, {}, "(none)", false},
    };
    const std::filesystem::path exported =
        copiedWhole(testing::timecodeMov(), folder / "exported.mov", "mov");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.output);
        MergeCall call;
        call.source = testing::timecodeMov();
        call.exported = exported;
        call.outputStart = row.outputStart;
        call.excludedTags = row.excludedTags;
        call.excludedTracks = row.excludedTracks;
        ASSERT_EQ(call.into(folder / row.output), 0);
        const ProbedFile merged = testing::probe(folder / row.output);
        ASSERT_FALSE(ofType(merged, "video").empty());
        EXPECT_EQ(tagOr(ofType(merged, "video")[0]->tags, "timecode"), row.timecode);
        EXPECT_EQ(ofType(merged, "data").size(), row.timecodeTrack ? 1U : 0U);
    }
}

// Matroska cannot store an attachment without its file name and MIME type,
// so excluding them leaves them in place; the QuickTime chapter text track is
// never copied, the chapters are written from the chapter list.
TEST(MetadataMerge, AttachmentNamesStayAndChapterTextTracksAreNotCopied) {
    TemporaryFolder folder;
    MergeCall font;
    font.source = testing::withFontAttachment();
    font.exported = copiedWhole(font.source, folder / "font-exported.mkv", "matroska");
    font.excludedTags = {"attachment 1\nfilename", "attachment 1\nmimetype"};
    ASSERT_EQ(font.into(folder / "font.mkv"), 0);
    const ProbedFile fontMerged = testing::probe(folder / "font.mkv");
    const auto attachments = ofType(fontMerged, "attachment");
    ASSERT_EQ(attachments.size(), 1U);
    EXPECT_EQ(tagOr(attachments[0]->tags, "filename"), "f.ttf");

    MergeCall chapters;
    chapters.source = testing::chaptersMov();
    chapters.exported = copiedWhole(chapters.source, folder / "chapters-exported.mp4", "mp4");
    chapters.excludedTags = {"Chapter 2\ntitle"};
    ASSERT_EQ(chapters.into(folder / "chapters.mp4"), 0);
    EXPECT_EQ(tracksOf(folder / "chapters.mp4"), (std::vector<std::string>{"video 1=h264"}));
    const ProbedFile merged = testing::probe(folder / "chapters.mp4");
    EXPECT_EQ(merged.streams.size(), 2U); // the picture and the muxer's own chapter track
    ASSERT_EQ(merged.chapters.size(), 2U);
    EXPECT_EQ(tagOr(merged.chapters[0].tags, "title"), "One");
    // MPEG-4 chapters always have a title; the excluded one is empty.
    EXPECT_TRUE(tagOr(merged.chapters[1].tags, "title").empty() ||
                tagOr(merged.chapters[1].tags, "title") == "(none)");
}

// Each packet's presentation time (-1 for cover art, which has none) and
// duration.
std::vector<std::pair<double, double>> packetTimes(const ProbedStream& stream) {
    std::vector<std::pair<double, double>> times;
    for (const testing::ProbedPacket& packet : stream.packets) {
        times.emplace_back(std::isnan(packet.pts) ? -1.0 : packet.pts, packet.duration);
    }
    return times;
}

// A copy that carries the tags and chapters itself writes what the merge
// over a plain copy writes: the same tags, chapters, tracks and packets.
TEST(MetadataMerge, CopyCarryingTheMetadataEqualsTheMergeOverAPlainCopy) {
    struct Row {
        const char* what;
        std::filesystem::path source;
        const char* format;
        const char* extension;
        bool exact; // the export session's copy, which keeps a window of its own
        bool wholeFile;
        double start;
        double end;
        std::vector<std::string> excludedTags;
    };
    const std::vector<std::string> someTags{"audio 1\ntitle", "File\ncomment", "Chapter 2\ntitle",
                                            "video 1\nlanguage"};
    const Row rows[] = {
        {"Matroska whole", testing::multiTrackMkv(), "matroska", "mkv", false, true, 0, 0,
         someTags},
        {"Matroska cut", testing::multiTrackMkv(), "matroska", "mkv", false, false, 1.3, 3.2,
         someTags},
        {"QuickTime chapters cut", testing::chaptersMov(), "mov", "mov", false, false, 0.5, 3.5,
         {"Chapter 1\ntitle"}},
        {"MPEG-4 cover exact cut", testing::withCoverArt(), "mp4", "mp4", true, false, 1.3, 3.1,
         {"File\nencoder"}},
        {"QuickTime timecode whole", testing::timecodeMov(), "mov", "mov", true, false, 0, 2, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        TemporaryFolder folder;
        const std::filesystem::path plain = folder / (std::string("plain.") + row.extension);
        const std::filesystem::path carried = folder / (std::string("carried.") + row.extension);
        ffshim_carried_metadata carry{row.excludedTags};
        double copiedStart = 0;
        double copiedEnd = 0;
        MergeCall merge;
        merge.source = row.source;
        merge.exported = plain;
        merge.excludedTags = row.excludedTags;
        merge.trimStart = row.start;
        merge.trimEnd = row.end;
        if (row.exact) {
            carry.hasWindow = true;
            carry.windowStart = merge.outputStart = row.start;
            carry.windowEnd = merge.outputEnd = row.end;
            ASSERT_EQ(ffshim_remux_exact(row.source.c_str(), plain.c_str(), row.format, true,
                                         nullptr, nullptr, nullptr, nullptr, nullptr, row.start,
                                         row.end),
                      0);
            ASSERT_EQ(ffshim_remux_exact(row.source.c_str(), carried.c_str(), row.format, true,
                                         nullptr, nullptr, nullptr, nullptr, nullptr, row.start,
                                         row.end, &carry),
                      0);
        } else {
            ASSERT_EQ(ffshim_remux_trim_reporting(row.source.c_str(), plain.c_str(), row.format,
                                                  row.wholeFile, true, nullptr, nullptr, nullptr,
                                                  &copiedStart, &copiedEnd, row.start, row.end),
                      0);
            merge.outputStart = copiedStart;
            merge.outputEnd = copiedEnd;
            ASSERT_EQ(ffshim_remux_trim_reporting(row.source.c_str(), carried.c_str(), row.format,
                                                  row.wholeFile, true, nullptr, nullptr, nullptr,
                                                  nullptr, nullptr, row.start, row.end, &carry),
                      0);
        }
        const std::filesystem::path mergedPath = folder / (std::string("merged.") + row.extension);
        ASSERT_EQ(merge.into(mergedPath), 0);

        const ProbedFile merged = testing::probe(mergedPath);
        const ProbedFile once = testing::probe(carried);
        // The same length: the edit list of an exact cut ends where it did,
        // before the pictures kept only to decode from.
        EXPECT_NEAR(testing::readMediaFile(mergedPath).duration,
                    testing::readMediaFile(carried).duration, 1e-6);
        EXPECT_EQ(once.tags, merged.tags);
        ASSERT_EQ(once.streams.size(), merged.streams.size());
        for (std::size_t index = 0; index < once.streams.size(); ++index) {
            SCOPED_TRACE(index);
            EXPECT_EQ(once.streams[index].codec, merged.streams[index].codec);
            EXPECT_EQ(once.streams[index].tags, merged.streams[index].tags);
            EXPECT_EQ(packetTimes(once.streams[index]), packetTimes(merged.streams[index]));
        }
        ASSERT_EQ(once.chapters.size(), merged.chapters.size());
        for (std::size_t index = 0; index < once.chapters.size(); ++index) {
            EXPECT_EQ(once.chapters[index].start, merged.chapters[index].start);
            EXPECT_EQ(once.chapters[index].end, merged.chapters[index].end);
            EXPECT_EQ(once.chapters[index].tags, merged.chapters[index].tags);
        }
    }
}

// A re-encode that ends inside a frame says so in its header, and the
// merged file's picture ends there too, however late on its clock the export
// starts, in either container (FFmpeg reads both lengths from the clock's 0).
TEST(MetadataMerge, ThePictureEndsWhereTheExportSaysWhereverTheExportStarts) {
    for (const char* start : {"0", "1.4"}) {
        const std::filesystem::path exported = testing::endingInsideItsLastFrame(start);
        const double from = testing::probe(exported).startTime;
        for (const char* extension : {"mkv", "mp4"}) {
            SCOPED_TRACE(std::string("from ") + start + " into " + extension);
            TemporaryFolder folder;
            MergeCall merge;
            merge.source = merge.exported = exported;
            const auto output = folder / (std::string("merged.") + extension);
            ASSERT_EQ(merge.into(output), 0);
            EXPECT_NEAR(testing::readMediaFile(output).duration, from + 1.97, 0.002);
        }
    }
}

// Each refusal leaves no file behind.
TEST(MetadataMerge, Refusals) {
    TemporaryFolder folder;
    MergeCall secondVideo;
    secondVideo.source = testing::twoVideosMkv();
    secondVideo.exported = testing::twoVideosReencoded();
    secondVideo.allFromExport = false;
    secondVideo.trimStart = secondVideo.outputStart = 0.5;
    secondVideo.trimEnd = secondVideo.outputEnd = 2.0;
    EXPECT_EQ(secondVideo.into(folder / "a.mkv"), FFSHIM_UNREPRESENTABLE);
    EXPECT_FALSE(std::filesystem::exists(folder / "a.mkv"));
    // From the start no cut is needed, and the second picture comes along.
    secondVideo.trimStart = secondVideo.outputStart = 0;
    ASSERT_EQ(secondVideo.into(folder / "b.mkv"), 0);
    EXPECT_EQ(ofType(testing::probe(folder / "b.mkv"), "video").size(), 2U);

    MergeCall playlist;
    playlist.source = playlist.exported = testing::multiTrackMkv();
    EXPECT_EQ(playlist.into(folder / "list.m3u8"), FFSHIM_UNREPRESENTABLE);
    EXPECT_FALSE(std::filesystem::exists(folder / "list.m3u8"));

    MergeCall cover;
    cover.source = cover.exported = testing::withCoverArt();
    EXPECT_EQ(cover.into(folder / "cover.mov"), FFSHIM_UNREPRESENTABLE);
    EXPECT_FALSE(std::filesystem::exists(folder / "cover.mov"));

    MergeCall rotated;
    rotated.source = rotated.exported = testing::rotatedMov();
    EXPECT_EQ(rotated.into(folder / "rotated.mkv"), FFSHIM_ROTATION_NOT_STORABLE);
    EXPECT_FALSE(std::filesystem::exists(folder / "rotated.mkv"));

    ffshim_cancel_flag* flag = ffshim_cancel_flag_create();
    ffshim_cancel_flag_set(flag);
    MergeCall cancelled = playlist;
    cancelled.flag = flag;
    EXPECT_EQ(cancelled.into(folder / "cancelled.mkv"), FFSHIM_EXIT);
    EXPECT_FALSE(std::filesystem::exists(folder / "cancelled.mkv"));
    ffshim_free(flag);
}

} // namespace
} // namespace corvane
