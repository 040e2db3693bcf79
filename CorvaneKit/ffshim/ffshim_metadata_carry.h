#pragma once

// The metadata merge's rules for tags and chapters, for a stream copy that
// writes them itself instead of leaving them to a second copy. Internal to
// the bridge; implemented beside the merge, which uses the same rules.

#include "CorvaneKit/ffshim/FFmpegPtr.h"

#include <string>
#include <vector>

namespace corvane::ffshim {

// The source's container tags, without encoder, brand and statistics tags,
// minus the excluded "File" tags.
int carryFileTags(const AVFormatContext& source, AVFormatContext& output,
                  const std::vector<std::string>& excludedTags);

// Whether the user left the source's stream out: its scope ("audio 2", in
// the source's numbering) is among excludedTracks.
bool isLeftOut(const AVFormatContext& source, unsigned sourceIndex,
               const std::vector<std::string>& excludedTracks);

// Replaces copy's tags with those of the source stream it copies: without
// brands and statistics, "title" from "name" when it has none, minus the
// excluded tags of the stream's scope (an attachment's file name and MIME
// type stay).
int carryStreamTags(const AVFormatContext& source, unsigned sourceIndex, AVStream& copy,
                    const std::vector<std::string>& excludedTags);

// Adds the source's chapters that meet [outputStart, outputEnd) (seconds
// from the source's start time), clipped to it and shifted to start at
// outputStart, minus their excluded tags.
int carryChapters(const AVFormatContext& source, AVFormatContext& output, double outputStart,
                  double outputEnd, const std::vector<std::string>& excludedTags);

// Writes onto the output's first moving picture the source's timecode moved
// on to the frame that holds outputStart (seconds from the source's start
// time), so it names the output's own first picture; the QuickTime and
// MPEG-4 muxers write their timecode track from that tag. The file's own
// "timecode" tag, as carried into the output, moves on alike. With
// startsOnWholePicture (an export that leaves out a picture begun before its
// start) both name the first frame that starts at or after outputStart
// instead. None of either when the user left out the timecode track, its
// "timecode" tag, the picture's or the file's: they are one timecode.
int carryTimecode(const AVFormatContext& source, AVFormatContext& output, double outputStart,
                  const std::vector<std::string>& excludedTracks,
                  const std::vector<std::string>& excludedTags, bool startsOnWholePicture = false);

} // namespace corvane::ffshim
