#pragma once

#include "CorvaneKit/platform/media/MediaTime.h"
#include "CorvaneKit/platform/media/SampleBuffer.h"

#include <memory>
#include <optional>
#include <vector>

namespace corvane::platform {

// The pictures a range [start, end) of a track shows, as a player shows
// them, from the decoded pictures handed in in presentation order (those
// decoded on the way to the start too): the latest picture at or before the
// start is shown from the start, however long before it began (a still
// stretch may hold it for seconds); each picture lasts until the next one
// comes; the last lasts until the range's end when a picture at or after the
// end follows it, else its own frame (the track's data ends there). Times
// stay on the source's clock. One pump's, on one thread.
class RangePictures {
public:
    // What becomes of a picture begun before the start and cut by it, one the
    // next picture follows on time (within half a frame of its own end):
    // shown from the start (holding), or left out, so that the range begins
    // with the first whole picture (whole), less than a frame after the start.
    // A picture a still stretch holds over the start is shown either way.
    enum class CutPicture { holding, whole };

    RangePictures(MediaTime start, MediaTime end, CutPicture cut = CutPicture::holding)
        : start_(start), end_(end), cut_(cut) {}

    // Whether the picture comes at or after the range's end: the pictures
    // before it are all in, and finish(true) gives the last.
    bool endsRange(const SampleBuffer& picture) const {
        return !(picture.presentationTime() < end_);
    }

    // Takes the next picture (one before the end); gives back the one before
    // it as it is shown in the range, now that its end is known; nothing
    // while none is, or when it is not shown (a later one also starts by the
    // range's start).
    std::vector<SampleBuffer> next(std::shared_ptr<const SampleBuffer> picture);

    // The picture still held, shown to the range's end when the track goes
    // on past it, else to the end of its own frame (to the range's end when
    // it has none); nothing without one, or when it ends before the range
    // starts. Held to the end longer than its own frame, it comes twice: the
    // second time one frame before the end, lasting that frame, so that the
    // last picture of the written file ends at the range's end for every
    // reader, whatever durations its container keeps (MPEG-4 gives each
    // picture the gap to the next one in decoding order, which says nothing
    // of a picture a decoder shows last but decodes before others).
    std::vector<SampleBuffer> finish(bool goesOn);

private:
    // The picture as shown from its start (the range's, at the earliest)
    // until `until`; none when that is not after it.
    std::optional<SampleBuffer> shown(const SampleBuffer& picture, MediaTime until) const;

    // Whether the picture is one a whole range leaves out, given when the
    // next one arrives.
    bool leftOut(const SampleBuffer& picture, MediaTime arrives) const;

    MediaTime start_;
    MediaTime end_;
    CutPicture cut_;
    std::shared_ptr<const SampleBuffer> held_;
};

} // namespace corvane::platform
