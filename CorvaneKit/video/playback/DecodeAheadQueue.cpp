#include "CorvaneKit/video/playback/DecodeAheadQueue.h"

#include "CorvaneKit/platform/foundation/Cancellation.h"
#include "CorvaneKit/video/playback/PreviewFrameCache.h"
#include "CorvaneKit/video/playback/WorkerCall.h"

#include <QFuture>
#include <QPromise>
#include <deque>
#include <exception>
#include <mutex>
#include <qcoro/qcorofuture.h>
#include <utility>

namespace corvane {
namespace {

using platform::CancellationError;
using SamplePtr = std::shared_ptr<const platform::SampleBuffer>;

} // namespace

struct DecodeAheadQueue::State {
    State(std::shared_ptr<VideoSampleReading> reading, Limits bounds)
        : reader(std::move(reading)), limits(bounds) {}

    const std::shared_ptr<VideoSampleReading> reader;
    const Limits limits;

    std::mutex lock;
    // --- under lock
    std::deque<SamplePtr> samples;
    std::int64_t videoFrames = 0;
    std::int64_t pixelBytes = 0;
    // Nothing follows the queued samples: the media ended there.
    bool ended = false;
    // The reader failed after the queued samples.
    std::exception_ptr failure;
    bool closed = false;
    // Changes on every seek and on close: a decode job started before drops
    // what it read and ends.
    std::uint64_t epoch = 0;
    bool decoding = false;
    // The latest decode job; a seek waits for its end.
    QFuture<Outcome<std::monostate>> job;
    // Fulfilled when a sample, the end or a failure arrives, or on close.
    std::shared_ptr<QPromise<void>> waiter;

    bool full() const {
        return samples.size() >= limits.samples || videoFrames >= limits.videoFrames ||
               pixelBytes >= limits.pixelBytes;
    }

    void push(SamplePtr sample) {
        if (sample->imageBuffer) {
            ++videoFrames;
            pixelBytes += pixelBufferByteCount(*sample->imageBuffer);
        }
        samples.push_back(std::move(sample));
    }

    SamplePtr pop() {
        SamplePtr sample = std::move(samples.front());
        samples.pop_front();
        if (sample->imageBuffer) {
            --videoFrames;
            pixelBytes -= pixelBufferByteCount(*sample->imageBuffer);
        }
        return sample;
    }

    void clear() {
        samples.clear();
        videoFrames = 0;
        pixelBytes = 0;
        ended = false;
        failure = nullptr;
    }

    std::shared_ptr<QPromise<void>> takeWaiter() { return std::exchange(waiter, nullptr); }
};

namespace {

using State = DecodeAheadQueue::State;

void wake(const std::shared_ptr<QPromise<void>>& waiter) {
    if (waiter) {
        waiter->finish();
    }
}

// The body of a decode job: reads until the queue is full, the media ends or
// fails, or a seek or close makes what it reads stale.
void decodeAhead(const std::shared_ptr<State>& state, std::uint64_t epoch,
                 const std::stop_token& token) {
    for (;;) {
        {
            const std::lock_guard lock(state->lock);
            if (state->closed || state->epoch != epoch || state->full()) {
                state->decoding = false;
                return;
            }
        }
        SamplePtr sample;
        std::exception_ptr failure;
        try {
            sample = state->reader->nextSample(token);
        } catch (...) {
            failure = std::current_exception();
        }
        std::shared_ptr<QPromise<void>> waiter;
        bool finished = false;
        {
            const std::lock_guard lock(state->lock);
            if (state->closed || state->epoch != epoch) {
                state->decoding = false;
                return;
            }
            if (failure) {
                state->failure = failure;
            } else if (!sample) {
                state->ended = true;
            } else {
                state->push(std::move(sample));
            }
            finished = failure || state->ended;
            if (finished) {
                state->decoding = false;
            }
            waiter = state->takeWaiter();
        }
        wake(waiter);
        if (finished) {
            return;
        }
    }
}

// Under the state's lock.
void startDecodingIfIdle(const std::shared_ptr<State>& state, const std::stop_token& token) {
    if (state->decoding || state->closed || state->ended || state->failure || state->full()) {
        return;
    }
    state->decoding = true;
    state->job =
        runOnWorker([state, epoch = state->epoch, token] { decodeAhead(state, epoch, token); });
}

QCoro::Task<SamplePtr> takeNext(std::shared_ptr<State> state, std::stop_token token) {
    for (;;) {
        std::shared_ptr<QPromise<void>> waiter;
        {
            const std::lock_guard lock(state->lock);
            if (state->closed || token.stop_requested()) {
                throw CancellationError();
            }
            if (!state->samples.empty()) {
                SamplePtr sample = state->pop();
                startDecodingIfIdle(state, token);
                co_return sample;
            }
            if (state->failure) {
                std::rethrow_exception(state->failure);
            }
            if (state->ended) {
                co_return SamplePtr{};
            }
            waiter = std::make_shared<QPromise<void>>();
            waiter->start();
            state->waiter = waiter;
            startDecodingIfIdle(state, token);
        }
        // A stop with no decode in progress still wakes the wait.
        const std::stop_callback stopped(token, [waiter] { waiter->finish(); });
        QFuture<void> woken = waiter->future();
        co_await woken;
    }
}

QCoro::Task<> seekTo(std::shared_ptr<State> state, double seconds, std::stop_token token) {
    QFuture<Outcome<std::monostate>> job;
    {
        const std::lock_guard lock(state->lock);
        if (state->closed) {
            throw CancellationError();
        }
        ++state->epoch;
        state->clear();
        job = state->job;
    }
    // The job in progress finishes its sample and ends; seeking beside it
    // would break the reader's one-call-at-a-time contract.
    if (!job.isFinished()) {
        co_await job;
    }
    platform::checkCancellation(token);
    auto seeking =
        runOnWorker([reader = state->reader, seconds, token] { reader->seek(seconds, token); });
    auto sought = co_await seeking;
    takeValue(std::move(sought));
}

} // namespace

DecodeAheadQueue::DecodeAheadQueue(std::shared_ptr<VideoSampleReading> reader)
    : DecodeAheadQueue(std::move(reader), Limits{}) {}

DecodeAheadQueue::DecodeAheadQueue(std::shared_ptr<VideoSampleReading> reader, Limits limits)
    : state_(std::make_shared<State>(std::move(reader), limits)) {}

DecodeAheadQueue::~DecodeAheadQueue() {
    close();
}

QCoro::Task<SamplePtr> DecodeAheadQueue::next(std::stop_token token) {
    return takeNext(state_, std::move(token));
}

QCoro::Task<> DecodeAheadQueue::seek(double seconds, std::stop_token token) {
    return seekTo(state_, seconds, std::move(token));
}

void DecodeAheadQueue::close() {
    std::shared_ptr<QPromise<void>> waiter;
    {
        const std::lock_guard lock(state_->lock);
        state_->closed = true;
        ++state_->epoch;
        state_->clear();
        waiter = state_->takeWaiter();
    }
    wake(waiter);
}

} // namespace corvane
