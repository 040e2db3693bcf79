#pragma once

// A camera's timecode as the bridge's copies carry it. A QuickTime timecode
// track ('tmcd') holds one thing, the timecode of the first picture, which
// the demuxer also gives the picture as its "timecode" tag. Copies never
// carry the track as a stream (MPEG-4 and Matroska cannot hold one without a
// codec, and its one sample would name the source's first picture, not the
// copy's): they carry the picture's tag, from which the QuickTime and MPEG-4
// muxers write a timecode track of their own and Matroska keeps a tag.
// Internal to the bridge.

#include "CorvaneKit/ffshim/FFmpegPtr.h"

#include <string>

namespace corvane::ffshim {

// A data track tagged 'tmcd'.
bool isTimecodeTrack(const AVStream* stream);

// The source's timecode: its first moving picture's "timecode" tag, else
// that of a timecode track; empty when it has none.
std::string sourceTimecode(const AVFormatContext* source);

// The rate a source's timecode counts frames in: its timecode track's, else
// its first moving picture's; {0, 1} without either.
AVRational timecodeRate(const AVFormatContext* source);

// Which frame a moment names: the one that holds it (the picture shown
// then), or the first that starts at or after it (for an export that leaves
// out a picture begun before its start).
enum class TimecodeFrame { holding, startingAtOrAfter };

// The timecode of the frame (as `frame` picks it) at the moment `seconds`
// after the start of the frame the given timecode names: frames of the
// source's timecode rate (its timecode track's, else its picture's),
// wrapping at 24 hours. The timecode as given when it or the rate cannot be
// read, or when that frame is the first one or comes before it.
std::string timecodeAfter(const AVFormatContext* source, const std::string& timecode,
                          double seconds, TimecodeFrame frame = TimecodeFrame::holding);

} // namespace corvane::ffshim
