#pragma once

// Reads a file's packets in file order, giving video packets that carry only
// a decoding time their presentation time. Matroska's compatibility mode and
// AVI store MPEG-4 Part 2 with B-frames in decoding order with decoding times
// only: FFmpeg gives each B-frame its time (it is shown as soon as it is
// decoded) but cannot time an I- or P-frame, which is shown after the
// B-frames that follow it. Such a frame is shown when the next frame of its
// stream that lacks a time is decoded, so its packet is held (with every
// packet read after it, keeping file order) until that frame turns up.
//
// A muxer writing to a pipe may also start its clock again partway through a
// file: a stream's decoding times then jump back (to 0, most often). Such a
// stream is read as continuing from where it had got to, so that every
// reader of the file sees one timeline, as a player plays it.

#include "CorvaneKit/ffshim/FFmpegPtr.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

namespace corvane::ffshim {

class PacketReader {
public:
    explicit PacketReader(AVFormatContext* format) : format_(format) {}

    // av_read_frame's contract: 0 with the next packet in `packet` (which
    // must be blank), or a negative code (AVERROR_EOF at the end) once every
    // held packet has been handed out.
    int read(AVPacket& packet);

    // The stream and timestamp (presentation, else decoding) of the first
    // packet still to be read that carries one, without consuming anything:
    // the packets read to find it are held and handed out by read(). False
    // when none turns up at the end, within the holding limit or on an error.
    bool firstTimestamp(int* stream, std::int64_t* timestamp);

    // Reads ahead, holding what it reads for read() to hand out, showing
    // `seen` each packet read so in file order until it returns true. False
    // when the end, an error or the holding limit comes first. A packet
    // still waiting for its presentation time is shown without it.
    bool lookAhead(const std::function<bool(const AVPacket&)>& seen);

    // Forgets what was read before a seek.
    void clear();

    // Whether a stream's clock was found to start again (see above) since
    // the last clear().
    bool clockRestarted() const { return restarted_; }

private:
    struct Held {
        PacketPtr packet;
        bool waiting = false; // its presentation time is not known yet
    };
    // The last decoding time read per stream and the duration after it.
    struct StreamEnd {
        std::int64_t dts = AV_NOPTS_VALUE;
        std::int64_t duration = 0;
    };

    // Where a stream has got to, and what its packets' times are moved by
    // since its clock started again.
    struct Continuation {
        std::int64_t dts = AV_NOPTS_VALUE;
        std::int64_t duration = 0;
        std::int64_t offset = 0;
    };

    // Reads the demuxer's next packet: 1 with it in `packet`, ready to be
    // handed out; 0 when it was held instead (it waits for its time, or held
    // packets go first); a negative code at the end or on an error.
    int fetch(AVPacket& packet);
    bool lacksPresentationTime(const AVPacket& packet) const;
    void continueClock(AVPacket& packet);
    void note(const AVPacket& packet);
    // Gives the stream's waiting packet a time: `pts`, or without one (at the
    // end, or when too much is held) the end of the stream's last packet.
    void settle(int stream, std::int64_t pts);
    void settleFront();
    int hold(AVPacket& packet, bool waiting);

    // More than this many held packets settles the oldest waiting one with
    // what is known, so a file that never times its frames cannot hold the
    // whole file in memory.
    static constexpr std::size_t heldLimit = 512;
    // A decoding time further back than this from the stream's last is its
    // clock starting again: decoding times never go back, and no rounding of
    // a muxer's comes near it.
    static constexpr double restartSeconds = 1.0;

    AVFormatContext* format_;
    std::deque<Held> held_;
    std::vector<StreamEnd> ends_;
    std::vector<Continuation> clocks_;
    bool restarted_ = false;
    bool ended_ = false;
    int endCode_ = 0;
};

} // namespace corvane::ffshim
