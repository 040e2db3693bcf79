/*
 * Trims a stream of pictures to the range from start_ to end_, retiming each to the part shown
 * inside it. A picture is held until the next one arrives, because its shown time ends where the
 * next begins. next then emits the held picture and finish emits the last one. Retimed copies
 * start no earlier than start_, end no later than end_, and carry no decode timestamp.
 */
#include "CorvaneKit/platform/media/RangePictures.h"

#include <algorithm>
#include <utility>

namespace corvane::platform {
namespace {

std::vector<SampleBuffer> asList(std::optional<SampleBuffer> picture) {
    std::vector<SampleBuffer> list;
    if (picture) {
        list.push_back(std::move(*picture));
    }
    return list;
}

} // namespace

std::vector<SampleBuffer> RangePictures::next(std::shared_ptr<const SampleBuffer> picture) {
    const std::shared_ptr<const SampleBuffer> previous = std::exchange(held_, std::move(picture));
    // The new picture is dereferenced at once, so it must not be null.
    const MediaTime arrives = held_->presentationTime();
    // A picture at the start itself, or before it, hides the one before it.
    if (!previous || !(arrives > start_) || leftOut(*previous, arrives)) {
        return {};
    }
    return asList(shown(*previous, std::min(arrives, end_)));
}

bool RangePictures::leftOut(const SampleBuffer& picture, MediaTime arrives) const {
    const MediaTime begins = picture.presentationTime();
    const MediaTime frame = picture.duration();
    // Applies only in whole mode to a picture that begins before start_. It is dropped when its
    // successor arrives within 1.5 frames of its start. E.g. at timescale 600 with a frame of 20:
    // half is 10, so a successor at 30 drops a picture at 0, while one at 31 keeps it from start_.
    if (cut_ != CutPicture::whole || !(begins < start_) || !frame.isNumeric()) {
        return false;
    }
    const MediaTime halfFrame = MediaTime::fromSeconds(frame.seconds() / 2, frame.timescale);
    return arrives <= begins + frame + halfFrame;
}

std::vector<SampleBuffer> RangePictures::finish(bool goesOn) {
    const std::shared_ptr<const SampleBuffer> last = std::exchange(held_, nullptr);
    if (!last) {
        return {};
    }
    const MediaTime frame = last->duration();
    const MediaTime ownEnd = last->presentationTime() + frame;
    if (!goesOn && ownEnd.isNumeric()) {
        return asList(shown(*last, std::min(ownEnd, end_)));
    }
    // When more follows, the range ends with one frame-long copy. E.g. end 10 s and a frame of
    // 1/30 s with the last picture at 9 s: it is shown until 299/30, then repeated from 299/30 for
    // 1/30.
    const MediaTime lastFrame = end_ - frame;
    if (!frame.isNumeric() || !(lastFrame > std::max(last->presentationTime(), start_))) {
        return asList(shown(*last, end_));
    }
    std::vector<SampleBuffer> pictures = asList(shown(*last, lastFrame));
    SampleTimingInfo again = last->timing;
    again.presentationTimeStamp = lastFrame;
    again.duration = frame;
    again.decodeTimeStamp = MediaTime::invalid();
    pictures.push_back(last->withTiming(again));
    return pictures;
}

std::optional<SampleBuffer> RangePictures::shown(const SampleBuffer& picture,
                                                 MediaTime until) const {
    const MediaTime from = std::max(picture.presentationTime(), start_);
    // An empty or non-numeric span gives nothing, e.g. a picture that begins at or after end_.
    if (!from.isNumeric() || !until.isNumeric() || !(until > from)) {
        return std::nullopt;
    }
    SampleTimingInfo timing = picture.timing;
    timing.presentationTimeStamp = from;
    timing.duration = until - from;
    timing.decodeTimeStamp = MediaTime::invalid();
    return picture.withTiming(timing);
}

} // namespace corvane::platform
