#pragma once

// The decoding half of the FFmpeg bridge: open a media file, describe its main
// video and audio streams, seek, decode the next frame into a sample buffer
// (NV12 or P010 pixels, packed 32-bit float audio) and list the video frames of
// a time range from the packet index. Every time the bridge reports is in
// seconds relative to the file's start time.
//
// Calling order: open, then any number of info/name/seek/next-sample/list
// calls from one thread at a time, then close. A handle is never used by two
// threads at the same moment; only its cancel flag is shared.

#include "CorvaneKit/ffshim/ffshim.h"
#include "CorvaneKit/platform/media/SampleBuffer.h"

#include <cstdint>
#include <memory>

// The media handle; its fields are private to the bridge.
struct ffshim_media;

// What ffshim_media_info reports (56 bytes).
struct ffshim_stream_info {
    std::int32_t width = 0;              // coded width of the video stream
    std::int32_t height = 0;             // coded height
    std::int32_t channels = 0;           // of the audio stream; 0 without one
    std::int32_t sample_rate = 0;        // of the audio stream; 0 without one
    std::int32_t bits_per_component = 8; // of the video pixel format's first component
    std::uint8_t reserved0[4] = {};
    // From the first presented time to the end of the last frame; 0 when unknown.
    double duration_seconds = 0;
    // Average frame rate of the video stream (frames over its duration), else
    // FFmpeg's guess; 0 when unknown.
    double frame_rate = 0;
    double rotation_degrees = 0;     // clockwise display rotation; 0 without a display matrix
    std::uint8_t hardware_frame = 0; // the last video frame came from a hardware decoder
    std::uint8_t reserved1[7] = {};
};
static_assert(sizeof(ffshim_stream_info) == 56);

// One entry of a frame list (24 bytes).
struct ffshim_frame_entry {
    double time_seconds = 0;     // presentation time
    double duration_seconds = 0; // time to the next listed frame
    std::uint8_t is_key = 0;     // 1 for a random-access point
    std::uint8_t reserved[7] = {};
};
static_assert(sizeof(ffshim_frame_entry) == 24);

// Opens a local file with the guards of ffshim_open_input and picks its best
// video stream (a still picture attached as cover art does not count; a file
// without video is refused) and the best audio stream related to it. With
// decode false the handle serves only info, the codec name and frame lists;
// otherwise decodeVideo and decodeAudio choose which decoders to open, and the
// demuxer skips the packets of every other stream. Returns the handle, or null
// with a negative *outError (which may be null).
ffshim_media* ffshim_media_open(const char* path, bool decode, bool decodeAudio, bool decodeVideo,
                                ffshim_cancel_flag* flag, std::int32_t* outError) noexcept;

// How ffshim_media_open_with opens a file.
struct ffshim_media_options {
    bool decode = true;
    bool decodeAudio = true;
    bool decodeVideo = true;
    ffshim_containers containers = FFSHIM_CONTAINERS_ALL;
    // A stream number to use instead of the picture stream the bridge picks;
    // -1 picks. A number that is not a video stream is refused (-22).
    std::int32_t videoStream = -1;
    // A stream number to use instead of the best audio stream; -1 picks. A
    // number that is not an audio stream is refused (-22).
    std::int32_t audioStream = -1;
    // 0: each video frame becomes NV12 or P010 by its own depth and range;
    // '420v' or 'x420' (as a four-character code): every frame becomes that
    // video-range format, whatever its depth.
    std::uint32_t pixelFormat = 0;
};

// ffshim_media_open with more choices.
ffshim_media* ffshim_media_open_with(const char* path, const ffshim_media_options& options,
                                     ffshim_cancel_flag* flag, std::int32_t* outError) noexcept;

// The stream numbers the handle reads; -1 for no audio stream.
std::int32_t ffshim_media_video_stream(const ffshim_media* media) noexcept;
std::int32_t ffshim_media_audio_stream(const ffshim_media* media) noexcept;

// The width of the video as shown: the coded width stretched by the stream's
// sample aspect ratio and rounded (a 352x288 12:11 stream shows 384 wide);
// the coded width when the ratio is unknown.
std::int32_t ffshim_media_display_width(const ffshim_media* media) noexcept;

// Whether a stream's clock was found to start again since the last seek (see
// PacketReader): the times read since continue past where it had got to.
bool ffshim_media_clock_restarted(const ffshim_media* media) noexcept;

// Frees everything the handle owns; null is ignored.
void ffshim_media_close(ffshim_media* media) noexcept;

ffshim_stream_info ffshim_media_info(const ffshim_media* media) noexcept;

// FFmpeg's short name of the video codec ("h264", "hevc", ...); the text
// belongs to FFmpeg and lives for the whole process.
const char* ffshim_video_codec_name(const ffshim_media* media) noexcept;

// Moves to the last random-access point at or before seconds (for HEVC one
// index entry earlier still, so pictures that refer back across it decode),
// and resets the decoders: the next samples start there. Returns a code.
int ffshim_media_seek(ffshim_media* media, double seconds) noexcept;

// The next decoded video frame or run of audio samples, in decoding order
// across the two streams, owned by the caller. Null with *outError 0 is the
// end of the media (and stays so until a seek); null with a negative
// *outError is a failure after which the handle stays usable. Needs a handle
// opened with decode true.
std::shared_ptr<const corvane::platform::SampleBuffer>
ffshim_media_next_sample(ffshim_media* media, std::int32_t* outError) noexcept;

// The video frames whose span [time, time + duration) meets [lower, upper),
// read from the packets without decoding, sorted by time. Only a handle opened
// with decode false may list (otherwise -22). Returns null with count 0 when
// no frame qualifies (error 0) or on failure (error negative). Free the list
// with ffshim_free_frame_list.
ffshim_frame_entry* ffshim_list_video_frames(ffshim_media* media, std::int32_t* outCount,
                                             std::int32_t* outError, double lower,
                                             double upper) noexcept;

void ffshim_free_frame_list(ffshim_frame_entry* list) noexcept;

struct ffshim_media_closer {
    void operator()(ffshim_media* media) const { ffshim_media_close(media); }
};
struct ffshim_frame_list_freer {
    void operator()(ffshim_frame_entry* list) const { ffshim_free_frame_list(list); }
};
using ffshim_media_ptr = std::unique_ptr<ffshim_media, ffshim_media_closer>;
using ffshim_frame_list_ptr = std::unique_ptr<ffshim_frame_entry[], ffshim_frame_list_freer>;
