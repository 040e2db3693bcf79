// The rules that move a source's timecode on to an output's first picture,
// on sources laid out in memory: each row changes one thing a rule looks at.

#include "CorvaneKit/ffshim/FFmpegPtr.h"
#include "CorvaneKit/ffshim/ffshim_metadata_carry.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace corvane {
namespace {

using ffshim::FormatContextPtr;

struct Source {
    AVRational pictureRate{25, 1};
    const char* pictureTag = "01:00:00:00"; // "" for none
    double pictureStart = 0;                // seconds
    // A timecode track ('tmcd') after the picture, with this tag and rate.
    const char* trackTag = nullptr;
    AVRational trackRate{0, 1};
    // A data track that is not a timecode, at 50 fps, tagged "timecode" too.
    bool otherData = false;
    const char* fileTag = nullptr;
    int pictureClock = 90000; // ticks a second of the picture's times
};

AVStream* addStream(AVFormatContext& context, AVMediaType type, AVRational rate) {
    AVStream* stream = avformat_new_stream(&context, nullptr);
    stream->codecpar->codec_type = type;
    stream->time_base = {1, 90000};
    stream->avg_frame_rate = rate;
    stream->r_frame_rate = rate;
    return stream;
}

FormatContextPtr sourceOf(const Source& shape) {
    FormatContextPtr context(avformat_alloc_context());
    if (shape.otherData) {
        AVStream* data = addStream(*context, AVMEDIA_TYPE_DATA, {50, 1});
        data->codecpar->codec_tag = MKTAG('r', 't', 'm', 'd');
        av_dict_set(&data->metadata, "timecode", "07:00:00:00", 0);
    }
    AVStream* picture = addStream(*context, AVMEDIA_TYPE_VIDEO, shape.pictureRate);
    picture->time_base = {1, shape.pictureClock};
    picture->start_time = std::llround(shape.pictureStart * shape.pictureClock);
    if (*shape.pictureTag != 0) {
        av_dict_set(&picture->metadata, "timecode", shape.pictureTag, 0);
    }
    if (shape.trackTag != nullptr) {
        AVStream* track = addStream(*context, AVMEDIA_TYPE_DATA, shape.trackRate);
        track->codecpar->codec_tag = MKTAG('t', 'm', 'c', 'd');
        av_dict_set(&track->metadata, "timecode", shape.trackTag, 0);
    }
    if (shape.fileTag != nullptr) {
        av_dict_set(&context->metadata, "TIMECODE", shape.fileTag, 0);
    }
    return context;
}

std::string tagOr(const AVDictionary* tags, const char* key) {
    const AVDictionaryEntry* entry = av_dict_get(tags, key, nullptr, 0);
    return entry != nullptr ? entry->value : "(none)";
}

struct Carried {
    std::string picture;
    std::string file;
};

// What an output of one picture gets, its file tags carried from the source.
Carried carried(const Source& shape, double outputStart,
                const std::vector<std::string>& excludedTracks = {},
                const std::vector<std::string>& excludedTags = {},
                bool startsOnWholePicture = false) {
    const FormatContextPtr source = sourceOf(shape);
    const FormatContextPtr output(avformat_alloc_context());
    addStream(*output, AVMEDIA_TYPE_VIDEO, shape.pictureRate);
    av_dict_copy(&output->metadata, source->metadata, 0);
    EXPECT_EQ(ffshim::carryTimecode(*source, *output, outputStart, excludedTracks, excludedTags,
                                    startsOnWholePicture),
              0);
    return {tagOr(output->streams[0]->metadata, "timecode"), tagOr(output->metadata, "timecode")};
}

TEST(Timecode, NamesTheFrameThatHoldsTheOutputsStart) {
    const AVRational ntsc{30000, 1001};
    const AVRational ntsc60{60000, 1001};
    struct Row {
        const char* what;
        Source source;
        double outputStart;
        const char* picture;
    };
    const Row rows[] = {
        {"inside a frame at 25 fps", {}, 10.5, "01:00:10:12"},
        {"a frame start in rounded seconds", {}, 29 / 25.0, "01:00:01:04"},
        {"before the first frame ends", {}, 0.039, "01:00:00:00"},
        {"29.97 drop-frame, inside frame 299", {ntsc, "01:00:00;00"}, 10.0, "01:00:09;29"},
        {"29.97 frame 14 stored a little early, in milliseconds",
         {ntsc, "01:00:00;00", 0, nullptr, {0, 1}, false, nullptr, 1000},
         0.467,
         "01:00:00;14"},
        {"29.97 frame 15 in rounded seconds",
         {ntsc, "01:00:00;00"},
         15 * 1001 / 30000.0,
         "01:00:00;15"},
        {"NTSC frames past a dropped minute", {ntsc, "01:00:00;00"}, 61.0, "01:01:01;00"},
        {"59.94 drop-frame, inside frame 299", {ntsc60, "01:00:00;00"}, 5.0, "01:00:04;59"},
        {"the 24 h wrap", {{25, 1}, "23:59:59:00"}, 2.0, "00:00:01:00"},
        {"the track's rate wins over the picture's",
         {{50, 1}, "01:00:00:00", 0, "01:00:00:00", {25, 1}},
         0.5,
         "01:00:00:12"},
        {"only the picture's tag", {{50, 1}, "01:00:00:00"}, 0.5, "01:00:00:25"},
        {"only the track's tag", {{25, 1}, "", 0, "02:00:00:00", {25, 1}}, 0.5, "02:00:00:12"},
        {"a first picture that starts late", {{25, 1}, "01:00:00:00", 2.0}, 2.5, "01:00:00:12"},
        {"an output from before a late first picture",
         {{25, 1}, "01:00:00:00", 2.0},
         1.0,
         "01:00:00:00"},
        {"a data track that is no timecode",
         {{25, 1}, "01:00:00:00", 0, nullptr, {0, 1}, true},
         0.5,
         "01:00:00:12"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(carried(row.source, row.outputStart).picture, row.picture);
    }
}

// A re-encode that leaves out the picture begun before its start begins with
// the next one, which its timecode names; a start on a frame names that frame.
TEST(Timecode, AnExportStartingOnAWholePictureNamesThatPicture) {
    const AVRational ntsc{30000, 1001};
    struct Row {
        const char* what;
        Source source;
        double outputStart;
        const char* picture;
    };
    const Row rows[] = {
        {"inside a frame at 25 fps", {}, 10.5, "01:00:10:13"},
        {"a frame start in rounded seconds", {}, 7 / 25.0, "01:00:00:07"},
        {"29.97 drop-frame, inside frame 314", {ntsc, "01:00:00;00"}, 10.5, "01:00:10;15"},
        {"29.97 frame 7 stored a little late, in milliseconds",
         {ntsc, "01:00:00;00", 0, nullptr, {0, 1}, false, nullptr, 1000},
         0.234,
         "01:00:00;07"},
        {"before a late first picture", {{25, 1}, "01:00:00:00", 2.0}, 1.5, "01:00:00:00"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(carried(row.source, row.outputStart, {}, {}, true).picture, row.picture);
    }
}

// The file's own tag (FFmpeg's -timecode writes one into Matroska) moves on
// as the picture's does, and adds no picture tag of its own.
TEST(Timecode, TheFilesTagMovesOnToo) {
    Source matroska;
    matroska.pictureTag = "";
    matroska.fileTag = "01:00:00:00";
    const Carried moved = carried(matroska, 10.5);
    EXPECT_EQ(moved.file, "01:00:10:12");
    EXPECT_EQ(moved.picture, "(none)");
}

// The file's tags keep the order the source gives them, whether its
// timecode tag moves on or stays as it was.
TEST(Timecode, TheFilesTagsKeepTheirOrder) {
    const struct {
        const char* what;
        double outputStart;
        const char* timecode;
    } rows[] = {{"moved on", 1.0, "01:00:01:00"}, {"as it was", 0.0, "01:00:00:00"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const FormatContextPtr source = sourceOf({});
        av_dict_set(&source->metadata, "TIMECODE", "01:00:00:00", 0);
        av_dict_set(&source->metadata, "ARTIST", "Someone", 0);
        av_dict_set(&source->metadata, "COMMENT", "Shot at dawn", 0);
        const FormatContextPtr output(avformat_alloc_context());
        addStream(*output, AVMEDIA_TYPE_VIDEO, {25, 1});
        av_dict_copy(&output->metadata, source->metadata, 0);
        ASSERT_EQ(ffshim::carryTimecode(*source, *output, row.outputStart, {}, {}), 0);
        std::vector<std::string> tags;
        const AVDictionaryEntry* entry = nullptr;
        while ((entry = av_dict_get(output->metadata, "", entry, AV_DICT_IGNORE_SUFFIX)) !=
               nullptr) {
            tags.push_back(std::string(entry->key) + "=" + entry->value);
        }
        EXPECT_EQ(tags, (std::vector<std::string>{std::string("TIMECODE=") + row.timecode,
                                                  "ARTIST=Someone", "COMMENT=Shot at dawn"}));
    }
}

// The timecode is one, wherever the source shows it: leaving out its track,
// the track's own tag, the picture's tag or the file's tag leaves out every
// one of them; a tag of another track changes nothing.
TEST(Timecode, LeavingOutAnyOfItLeavesOutAll) {
    Source camera;
    camera.trackTag = "01:00:00:00";
    camera.trackRate = {25, 1};
    camera.fileTag = "01:00:00:00";
    struct Row {
        std::vector<std::string> excludedTracks;
        std::vector<std::string> excludedTags;
        const char* timecode;
    };
    const Row rows[] = {
        {{}, {}, "01:00:01:00"},
        {{"data 1"}, {}, "(none)"},
        {{}, {"data 1\ntimecode"}, "(none)"},
        {{}, {"video 1\ntimecode"}, "(none)"},
        {{}, {"File\ntimecode"}, "(none)"},
        {{"audio 1", "data 2"}, {"data 2\ntimecode", "video 1\ntitle"}, "01:00:01:00"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(::testing::PrintToString(row.excludedTracks) +
                     ::testing::PrintToString(row.excludedTags));
        const Carried kept = carried(camera, 1.0, row.excludedTracks, row.excludedTags);
        EXPECT_EQ(kept.picture, row.timecode);
        EXPECT_EQ(kept.file, row.timecode);
    }
}

// A choice of a tag this source does not have, made on another video of the
// batch, changes nothing for it.
TEST(Timecode, ALeftOutTagThatTheSourceLacksChangesNothing) {
    Source matroska;
    matroska.pictureTag = "";
    matroska.fileTag = "01:00:00:00";
    Source camera;
    camera.trackTag = "01:00:00:00";
    camera.trackRate = {25, 1};
    struct Row {
        const char* what;
        Source source;
        std::vector<std::string> excludedTags;
    };
    const Row rows[] = {
        {"the picture's tag, of the file's timecode", matroska, {"video 1\ntimecode"}},
        {"the file's tag, of a camera's timecode", camera, {"File\ntimecode"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const Carried kept = carried(row.source, 1.0, {}, row.excludedTags);
        EXPECT_EQ(row.source.fileTag != nullptr ? kept.file : kept.picture, "01:00:01:00");
    }
}

} // namespace
} // namespace corvane
