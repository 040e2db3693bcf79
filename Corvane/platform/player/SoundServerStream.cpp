#include "Corvane/platform/player/SoundServerStream.h"

#include "Corvane/platform/player/SoundQueue.h"
#include "Corvane/platform/player/SoundServerConnection.h"

#include <pulse/channelmap.h>
#include <pulse/context.h>
#include <pulse/operation.h>
#include <pulse/stream.h>
#include <pulse/timeval.h>

namespace corvane::platform {
namespace {

// What the server buffers ahead of what is heard. The stream is fed from
// its connection's thread, so a busy GUI thread does not starve it; the
// queue behind it holds the rest of the sound decoded ahead.
constexpr std::uint32_t bufferMilliseconds = 150;

void finish(pa_operation* operation) {
    if (operation != nullptr) {
        pa_operation_unref(operation);
    }
}

} // namespace

void SoundServerStream::StreamUnref::operator()(pa_stream* stream) const {
    pa_stream_unref(stream);
}

SoundServerStream::SoundServerStream(const SoundServerConnection& connection, SoundQueue& queue,
                                     bool held, std::function<void()> failed)
    : connection_(connection), queue_(queue), failed_(std::move(failed)) {
    const SoundServerConnection::Lock lock(connection_);
    pa_sample_spec sampleFormat{};
    sampleFormat.format = PA_SAMPLE_FLOAT32NE;
    sampleFormat.rate = static_cast<std::uint32_t>(queue_.sampleRate());
    sampleFormat.channels = static_cast<std::uint8_t>(queue_.channels());
    pa_channel_map map{};
    if (!pa_sample_spec_valid(&sampleFormat) ||
        pa_channel_map_init_extend(&map, sampleFormat.channels, PA_CHANNEL_MAP_WAVEEX) == nullptr) {
        return;
    }
    stream_.reset(pa_stream_new(connection_.context(), "Playback", &sampleFormat, &map));
    if (!stream_) {
        return;
    }
    pa_stream_set_write_callback(stream_.get(), &SoundServerStream::writable, this);
    pa_stream_set_state_callback(stream_.get(), &SoundServerStream::stateChanged, this);
    pa_buffer_attr buffer{};
    buffer.maxlength = static_cast<std::uint32_t>(-1);
    buffer.tlength = static_cast<std::uint32_t>(
        pa_usec_to_bytes(bufferMilliseconds * PA_USEC_PER_MSEC, &sampleFormat));
    buffer.prebuf = static_cast<std::uint32_t>(-1);
    buffer.minreq = static_cast<std::uint32_t>(-1);
    buffer.fragsize = static_cast<std::uint32_t>(-1);
    auto flags = static_cast<pa_stream_flags_t>(
        PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_ADJUST_LATENCY);
    // Held until it is connected and holds sound: a stream let go empty
    // may wait for sound the server never asks for.
    held_ = held;
    flags = static_cast<pa_stream_flags_t>(flags | PA_STREAM_START_CORKED);
    startFrame_ = queue_.framesPulled();
    if (pa_stream_connect_playback(stream_.get(), nullptr, &buffer, flags, nullptr, nullptr) < 0) {
        pa_stream_set_write_callback(stream_.get(), nullptr, nullptr);
        pa_stream_set_state_callback(stream_.get(), nullptr, nullptr);
        stream_.reset();
    }
}

SoundServerStream::~SoundServerStream() {
    if (!stream_) {
        return;
    }
    const SoundServerConnection::Lock lock(connection_);
    pa_stream_set_write_callback(stream_.get(), nullptr, nullptr);
    pa_stream_set_state_callback(stream_.get(), nullptr, nullptr);
    pa_stream_disconnect(stream_.get());
    stream_.reset();
}

void SoundServerStream::setHeld(bool held) {
    if (!stream_) {
        return;
    }
    const SoundServerConnection::Lock lock(connection_);
    held_ = held;
    if (pa_stream_get_state(stream_.get()) != PA_STREAM_READY) {
        // Not connected yet: it is held or let go as asked when it is.
        return;
    }
    finish(pa_stream_cork(stream_.get(), held ? 1 : 0, nullptr, nullptr));
    if (!held) {
        // What the server asked for while the sound stood is given now.
        feed();
    }
}

std::optional<std::int64_t> SoundServerStream::heardFrames() const {
    if (!stream_) {
        return std::nullopt;
    }
    const SoundServerConnection::Lock lock(connection_);
    if (pa_stream_get_state(stream_.get()) != PA_STREAM_READY) {
        return std::nullopt;
    }
    // The time runs on between the server's reports even where the server
    // plays nothing (a suspended sink): while it says it plays nothing, what
    // is heard stays where it was.
    const pa_timing_info* timing = pa_stream_get_timing_info(stream_.get());
    pa_usec_t heard = 0;
    if (timing == nullptr || timing->playing == 0 ||
        pa_stream_get_time(stream_.get(), &heard) < 0) {
        return lastHeard_;
    }
    lastHeard_ = static_cast<std::int64_t>(heard * static_cast<pa_usec_t>(queue_.sampleRate()) /
                                           PA_USEC_PER_SEC);
    return lastHeard_;
}

std::optional<std::int64_t> SoundServerStream::playedBytes() const {
    if (!stream_) {
        return std::nullopt;
    }
    const SoundServerConnection::Lock lock(connection_);
    const pa_timing_info* timing = pa_stream_get_state(stream_.get()) == PA_STREAM_READY
                                       ? pa_stream_get_timing_info(stream_.get())
                                       : nullptr;
    if (timing == nullptr) {
        return std::nullopt;
    }
    return timing->read_index;
}

void SoundServerStream::feed() {
    // While the queue stands nothing is written: the server keeps what it
    // holds, and the sound goes on from there when the queue runs again.
    const std::size_t bytes = pa_stream_writable_size(stream_.get());
    if (bytes == static_cast<std::size_t>(-1) || bytes == 0) {
        return;
    }
    const std::size_t frameBytes = static_cast<std::size_t>(queue_.bytesPerFrame());
    // Pulled into a buffer of ours, kept between requests, and copied by
    // the write.
    scratch_.resize(bytes - bytes % frameBytes);
    const std::int64_t written =
        queue_.pullWhileRunning(scratch_.data(), static_cast<std::int64_t>(scratch_.size()));
    if (written <= 0) {
        return;
    }
    pa_stream_write(stream_.get(), scratch_.data(), static_cast<std::size_t>(written), nullptr, 0,
                    PA_SEEK_RELATIVE);
}

void SoundServerStream::writable(pa_stream*, std::size_t, void* self) {
    static_cast<SoundServerStream*>(self)->feed();
}

void SoundServerStream::stateChanged(pa_stream* stream, void* self) {
    const pa_stream_state_t state = pa_stream_get_state(stream);
    auto* const me = static_cast<SoundServerStream*>(self);
    if (state == PA_STREAM_READY) {
        // The server's first request follows at once.
        if (!me->held_) {
            finish(pa_stream_cork(stream, 0, nullptr, nullptr));
        }
        return;
    }
    if (!PA_STREAM_IS_GOOD(state) && me->failed_) {
        me->failed_();
    }
}

} // namespace corvane::platform
