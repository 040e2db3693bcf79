#pragma once

// The FFmpeg bridge: the only code that calls FFmpeg. Its operations are flat
// functions prefixed ffshim_ that take UTF-8 paths, return FFmpeg-style codes
// (0 or positive for success, negative for failure) and never throw. This
// header carries no FFmpeg headers, so the rest of the library can use the
// bridge without them.

#include <cstddef>
#include <cstdint>

struct AVFormatContext;

// Result codes callers compare against. FFmpeg's own codes keep their values;
// -78 and -89 are the bridge's, fixed whatever the host's errno numbering.
inline constexpr int FFSHIM_ENOMEM = -12;
inline constexpr int FFSHIM_EINVAL = -22;
// The requested output (container, trim, subtitle or track selection) cannot
// carry the source losslessly.
inline constexpr int FFSHIM_UNREPRESENTABLE = -78;
// The byte pipe was cancelled.
inline constexpr int FFSHIM_PIPE_CANCELLED = -89;
// The video turns or mirrors its picture (a display matrix) and the chosen
// container has no way to store that: a copy would play sideways.
inline constexpr int FFSHIM_ROTATION_NOT_STORABLE = -1297370962; // FFERRTAG('R','O','T','M')
inline constexpr int FFSHIM_EXIT = -1414092869;                  // AVERROR_EXIT
inline constexpr int FFSHIM_EOF = -541478725;                    // AVERROR_EOF
inline constexpr int FFSHIM_INVALIDDATA = -1094995529;           // AVERROR_INVALIDDATA
inline constexpr int FFSHIM_EXTERNAL = -542398533;               // AVERROR_EXTERNAL
inline constexpr int FFSHIM_DECODER_NOT_FOUND = -1128613112;     // AVERROR_DECODER_NOT_FOUND
inline constexpr int FFSHIM_STREAM_NOT_FOUND = -1381258232;      // AVERROR_STREAM_NOT_FOUND
// A track's decoding times go back partway through the source, by less than a
// clock starting again (which is read on as one timeline): its packets cannot
// be written in order.
inline constexpr int FFSHIM_TIMES_GO_BACK = -1262568020; // FFERRTAG('T','B','A','K')
// A trimmed copy into a container that cannot hide a decoded picture
// (Matroska) would end more than a few B-frames before the chosen end: the
// pictures shown there are decoded after one shown past it, which the copy
// cannot keep (a deep B-pyramid, or pictures seconds apart).
inline constexpr int FFSHIM_END_NOT_STORABLE = -1296322117; // FFERRTAG('E','N','D','M')

// One byte shared between the thread running a bridge operation and the
// threads asking it to stop: 0 means keep going. It is only ever set, never
// cleared; a new operation that must be cancellable on its own gets a new flag.
struct ffshim_cancel_flag;

// A new clear flag, or null when memory is exhausted. Free it with ffshim_free.
ffshim_cancel_flag* ffshim_cancel_flag_create() noexcept;
// Sets the flag (a null flag is ignored) and returns it.
ffshim_cancel_flag* ffshim_cancel_flag_set(ffshim_cancel_flag* flag) noexcept;
// Whether the flag is set; a null flag never is.
bool ffshim_cancel_flag_is_set(const ffshim_cancel_flag* flag) noexcept;

// Frees a block the bridge allocated (cancel flags); null is ignored.
void ffshim_free(void* block) noexcept;

// FFmpeg's interrupt callback, with a cancel flag (or null) as its opaque
// value: 0 keeps FFmpeg going, anything else makes its blocking calls give
// up with AVERROR_EXIT.
int ffshim_interrupt_callback(void* opaque) noexcept;

// FFmpeg's text for a code, written into buffer (size bytes, zero-terminated);
// returns av_strerror's result.
int ffshim_strerror(int code, char* buffer, std::size_t size) noexcept;

// Opens a local file for reading through the Matroska/WebM and QuickTime/MP4
// demuxers only, whatever its name or content, with the cancel flag (may be
// null) as interrupt, then probes its streams. Other protocols ("concat:",
// "http:", ...) and other containers are refused with FFmpeg's code. The first
// call turns FFmpeg's own stderr logging down to fatal messages. On return
// *outContext holds the context or null; the caller closes it with
// avformat_close_input whether or not the call succeeded.
int ffshim_open_input(const char* path, AVFormatContext** outContext,
                      ffshim_cancel_flag* flag) noexcept;

// The containers an open may take.
enum ffshim_containers : std::int32_t {
    // Matroska/WebM and the QuickTime/MP4 family.
    FFSHIM_CONTAINERS_ALL = 0,
    // The QuickTime/MP4 family alone ("mov,mp4,m4a,3gp,3g2,mj2"): what the
    // media engine reads.
    FFSHIM_CONTAINERS_QUICKTIME = 1,
};

// ffshim_open_input restricted to one family of containers.
int ffshim_open_input_containers(const char* path, AVFormatContext** outContext,
                                 ffshim_cancel_flag* flag, ffshim_containers containers) noexcept;

// ffshim_open_input_containers for a caller that needs only what the header
// declares: the tracks, their kinds, codecs and codec settings, tags and
// chapters. Probing the streams decodes their first pictures, which costs
// more than the rest of an open; it is skipped unless the header leaves a
// track or its codec unknown. What only the probe works out is then left
// unset: the file's start time and duration, a Matroska track's start, the
// size of a cover picture.
int ffshim_open_header(const char* path, AVFormatContext** outContext, ffshim_cancel_flag* flag,
                       ffshim_containers containers = FFSHIM_CONTAINERS_ALL) noexcept;
