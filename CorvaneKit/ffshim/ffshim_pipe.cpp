#include "CorvaneKit/ffshim/ffshim_pipe.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

namespace {

constexpr auto waitStep = std::chrono::milliseconds(100);

struct Chunk {
    std::vector<std::uint8_t> bytes;
    std::size_t consumed = 0;
};

} // namespace

struct ffshim_pipe {
    explicit ffshim_pipe(ffshim_cancel_flag* cancelFlag) : flag(cancelFlag) {}

    // The flag is read without the lock and set without a broadcast, which is
    // why every wait is a timed one.
    bool cancelled() const { return ffshim_cancel_flag_is_set(flag); }
    void wait(std::unique_lock<std::mutex>& held) { signal.wait_for(held, waitStep); }

    std::mutex lock;
    std::condition_variable signal;
    // --- under lock
    std::deque<Chunk> chunks;
    std::int64_t queued = 0;
    bool closed = false;
    bool readerFinished = false;
    int readerResult = 0;
    // --- fixed
    ffshim_cancel_flag* const flag;
};

ffshim_pipe* ffshim_pipe_create(ffshim_cancel_flag* flag) noexcept {
    try {
        return std::make_unique<ffshim_pipe>(flag).release();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

ffshim_cancel_flag* ffshim_pipe_cancel_flag(const ffshim_pipe* pipe) noexcept {
    return pipe == nullptr ? nullptr : pipe->flag;
}

namespace {

// The outcome of a write once the waiting is over, by precedence.
int writeOutcome(const ffshim_pipe& pipe) {
    if (pipe.cancelled()) {
        return FFSHIM_PIPE_CANCELLED;
    }
    if (pipe.readerFinished) {
        return pipe.readerResult < 0 ? pipe.readerResult : FFSHIM_EOF;
    }
    if (pipe.closed) {
        return FFSHIM_EOF;
    }
    return 0;
}

int enqueue(ffshim_pipe& pipe, const std::uint8_t* bytes, std::int64_t length) {
    if (length == 0) {
        return 0;
    }
    try {
        pipe.chunks.push_back(Chunk{std::vector<std::uint8_t>(bytes, bytes + length), 0});
    } catch (const std::bad_alloc&) {
        return FFSHIM_ENOMEM;
    }
    pipe.queued += length;
    return 0;
}

} // namespace

int ffshim_pipe_write(ffshim_pipe* pipe, const std::uint8_t* bytes, std::int64_t length) noexcept {
    if (pipe == nullptr || length < 0 || (bytes == nullptr && length > 0)) {
        return FFSHIM_EINVAL;
    }
    if (length > FFSHIM_PIPE_LIMIT) {
        return FFSHIM_ENOMEM;
    }
    std::unique_lock held(pipe->lock);
    while (!pipe->readerFinished && !pipe->closed && !pipe->cancelled() &&
           pipe->queued + length > FFSHIM_PIPE_LIMIT) {
        pipe->wait(held);
    }
    int result = writeOutcome(*pipe);
    if (result == 0) {
        result = enqueue(*pipe, bytes, length);
    }
    pipe->signal.notify_all();
    return result;
}

void ffshim_pipe_close(ffshim_pipe* pipe) noexcept {
    if (pipe == nullptr) {
        return;
    }
    const std::lock_guard held(pipe->lock);
    pipe->closed = true;
    pipe->signal.notify_all();
}

void ffshim_pipe_destroy(ffshim_pipe* pipe) noexcept {
    const std::unique_ptr<ffshim_pipe> owned(pipe);
}

namespace {

// Moves up to size queued bytes into buffer, across chunks, freeing each
// chunk as soon as it is used up.
std::size_t takeQueued(ffshim_pipe& pipe, std::uint8_t* buffer, std::size_t size) {
    std::size_t copied = 0;
    while (copied < size && !pipe.chunks.empty()) {
        Chunk& chunk = pipe.chunks.front();
        const std::size_t count = std::min(chunk.bytes.size() - chunk.consumed, size - copied);
        std::memcpy(buffer + copied, chunk.bytes.data() + chunk.consumed, count);
        chunk.consumed += count;
        copied += count;
        if (chunk.consumed == chunk.bytes.size()) {
            pipe.chunks.pop_front();
        }
    }
    pipe.queued -= static_cast<std::int64_t>(copied);
    return copied;
}

} // namespace

int ffshim_pipe_read(void* opaque, std::uint8_t* buffer, int size) noexcept {
    auto* pipe = static_cast<ffshim_pipe*>(opaque);
    if (pipe == nullptr || buffer == nullptr || size < 0) {
        return FFSHIM_EINVAL;
    }
    // A read waits for a whole buffer (or the end): FFmpeg's non-seekable
    // reader keeps only its latest refill, and the MPEG-4 demuxer's small
    // backward seeks inside the movie header fail when that refill is a few
    // bytes long, which then misreads the header.
    std::unique_lock held(pipe->lock);
    while (pipe->queued < size && !pipe->closed && !pipe->cancelled()) {
        pipe->wait(held);
    }
    int result = FFSHIM_EOF;
    if (pipe->cancelled()) {
        result = FFSHIM_EXIT;
    } else if (!pipe->chunks.empty()) {
        result = static_cast<int>(takeQueued(*pipe, buffer, static_cast<std::size_t>(size)));
    }
    pipe->signal.notify_all();
    return result;
}

// Records the remux's end so that a producer waiting for room, or writing
// later, fails with its result instead of blocking.
void ffshim_pipe_finish_reader(ffshim_pipe* pipe, int result) noexcept {
    const std::lock_guard held(pipe->lock);
    pipe->readerFinished = true;
    pipe->readerResult = result;
    pipe->signal.notify_all();
}
