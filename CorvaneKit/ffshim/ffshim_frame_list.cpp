// Frame lists: the video frames of a time range, read from the packets alone
// (nothing is decoded), in presentation order, each lasting until the next.

#include "CorvaneKit/ffshim/ffshim_frame_list.h"

#include "CorvaneKit/ffshim/ffshim_keyframe.h"
#include "CorvaneKit/ffshim/ffshim_media.h"
#include "CorvaneKit/ffshim/ffshim_media_handle.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

namespace {

// Reading stops one second past the range: packets come in decoding order,
// and a frame shown inside the range may be stored a little after it.
constexpr double readAhead = 1.0;
// Frames closer than this are one frame listed twice.
constexpr double sameTime = 0.000001;
// Reserved up front so that short ranges avoid repeated growth of the vector.
constexpr std::size_t initialCapacity = 256;

// Every stream except the video one is set to AVDISCARD_ALL so the demuxer skips its packets; the
// settings stay on the handle afterwards.
void listOnlyVideo(ffshim_media& media) {
    for (unsigned index = 0; index < media.format->nb_streams; ++index) {
        media.format->streams[index]->discard =
            static_cast<int>(index) == media.videoStream ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    }
}

// A NaN lower bound means listing from the start of the media.
int seekToList(ffshim_media& media, double lower) {
    return corvane::ffshim::seekBeforePresentation(media, std::isnan(lower) ? 0.0 : lower);
}

// The video packets from the seek position until one second past upper, in
// file order, durations from the packets (0 when unknown).
int readEntries(ffshim_media& media, double upper, std::vector<ffshim_frame_entry>& entries) {
    // One packet is reused for the whole read and unreferenced after each use.
    corvane::ffshim::PacketPtr packet(av_packet_alloc());
    if (!packet) {
        return AVERROR(ENOMEM);
    }
    const AVStream& stream = *media.stream(media.videoStream);
    const double timeBase = av_q2d(stream.time_base);
    for (;;) {
        if (ffshim_cancel_flag_is_set(media.cancelFlag)) {
            return AVERROR_EXIT;
        }
        const int read = media.packets.read(*packet);
        if (read == AVERROR_EOF) {
            return 0;
        }
        if (read < 0) {
            return read;
        }
        // Packets of other streams, packets cut by an edit list and packets with no timestamp are
        // skipped.
        if (!corvane::ffshim::isShownVideoPacket(media, *packet)) {
            av_packet_unref(packet.get());
            continue;
        }
        const double time = corvane::ffshim::presentationSeconds(media, *packet);
        if (!std::isfinite(time)) {
            av_packet_unref(packet.get());
            continue;
        }
        ffshim_frame_entry entry;
        entry.time_seconds = time;
        entry.duration_seconds =
            packet->duration >= 1 ? static_cast<double>(packet->duration) * timeBase : 0.0;
        entry.is_key =
            static_cast<std::uint8_t>(ffshim_packet_is_keyframe(packet.get(), stream.codecpar));
        av_packet_unref(packet.get());
        entries.push_back(entry);
        // The packet that first reaches upper plus one second is still listed, then reading stops.
        // For example, with upper 10, reading stops after the first packet at 11 s or later.
        if (time >= upper + readAhead) {
            return 0;
        }
    }
}

// For a guessed rate of 30000/1001, this gives 1001/30000, about 0.0334 s; with no usable rate,
// 1/30 s.
double defaultFrameDuration(const ffshim_media& media) {
    AVStream* stream = media.stream(media.videoStream);
    const AVRational rate = av_guess_frame_rate(media.format.get(), stream, nullptr);
    if (rate.num >= 1 && rate.den != 0) {
        return static_cast<double>(rate.den) / rate.num;
    }
    return 1.0 / 30.0;
}

// malloc is used because the caller releases the list with ffshim_free_frame_list, which calls
// std::free. It is only reached with a non-empty vector.
ffshim_frame_entry* copyOut(const std::vector<ffshim_frame_entry>& entries) {
    void* block = std::malloc(entries.size() * sizeof(ffshim_frame_entry));
    if (block == nullptr) {
        return nullptr;
    }
    std::memcpy(block, entries.data(), entries.size() * sizeof(ffshim_frame_entry));
    return static_cast<ffshim_frame_entry*>(block);
}

int listFrames(ffshim_media& media, double lower, double upper,
               std::vector<ffshim_frame_entry>& entries) {
    // Listing needs a handle opened without decoders; otherwise it fails with EINVAL before any
    // stream setting is touched.
    if (media.hasDecoders()) {
        return AVERROR(EINVAL);
    }
    if (ffshim_cancel_flag_is_set(media.cancelFlag)) {
        return AVERROR_EXIT;
    }
    listOnlyVideo(media);
    const int sought = seekToList(media, lower);
    if (sought < 0) {
        return sought;
    }
    entries.reserve(initialCapacity);
    const int read = readEntries(media, upper, entries);
    if (read < 0) {
        return read;
    }
    // The entries are sorted, merged and clipped only after reading, because packets arrive in
    // decoding order.
    corvane::ffshim::arrangeFrameEntries(entries, lower, upper, defaultFrameDuration(media));
    return 0;
}

} // namespace

