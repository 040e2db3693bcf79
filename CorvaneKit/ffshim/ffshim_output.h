#pragma once

// What the bridge's stream copies share: the fixed choice of muxer, an output
// file that is created exclusively and removed again unless it was finished,
// and the rules for carrying streams, side data, cover art, tags and chapters
// from an input into an output. Internal to the bridge.

#include "CorvaneKit/ffshim/FFmpegPtr.h"
#include "CorvaneKit/ffshim/ffshim.h"
#include "CorvaneKit/ffshim/ffshim_exclusive_file.h"

#include <cstdint>
#include <functional>
#include <string>

namespace corvane::ffshim {

// Rebuilds the dictionary in its own order, each tag with the value
// `valueOf` gives it, or left out where that is null. FFmpeg fills the place
// of a tag it removes or replaces with the dictionary's last one and adds a
// replacement last, which would shuffle the tags a user sees. Returns 0, or
// AVERROR(ENOMEM) with the dictionary as it was.
int rewriteTags(AVDictionary** dictionary,
                const std::function<const char*(const AVDictionaryEntry&)>& valueOf);

// Removes the statistics tags (ffshim_is_statistics_tag), all letter cases
// and language suffixes included; the others keep their order.
void stripStatisticsTags(AVDictionary** dictionary);

bool isAttachedPicture(const AVStream* stream);
// A moving video stream: video, and not a still picture attached as cover art.
bool isMovingVideo(const AVStream* stream);
// The QuickTime chapter text track: in a file with chapters, a data stream
// with codec BIN_DATA and tag 'text'. Chapters are written from the chapter
// list instead, so it is never copied.
bool isChapterTextTrack(const AVFormatContext* context, const AVStream* stream);
// Whether the stream's display matrix turns or mirrors the picture.
bool hasDisplayTransform(const AVStream* stream);

// Whether a muxer can hold a copy of the stream: cover art in Matroska and
// MPEG-4 only; attachments in Matroska only; a data track without a codec
// (camera timecode, timed metadata) never, as the muxers refuse it when the
// header is written (a timecode travels as the picture's tag instead, see
// ffshim_timecode.h); in Matroska any picture or sound; a camera's
// telemetry track ('gpmd') in QuickTime and MPEG-4; any other codec as
// FFmpeg's codec table for the muxer says (so no MPEG-4 timed text in
// Matroska, and no data track at all).
bool muxerCanHold(const AVOutputFormat* format, const AVStream* stream);

// A packet's presentation time in seconds (pts, else dts), NaN without either.
double presentationSeconds(const AVPacket& packet, AVRational timeBase);

// A picture an edit list hides after the ones it shows: the demuxer flags it
// to be decoded and not shown, and it is presented after the shown range
// begins (those before it are decoded to start from).
bool isHiddenTail(const AVStream& stream, const AVPacket& packet);

// Gives a copied stream the source stream's pixel aspect ratio, on the
// stream and its codec parameters alike (the muxer refuses the two when they
// differ, as 3GP's H.263 tracks have them: 1:1 stored, 12:11 coded); an
// unknown ratio leaves the codec's own.
void copySampleAspectRatio(const AVStream& source, AVStream& target);

// A file being written by one muxer, through an ExclusiveFile: an existing
// file at the path is never replaced, and unless finish() succeeded the
// destructor removes what this object created. One thread at a time.
class OutputFile {
public:
    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();

    // Allocates the muxer by name ("matroska", "mov", "mp4" or "3gp"; any
    // other name gives FFSHIM_UNREPRESENTABLE) and creates the file. Every
    // write fails with AVERROR_EXIT once the flag (may be null) is set.
    int open(const char* formatName, const char* path, ffshim_cancel_flag* flag);

    AVFormatContext* context() const { return context_.get(); }
    bool isMatroska() const { return matroska_; }
    // Matroska keeps cover art as an attachment and MPEG-4 as iTunes-style
    // "covr"; FFmpeg 5.1's QuickTime and 3GP muxers drop it.
    bool canHoldCoverArt() const;
    // muxerCanHold for this file's muxer.
    bool canHold(const AVStream* stream) const { return muxerCanHold(context_->oformat, stream); }

    // Adds an output stream carrying the input stream as a copy: codec
    // parameters, the codec tag the muxer needs ('hvc1' for HEVC outside
    // Matroska, else none), time base, disposition, sample aspect ratio,
    // frame rate and side data (the display matrix above all). Cover art
    // becomes a Matroska attachment. Tags are the caller's. Returns the
    // stream or null with a negative *error.
    AVStream* addCopyOf(const AVStream* input, int* error);

    // Writes the header; outside Matroska with "movflags" =
    // "use_metadata_tags", so that arbitrary tags survive, unless the file
    // carries cover art, which that form of tags cannot hold. With fastStart
    // (QuickTime and MPEG-4 only) the index goes before the media; the muxer
    // then reads the file back, through its descriptor, once the trailer is
    // written.
    int writeHeader(bool fastStart = false);
    // Writes one packet of an output stream. Cover art is written once as it
    // is, with no timestamps; in Matroska it lives in the header already.
    int writePacket(AVPacket* packet);
    // Writes a video packet that lasts nothing (a picture decoded and never
    // shown). The muxer would give a packet without a duration one frame of
    // the stream's average rate; here it keeps none.
    int writeLastingNothing(AVPacket* packet);
    // Writes the trailer and keeps the file on success.
    int finish();

private:
    bool carriesCoverArt() const;

    // Declared first: the muxer goes before the file it writes into.
    ExclusiveFile file_;
    FormatContextPtr context_;
    bool matroska_ = false;
};

// Whether the QuickTime/MPEG-4 file at path has its index ('moov') before its
// media ('mdat'), as a file made for network use has. False for any other
// layout or a file that cannot be read.
bool indexComesFirst(const char* path);

// Adds a copy of the chapter with its id and tags, its times in microseconds
// (time base 1/1000000). Returns the copy, or null when memory ran out.
AVChapter* addChapter(AVFormatContext* output, const AVChapter& chapter, std::int64_t startMicros,
                      std::int64_t endMicros);

} // namespace corvane::ffshim
