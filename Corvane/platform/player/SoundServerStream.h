#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

struct pa_stream;

namespace corvane::platform {

class SoundQueue;
class SoundServerConnection;

// One playback stream on a sound server connection, fed from a SoundQueue
// on the connection's thread as the server asks for sound: while the queue
// runs, the server holds a short buffer ahead of what is heard. Holding the
// stream (corking it) silences it at once and keeps what it buffered, to be
// heard first when it plays again; dropping that sound takes a new stream.
// Made, asked and destroyed on the GUI thread; the connection and the queue
// outlive it.
class SoundServerStream {
public:
    // `failed` runs on the connection's thread when the stream cannot go on
    // (the server went away, or refused the stream).
    SoundServerStream(const SoundServerConnection& connection, SoundQueue& queue, bool held,
                      std::function<void()> failed);
    ~SoundServerStream();
    SoundServerStream(const SoundServerStream&) = delete;
    SoundServerStream& operator=(const SoundServerStream&) = delete;

    // False when the server refused it at once.
    bool isValid() const { return stream_ != nullptr; }
    void setHeld(bool held);
    // Frames of the stream heard so far (the server's own count, past its
    // latency); none before the server has played any.
    std::optional<std::int64_t> heardFrames() const;
    // How far the server has read the stream, as it last reported (every
    // second or so): what it really played, where heardFrames() may run on.
    std::optional<std::int64_t> playedBytes() const;
    // The queue's frame the stream starts with.
    std::int64_t startFrame() const { return startFrame_; }

private:
    struct StreamUnref {
        void operator()(pa_stream* stream) const;
    };

    void feed();
    static void writable(pa_stream* stream, std::size_t bytes, void* self);
    static void stateChanged(pa_stream* stream, void* self);

    const SoundServerConnection& connection_;
    SoundQueue& queue_;
    std::function<void()> failed_;
    std::int64_t startFrame_ = 0;
    // --- under the connection's lock
    bool held_ = false;
    mutable std::optional<std::int64_t> lastHeard_;
    std::vector<char> scratch_;
    std::unique_ptr<pa_stream, StreamUnref> stream_;
};

} // namespace corvane::platform
