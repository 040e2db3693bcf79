#pragma once

// The subtitle side input of the pipe remux (internal to the bridge): the
// subtitle streams of a source file, added to an output as copies or as
// mov_text/ASS conversions, with their cues clipped to a trim window and
// shifted to start at 0. Without an output it only counts them.

#include "CorvaneKit/ffshim/ffshim.h"

#include <cstdint>

struct AVPacket;
struct ffshim_subtitle_input;

// The muxers the bridge writes with; null for any other name.
const char* ffshim_known_muxer(const char* formatName) noexcept;

// Opens the source like ffshim_open_input and, with an output context (whose
// header is not written yet), adds an output stream for each subtitle stream
// (and, for "matroska", each attachment). trimStart and trimEnd are seconds
// from the source's start. Returns null with *outError negative on failure
// (FFSHIM_UNREPRESENTABLE when a stream fits the output neither copied nor
// converted to text), else the side input with *outError 0.
ffshim_subtitle_input* ffshim_subtitle_input_open(const char* sourcePath, AVFormatContext* output,
                                                  ffshim_cancel_flag* flag, int* outError,
                                                  double trimStart, double trimEnd) noexcept;

// What ffshim_subtitle_input_open would add to output, counted without
// reading a cue: the number of subtitle streams, else its error.
int ffshim_subtitle_input_count_in(const char* sourcePath, AVFormatContext* output,
                                   ffshim_cancel_flag* flag) noexcept;

// The number of subtitle streams in the source; 0 for null.
std::uint32_t ffshim_subtitle_input_count(const ffshim_subtitle_input* input) noexcept;

// The next cue for the output, in packet, timed in its output stream's time
// base (read after the header is written): 1 with a packet, 0 when no cue is
// left (or no side input), negative on failure.
int ffshim_subtitle_input_next(ffshim_subtitle_input* input, AVPacket* packet) noexcept;

// Null is ignored.
void ffshim_subtitle_input_free(ffshim_subtitle_input* input) noexcept;
