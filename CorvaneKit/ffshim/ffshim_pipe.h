#pragma once

// The byte pipe between a producer of fragmented MPEG-4 bytes and the pipe
// remux, which reads them as one file, stream-copies them into Matroska, MOV
// or MP4 and adds the subtitle streams of a source file, cut to a trim window.
//
// Calling order for one export: create the pipe; run ffshim_pipe_remux on a
// worker thread; write the bytes as they arrive from any one producer thread;
// close the pipe after the last byte; wait for the remux to return; destroy
// the pipe. Setting the pipe's cancel flag stops both sides within 100 ms.

#include "CorvaneKit/ffshim/ffshim.h"

#include <cstdint>

struct ffshim_pipe;

// The most one write may carry, and the most the pipe holds unread.
inline constexpr std::int64_t FFSHIM_PIPE_LIMIT = 64LL * 1024 * 1024;

// A new open pipe whose operations obey the cancel flag (may be null; it must
// outlive the pipe), or null when memory is exhausted.
ffshim_pipe* ffshim_pipe_create(ffshim_cancel_flag* flag) noexcept;

// The flag the pipe was created with (may be null).
ffshim_cancel_flag* ffshim_pipe_cancel_flag(const ffshim_pipe* pipe) noexcept;

// Queues a copy of the bytes. Blocks, in 100 ms steps that re-check the
// state, while the queue would hold more than FFSHIM_PIPE_LIMIT with them.
// Returns 0 when queued (a write of 0 bytes queues nothing), or by precedence:
// FFSHIM_PIPE_CANCELLED when the flag is set; the remux's negative result, or
// FFSHIM_EOF when it ended without error; FFSHIM_EOF when the pipe is closed.
// A length above FFSHIM_PIPE_LIMIT, a negative one, or a failed allocation
// gives FFSHIM_ENOMEM (a negative length FFSHIM_EINVAL) and queues nothing.
int ffshim_pipe_write(ffshim_pipe* pipe, const std::uint8_t* bytes, std::int64_t length) noexcept;

// Marks the end of the byte stream and wakes every waiter; any thread, any
// number of times.
void ffshim_pipe_close(ffshim_pipe* pipe) noexcept;

// Frees the pipe and what it still holds; null is ignored. Only after the
// remux has returned (or when it never ran).
void ffshim_pipe_destroy(ffshim_pipe* pipe) noexcept;

// FFmpeg's read callback over the pipe: waits until size bytes are queued or
// the pipe is closed, then moves up to size bytes into buffer and returns
// their count; FFSHIM_EXIT when the flag is set, FFSHIM_EOF when closed and
// drained.
int ffshim_pipe_read(void* pipe, std::uint8_t* buffer, int size) noexcept;

// Marks the reading side as ended with result (the remux does this on every
// exit): waiting and later writes return result when it is negative, else
// FFSHIM_EOF.
void ffshim_pipe_finish_reader(ffshim_pipe* pipe, int result) noexcept;

// Reads the pipe as one fragmented MPEG-4 stream and copies its streams into
// outputPath with the muxer formatName ("matroska", "mov", "mp4" or "3gp";
// any other is refused with AVERROR_MUXER_NOT_FOUND). With a subtitle source,
// its subtitle streams are added: copied when the muxer stores their codec,
// otherwise converted to mov_text ("mov", "mp4", "3gp") or ASS ("matroska"),
// with the cues clipped to [trimStart, trimEnd) (seconds from the source's
// start) and shifted to begin at 0; Matroska also receives its attachments
// (fonts). Blocks until the pipe is closed and drained, or the flag is set.
// Returns 0, FFSHIM_PIPE_CANCELLED when cancelled, FFSHIM_UNREPRESENTABLE
// when a subtitle stream or cue cannot be carried, or another FFmpeg code.
// A positive frameRate (the source's average) is the rate the output declares
// for its pictures; otherwise the fragments' own measure stands.
// Whatever the result, the pipe records it before the call returns, so a
// producer blocked in ffshim_pipe_write wakes with it. A failed or cancelled
// remux removes the output it had created.
int ffshim_pipe_remux(ffshim_pipe* pipe, const char* outputPath, const char* formatName,
                      const char* subtitleSourcePath, double trimStart, double trimEnd,
                      double frameRate) noexcept;

// The number of subtitle streams of the source file. With formatName, every
// one must fit that muxer, copied or converted, otherwise
// FFSHIM_UNREPRESENTABLE (bitmap subtitles for MP4, say); without one, every
// subtitle stream counts. Other failures give FFmpeg's negative code.
int ffshim_probe_subtitles(const char* sourcePath, const char* formatName,
                           ffshim_cancel_flag* flag) noexcept;
