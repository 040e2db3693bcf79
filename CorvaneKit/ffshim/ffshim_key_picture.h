#pragma once

// Pictures that are cheap to draw: a random-access picture decodes from its
// own packet alone, without the pictures before it.

#include "CorvaneKit/ffshim/ffshim_media.h"

#include <cstdint>
#include <memory>

// The random-access picture of the video stream nearest to `seconds` whose
// presentation time lies within [seconds - before, seconds + after] (either
// span may be infinite); of two as near, the earlier. Only the random-access
// points next to `seconds` are considered: the last one at or before it and
// the first one after it. Needs a handle opened with video decoding.
//
// Returns the decoded picture, or null with *outError 0 when no such point
// lies within the span or its picture cannot be decoded alone (the caller
// then decodes the exact frame), or null with a negative *outError on
// failure (AVERROR_EXIT when the cancel flag is set). Afterwards the handle
// must be sought (ffshim_media_seek) before samples are read again.
std::shared_ptr<const corvane::platform::SampleBuffer>
ffshim_media_key_picture(ffshim_media* media, double seconds, double before, double after,
                         std::int32_t* outError) noexcept;
