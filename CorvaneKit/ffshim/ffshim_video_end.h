#pragma once

// Where a copy's moving pictures end. Internal to the bridge.

#include "CorvaneKit/ffshim/FFmpegPtr.h"
#include "CorvaneKit/ffshim/ffshim_output.h"

#include <vector>

namespace corvane::ffshim {

// How a copy ends each moving video stream. A picture presented at or after
// the end (a trim's end, or where the source's edit list stops showing) is
// never shown, but B-frames shown before the end may refer to it.
//
// Matroska cannot hide a decoded picture, so there the first such picture in
// decoding order ends the stream, and the B-frames after it go with it: the
// copy never shows what the source does not, at the cost of a few pictures
// (a cut that would lose more is refused before anything is written, see
// FFSHIM_END_NOT_STORABLE).
//
// QuickTime and MPEG-4 can: such pictures are held back, and written only
// when a picture shown before the end follows them in decoding order. They
// are then written lasting nothing and starting where the shown pictures
// end, so the edit list the muxer derives from the latest presentation end
// stops right before them: players decode them and do not show them. Those
// after the last shown picture serve nothing and are dropped.
class VideoEnd {
public:
    enum class Verdict { show, hold, end };

    VideoEnd(unsigned streams, bool canHide, double end)
        : canHide_(canHide), end_(end), states_(streams) {}

    // A decoder reorders pictures over at most 16 of them: after more held
    // back in a row than that, no picture shown before the end can follow.
    static constexpr int holdLimit = 32;

    // For each of a stream's packets from its cut on, in file order;
    // `presented` is its presentation time in absolute seconds.
    Verdict judge(const AVStream& stream, const AVPacket& packet, double presented) {
        State& state = states_[static_cast<unsigned>(packet.stream_index)];
        if (state.ended) {
            return Verdict::end;
        }
        if (!(presented >= end_) && !isHiddenTail(stream, packet)) {
            state.held = 0;
            return Verdict::show;
        }
        if (!canHide_ || ++state.held > holdLimit) {
            state.ended = true;
            return Verdict::end;
        }
        return Verdict::hold;
    }

    // The stream starts again from a later key frame.
    void restart(int index) { states_[static_cast<unsigned>(index)] = State{}; }

private:
    struct State {
        bool ended = false;
        int held = 0;
    };
    bool canHide_;
    double end_;
    std::vector<State> states_;
};

} // namespace corvane::ffshim
