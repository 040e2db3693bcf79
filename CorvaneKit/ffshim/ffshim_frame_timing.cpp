/*
 * Converts a decoded frame's timestamp and duration to seconds, with times measured from the
 * media's start.
 */
#include "CorvaneKit/ffshim/ffshim_convert.h"

namespace corvane::ffshim {

std::optional<double> framePresentationSeconds(const ffshim_media& media, const AVFrame& frame,
                                               const AVStream& stream, bool video) {
    // Video prefers best_effort_timestamp and falls back to pts; other frames prefer pts and fall
    // back to best_effort_timestamp.
    const std::int64_t preferred = video ? frame.best_effort_timestamp : frame.pts;
    const std::int64_t fallback = video ? frame.pts : frame.best_effort_timestamp;
    const std::int64_t timestamp = preferred != AV_NOPTS_VALUE ? preferred : fallback;
    if (timestamp == AV_NOPTS_VALUE) {
        return std::nullopt;
    }
    return static_cast<double>(timestamp) * av_q2d(stream.time_base) - media.startTime;
}

double frameDurationSeconds(const ffshim_media& media, const AVFrame& frame,
                            const AVStream& stream) {
    // A positive packet duration wins. Otherwise the guessed frame rate is used, so 25/1 gives
    // 0.04 s, and with no rate the result is 1/30 s.
    const double duration = static_cast<double>(frame.pkt_duration) * av_q2d(stream.time_base);
    if (duration > 0) {
        return duration;
    }
    const AVRational rate = av_guess_frame_rate(media.format.get(), const_cast<AVStream*>(&stream),
                                                const_cast<AVFrame*>(&frame));
    if (rate.num != 0) {
        return static_cast<double>(rate.den) / rate.num;
    }
    return 1.0 / 30.0;
}

} // namespace corvane::ffshim
