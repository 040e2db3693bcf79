#include "CorvaneKit/ffshim/ffshim_packet_reader.h"

#include <algorithm>

namespace corvane::ffshim {

int PacketReader::read(AVPacket& packet) {
    for (;;) {
        if (!held_.empty() && !held_.front().waiting) {
            av_packet_move_ref(&packet, held_.front().packet.get());
            held_.pop_front();
            return 0;
        }
        if (!held_.empty() && (ended_ || held_.size() >= heldLimit)) {
            settleFront();
            continue;
        }
        if (ended_) {
            return endCode_;
        }
        const int fetched = fetch(packet);
        if (fetched != 0) {
            return fetched > 0 ? 0 : fetched;
        }
    }
}

bool PacketReader::firstTimestamp(int* stream, std::int64_t* timestamp) {
    for (;;) {
        for (const Held& held : held_) {
            const AVPacket& packet = *held.packet;
            const std::int64_t time = packet.pts != AV_NOPTS_VALUE ? packet.pts : packet.dts;
            if (time != AV_NOPTS_VALUE) {
                *stream = packet.stream_index;
                *timestamp = time;
                return true;
            }
        }
        if (ended_ || held_.size() >= heldLimit) {
            return false;
        }
        PacketPtr packet(av_packet_alloc());
        if (!packet) {
            return false;
        }
        const int fetched = fetch(*packet);
        if (fetched < 0 || (fetched > 0 && hold(*packet, false) < 0)) {
            return false;
        }
    }
}

bool PacketReader::lookAhead(const std::function<bool(const AVPacket&)>& seen) {
    for (const Held& held : held_) {
        if (seen(*held.packet)) {
            return true;
        }
    }
    while (!ended_ && held_.size() < heldLimit) {
        PacketPtr packet(av_packet_alloc());
        if (!packet) {
            return false;
        }
        const std::size_t before = held_.size();
        const int fetched = fetch(*packet);
        if (fetched < 0 || (fetched > 0 && hold(*packet, false) < 0)) {
            return false;
        }
        if (held_.size() > before && seen(*held_.back().packet)) {
            return true;
        }
    }
    return false;
}

int PacketReader::fetch(AVPacket& packet) {
    const int result = av_read_frame(format_, &packet);
    if (result < 0) {
        ended_ = true;
        endCode_ = result;
        // What is held is handed out first; the code comes after it.
        return held_.empty() ? result : 0;
    }
    continueClock(packet);
    const bool waiting = lacksPresentationTime(packet);
    if (waiting) {
        settle(packet.stream_index, packet.dts);
    }
    note(packet);
    if (held_.empty() && !waiting) {
        return 1;
    }
    const int holding = hold(packet, waiting);
    return holding < 0 ? holding : 0;
}

void PacketReader::clear() {
    held_.clear();
    ends_.clear();
    clocks_.clear();
    restarted_ = false;
    ended_ = false;
    endCode_ = 0;
}

bool PacketReader::lacksPresentationTime(const AVPacket& packet) const {
    const AVStream& stream = *format_->streams[packet.stream_index];
    return stream.codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
           (stream.disposition & AV_DISPOSITION_ATTACHED_PIC) == 0 &&
           packet.pts == AV_NOPTS_VALUE && packet.dts != AV_NOPTS_VALUE;
}

void PacketReader::continueClock(AVPacket& packet) {
    const auto index = static_cast<std::size_t>(packet.stream_index);
    if (clocks_.size() <= index) {
        clocks_.resize(index + 1);
    }
    Continuation& clock = clocks_[index];
    if (packet.dts != AV_NOPTS_VALUE && clock.dts != AV_NOPTS_VALUE) {
        const AVRational timeBase = format_->streams[packet.stream_index]->time_base;
        const std::int64_t dts = packet.dts + clock.offset;
        if (static_cast<double>(clock.dts - dts) * av_q2d(timeBase) > restartSeconds) {
            clock.offset += clock.dts + std::max<std::int64_t>(clock.duration, 1) - dts;
            restarted_ = true;
        }
    }
    if (packet.pts != AV_NOPTS_VALUE) {
        packet.pts += clock.offset;
    }
    if (packet.dts == AV_NOPTS_VALUE) {
        return;
    }
    packet.dts += clock.offset;
    if (clock.dts == AV_NOPTS_VALUE || packet.dts >= clock.dts) {
        clock.dts = packet.dts;
        clock.duration = packet.duration;
    }
}

void PacketReader::note(const AVPacket& packet) {
    const auto index = static_cast<std::size_t>(packet.stream_index);
    if (ends_.size() <= index) {
        ends_.resize(index + 1);
    }
    if (packet.dts == AV_NOPTS_VALUE) {
        return;
    }
    StreamEnd& end = ends_[index];
    if (end.dts == AV_NOPTS_VALUE || packet.dts >= end.dts) {
        end.dts = packet.dts;
        end.duration = packet.duration;
    }
}

void PacketReader::settle(int stream, std::int64_t pts) {
    for (Held& held : held_) {
        if (held.waiting && held.packet->stream_index == stream) {
            held.packet->pts = std::max(pts, held.packet->dts);
            held.waiting = false;
            return;
        }
    }
}

void PacketReader::settleFront() {
    const auto waiting =
        std::find_if(held_.begin(), held_.end(), [](const Held& held) { return held.waiting; });
    if (waiting == held_.end()) {
        return;
    }
    const int stream = waiting->packet->stream_index;
    const StreamEnd& end = ends_[static_cast<std::size_t>(stream)];
    std::int64_t duration = end.duration;
    if (duration <= 0) {
        AVStream* avStream = format_->streams[stream];
        const AVRational rate = av_guess_frame_rate(format_, avStream, nullptr);
        duration = rate.num > 0 ? av_rescale_q(1, av_inv_q(rate), avStream->time_base) : 0;
    }
    settle(stream, end.dts + std::max<std::int64_t>(duration, 1));
}

int PacketReader::hold(AVPacket& packet, bool waiting) {
    PacketPtr copy(av_packet_alloc());
    if (!copy) {
        av_packet_unref(&packet);
        return AVERROR(ENOMEM);
    }
    av_packet_move_ref(copy.get(), &packet);
    held_.push_back({std::move(copy), waiting});
    return 0;
}

} // namespace corvane::ffshim