void corvane::ffshim::arrangeFrameEntries(std::vector<ffshim_frame_entry>& entries, double lower,
                                          double upper, double defaultDuration) {
    std::stable_sort(entries.begin(), entries.end(),
                     [](const ffshim_frame_entry& lhs, const ffshim_frame_entry& rhs) {
                         return lhs.time_seconds < rhs.time_seconds;
                     });
    const auto repeats =
        std::unique(entries.begin(), entries.end(),
                    [](const ffshim_frame_entry& kept, const ffshim_frame_entry& next) {
                        return next.time_seconds - kept.time_seconds < sameTime;
                    });
    entries.erase(repeats, entries.end());
    std::size_t kept = 0;
    for (std::size_t index = 0; index < entries.size(); ++index) {
        ffshim_frame_entry entry = entries[index];
        if (index + 1 < entries.size()) {
            entry.duration_seconds = entries[index + 1].time_seconds - entry.time_seconds;
        } else if (!(entry.duration_seconds > 0)) {
            entry.duration_seconds = defaultDuration;
        }
        // The frame is kept when its span overlaps the range. For example, with range [2, 4), a
        // frame at 1.9 lasting 0.2 is kept, and a frame at 4.0 is not.
        if (entry.time_seconds < upper && entry.time_seconds + entry.duration_seconds > lower) {
            entries[kept++] = entry;
        }
    }
    entries.resize(kept);
}

ffshim_frame_entry* ffshim_list_video_frames(ffshim_media* media, std::int32_t* outCount,
                                             std::int32_t* outError, double lower,
                                             double upper) noexcept {
    // Both out-parameters are optional; writes go to locals when either is null, and both start at
    // 0.
    std::int32_t ignoredCount = 0;
    std::int32_t ignoredError = 0;
    std::int32_t& count = outCount != nullptr ? *outCount : ignoredCount;
    std::int32_t& error = outError != nullptr ? *outError : ignoredError;
    count = 0;
    error = 0;
    if (media == nullptr) {
        error = AVERROR(EINVAL);
        return nullptr;
    }
    try {
        std::vector<ffshim_frame_entry> entries;
        const int result = listFrames(*media, lower, upper, entries);
        if (result < 0) {
            error = result;
            return nullptr;
        }
        // An empty range returns null with error 0, which tells it apart from a failure.
        if (entries.empty()) {
            return nullptr;
        }
        // The count must fit the int32 out-parameter; a larger list is reported as ENOMEM.
        if (entries.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
            error = AVERROR(ENOMEM);
            return nullptr;
        }
        ffshim_frame_entry* list = copyOut(entries);
        if (list == nullptr) {
            error = AVERROR(ENOMEM);
            return nullptr;
        }
        count = static_cast<std::int32_t>(entries.size());
        return list;
    } catch (const std::bad_alloc&) {
        error = AVERROR(ENOMEM);
        return nullptr;
    }
}

void ffshim_free_frame_list(ffshim_frame_entry* list) noexcept {
    std::free(list);
}

bool corvane::ffshim::isShownVideoPacket(const ffshim_media& media, const AVPacket& packet) {
    // Packets an MP4 edit list cuts away are read but never shown.
    return packet.stream_index == media.videoStream && (packet.flags & AV_PKT_FLAG_DISCARD) == 0 &&
           (packet.pts != AV_NOPTS_VALUE || packet.dts != AV_NOPTS_VALUE);
}

double corvane::ffshim::presentationSeconds(const ffshim_media& media, const AVPacket& packet) {
    // pts is preferred and dts used when pts is missing; startTime is subtracted so times count
    // from the media's start.
    const std::int64_t timestamp = packet.pts != AV_NOPTS_VALUE ? packet.pts : packet.dts;
    if (timestamp == AV_NOPTS_VALUE) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    const AVRational timeBase = media.stream(packet.stream_index)->time_base;
    return static_cast<double>(timestamp) * av_q2d(timeBase) - media.startTime;
}

namespace {

int seekToFileStart(ffshim_media& media) {
    const AVStream& stream = *media.stream(media.videoStream);
    const std::int64_t start = stream.start_time == AV_NOPTS_VALUE ? 0 : stream.start_time;
    media.packets.clear();
    // The open bounds let the demuxer land anywhere around the stream's start time.
    const int result = avformat_seek_file(media.format.get(), media.videoStream,
                                          std::numeric_limits<std::int64_t>::min(), start,
                                          std::numeric_limits<std::int64_t>::max(), 0);
    // Cancellation is passed on as it is; any other failure falls back to reopening the media at
    // its start.
    if (result >= 0 || result == AVERROR_EXIT) {
        return result;
    }
    return corvane::ffshim::reopenAtStart(media);
}

} // namespace

int corvane::ffshim::seekBeforePresentation(ffshim_media& media, double seconds) {
    const AVStream& stream = *media.stream(media.videoStream);
    // Negative seconds are clamped to 0, and startTime is added back to reach stream time.
    const std::int64_t target =
        toStreamUnits(std::max(seconds, 0.0) + media.startTime, stream.time_base);
    // Buffered packets from before the seek are dropped so they are not read as if they followed
    // it.
    media.packets.clear();
    // The backward flag asks for the last random-access point at or before the target.
    if (av_seek_frame(media.format.get(), media.videoStream, target, AVSEEK_FLAG_BACKWARD) >= 0) {
        return 0;
    }
    return seekToFileStart(media);
}
