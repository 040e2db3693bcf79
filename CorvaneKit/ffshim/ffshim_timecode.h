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

// The timecode of the frame that holds the moment `seconds` after the start
// of the frame the given timecode names: frames of the source's timecode
// rate (its timecode track's, else its picture's), wrapping at 24 hours. The
// timecode as given when it or the rate cannot be read, or when the moment
// lies inside that first frame or before it.
std::string timecodeAfter(const AVFormatContext* source, const std::string& timecode,
                          double seconds);

} // namespace corvane::ffshim
