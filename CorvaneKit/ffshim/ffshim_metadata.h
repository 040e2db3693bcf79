#pragma once

// The metadata half of the bridge: a file's tags and tracks as flat records
// with the scope each lives in, and the merge that rebuilds an exported file
// with the source's tags, chapters and remaining tracks, minus what the user
// left out.
//
// Scopes: "File" for the container's tags; "<type> <n>" for a stream, the
// type being FFmpeg's media type name (video, audio, data, subtitle,
// attachment; "unknown" when FFmpeg has none) and n its 1-based number among
// all the file's streams of that type; "Chapter <n>" for the n-th chapter.

#include "CorvaneKit/ffshim/ffshim.h"

#include <string>
#include <vector>

// One tag (or, in track listings, key "codec" and the codec's name).
struct ffshim_tag {
    std::string key;
    std::string value;
    std::string scope;
};

// Every tag of the file: the container's, then each stream's, then each
// chapter's, each in FFmpeg's order. Tags whose key, value or scope is not
// valid UTF-8 are left out. Returns 0 or a negative code (the list is then
// empty).
int ffshim_read_metadata(const char* path, std::vector<ffshim_tag>* tags) noexcept;

// One record per stream, key "codec" and FFmpeg's short codec name ("none"
// for data tracks without a codec), except the QuickTime chapter text track,
// which still counts in the numbering. Returns 0 or a negative code.
int ffshim_read_tracks(const char* path, std::vector<ffshim_tag>* tracks) noexcept;

// Writes outputPath (created exclusively; the muxer follows its extension
// through ffshim_muxer_for_extension, others give -78) from the exported file
// and the source:
// - the source's container tags, without encoder, brand and statistics tags;
// - the exported file's streams (with allFromExport every one, otherwise its
//   first video, its audio and its subtitles), each under the tags of the
//   source stream it stands for laid over its own;
// - unless allFromExport, the source's other tracks that the export does not
//   carry (extra audio, data, cover art...), their packets cut to
//   [trimStart, trimEnd) and shifted to start at 0; cover art once;
// - the source's chapters that meet [outputStart, outputEnd), clipped and
//   shifted to start at outputStart;
// - the source's timecode, moved on to the picture shown at outputStart
//   (the frame that holds that moment; with startsOnWholePicture, for an
//   export that leaves out a picture begun before its start, the first that
//   starts at or after it), as the first picture's "timecode" tag (see
//   ffshim_timecode.h), and the file's own "timecode" tag moved on alike;
//   neither when the timecode track, its "timecode" tag, the picture's or
//   the file's is excluded (all are the one timecode).
// excludedTags hold "<scope>\n<key in lower case>" and excludedTracks stream
// scopes, both in the source's numbering (the one listings show). Excluding
// a track's "name" or "title" removes both (the file's are two tags); an
// attachment's "filename" and "mimetype" are always kept. Times are seconds
// relative to the source's start time.
// Returns 0 or a negative code: -78 for an extra source video that a trim
// would have to cut, a source packet without timestamps, or cover art into
// QuickTime or 3GP, whose FFmpeg 5.1 muxers drop it;
// FFSHIM_ROTATION_NOT_STORABLE for a turned picture into Matroska;
// AVERROR_EXIT once the flag is set. On failure no output file is left.
// Runs on the caller's thread; only the flag is shared.
int ffshim_merge_metadata(const char* sourcePath, const char* exportedPath, const char* outputPath,
                          const std::vector<std::string>& excludedTags,
                          const std::vector<std::string>& excludedTracks, bool allFromExport,
                          ffshim_cancel_flag* flag, double trimStart, double trimEnd,
                          double outputStart, double outputEnd,
                          bool startsOnWholePicture = false) noexcept;

// The labels (as ffshim_read_tracks gives them) of the file's tracks that the
// muxer formatName ("matroska", "mov", "mp4" or "3gp") cannot hold, in
// stream order; subtitles, the QuickTime chapter text track and a timecode
// track are not counted, since copies never carry them as tracks. Returns 0 or a negative
// code (FFSHIM_UNREPRESENTABLE for another muxer name).
int ffshim_refused_tracks(const char* path, const char* formatName,
                          std::vector<std::string>* labels) noexcept;
