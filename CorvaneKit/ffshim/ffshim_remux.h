#pragma once

// Lossless copies of a video's compressed streams into a new Matroska,
// QuickTime or MPEG-4 file, optionally trimmed. Nothing is decoded, so a
// trimmed copy starts at the last video key frame at or before the requested
// start, and the bridge reports the range it really copied.

#include "CorvaneKit/ffshim/ffshim.h"

#include <string>
#include <vector>

struct AVDictionary;

// The tags and chapters a copy writes as the metadata merge would have
// written them over it (ffshim_merge_metadata with every stream from the
// export), so that no second copy is needed: the source's container and
// stream tags without encoder, brand and statistics tags, "title" from
// "name", minus excludedTags ("<scope>\n<key in lower case>", in the
// source's numbering); the source's chapters that meet the window, clipped
// to it and shifted to its start, minus their excluded tags. The tracks
// named in excludedTracks (stream scopes, in the source's numbering) are
// left out of the copy, so that one the container could not hold never
// stands in its way; the timecode goes with its track.
// The window is [windowStart, windowEnd) in seconds from the source's start
// time when hasWindow, else the range the copy really covers.
struct ffshim_carried_metadata {
    std::vector<std::string> excludedTags;
    std::vector<std::string> excludedTracks{};
    bool hasWindow = false;
    double windowStart = 0;
    double windowEnd = 0;
};

// The source's moving picture as the source announced it when the copy opened
// it (ffshim_announced_video_span), so that the output check need not open
// the source again: seconds from the source's start time; not announced
// without a moving video stream or when the file announces none.
struct ffshim_announced_span {
    bool announced = false;
    double start = 0;
    double end = 0;
};

// The muxer for an output file extension (any letter case, no dot): "mkv" ->
// "matroska", "mov" -> "mov", "mp4" and "m4v" -> "mp4", "3gp" -> "3gp". Any
// other extension gives null: the bridge never lets FFmpeg pick a muxer from
// a file name.
const char* ffshim_muxer_for_extension(const char* extension) noexcept;

// The most a trimmed copy into Matroska loses at its end: that container
// cannot hide a decoded picture, so the copy ends before the first picture
// shown at or after the end, in decoding order, and the B-frames after it go
// with it. Up to four pictures, lasting together 0.2 s at most, as ordinary
// H.264 and HEVC lose; a cut that would lose more is refused.
inline constexpr int FFSHIM_END_PICTURES_LOST_ALLOWED = 4;
inline constexpr double FFSHIM_END_SECONDS_LOST_ALLOWED = 0.2;

// Told the share of a copy that is done, from 0 to 1, on the copying thread.
using ffshim_progress_callback = void (*)(void* opaque, double fraction);

// Copies the input into a new file at outputPath (created exclusively: an
// existing file fails with FFmpeg's EEXIST code) with the muxer formatName
// ("matroska", "mov", "mp4" or "3gp"; others give -78).
//
// With wholeFile everything is copied unshifted; *outStart = -(the input's
// start time) and *outEnd = +infinity. Otherwise [start, end) (seconds
// relative to the input's start time) is cut at the last key frame at or
// before start in every moving video stream, and the copy ends with the last
// video frame decoded before end (into Matroska, before the first one shown
// at or after end, within the bound above); *outStart and *outEnd receive
// that range on the same clock, and statistics tags are dropped. Audio and
// data are kept inside the copied range, subtitle cues are clipped to it
// (when keepSubtitles; otherwise subtitles are left out), chapters are
// clipped and shifted, cover art and attachments are copied once, whatever
// the trim. The display matrix and other stream side data are carried over.
//
// Returns 0 or a negative code: -78 when the container cannot hold a selected
// stream (an attachment or a codec outside Matroska, cover art in QuickTime or
// 3GP, or, with keepSubtitles, a cue without duration before the cut);
// FFSHIM_ROTATION_NOT_STORABLE for a turned picture into Matroska;
// FFSHIM_END_NOT_STORABLE for a cut into Matroska that would lose more than
// that bound at its end; AVERROR_INVALIDDATA for missing timestamps, no key
// frame at or before the start, no moving video, nothing before the end;
// AVERROR_EXIT once the flag is set; FFmpeg's codes otherwise. On failure no
// output file is left behind. outStart and outEnd may be null. Runs on the
// caller's thread; only the flag is shared.
int ffshim_remux_trim(const char* inputPath, const char* outputPath, const char* formatName,
                      bool wholeFile, bool keepSubtitles, ffshim_cancel_flag* flag,
                      double* outStart, double* outEnd, double start, double end) noexcept;

// ffshim_remux_trim telling progress (may be null) the share copied while it
// copies a trimmed range (a whole-file copy reports nothing), writing the
// tags and chapters `carried` asks for (when not null), and filling
// `sourceSpan` (when not null) once the source is open.
int ffshim_remux_trim_reporting(const char* inputPath, const char* outputPath,
                                const char* formatName, bool wholeFile, bool keepSubtitles,
                                ffshim_cancel_flag* flag, ffshim_progress_callback progress,
                                void* progressOpaque, double* outStart, double* outEnd,
                                double start, double end,
                                const ffshim_carried_metadata* carried = nullptr,
                                ffshim_announced_span* sourceSpan = nullptr) noexcept;

// A trimmed copy like ffshim_remux_trim's (subtitles left out), except that
// output time 0 is where the picture shown at start begins (start itself when
// a picture begins there) rather than the key frame before it: the packets
// from that key frame on keep negative times, from which the QuickTime and
// MPEG-4 muxers write an edit list, so players begin exactly on that picture
// while the pictures before it are still there to decode from. *outStart
// receives that time; chapters are shifted by it. With
// dropUnrepresentable, a stream the container cannot hold is left out instead
// of failing with -78. progress (may be null) hears the share copied. With
// `carried` (may be null) the copy writes those tags and chapters;
// `sourceSpan` (may be null) is filled as by ffshim_remux_trim_reporting.
// startRounding (seconds) is how far the caller may have moved start by
// rounding it to a coarser clock: a picture that begins no later than that
// after start is taken for the one shown there, so that a start on a
// picture's first instant, rounded down, never begins with the picture
// before.
int ffshim_remux_exact(const char* inputPath, const char* outputPath, const char* formatName,
                       bool dropUnrepresentable, ffshim_cancel_flag* flag,
                       ffshim_progress_callback progress, void* progressOpaque, double* outStart,
                       double* outEnd, double start, double end,
                       const ffshim_carried_metadata* carried = nullptr,
                       ffshim_announced_span* sourceSpan = nullptr,
                       double startRounding = 0) noexcept;

// The trimmed copy ffshim_remux_exact (when exact) or ffshim_remux_trim
// (subtitles left out) makes of [start, end), read from the file's top
// whatever its index allows, as a copy read from near its ends must equal.
// For tests and the copy bench, which compare the two. Returns as they do.
int ffshim_remux_from_top(const char* inputPath, const char* outputPath, const char* formatName,
                          bool exact, double* outStart, double* outEnd, double start,
                          double end) noexcept;

// Removes the statistics tags Matroska writers attach (ffshim_is_statistics_tag)
// from the dictionary.
void ffshim_strip_statistics_tags(AVDictionary** dictionary) noexcept;
