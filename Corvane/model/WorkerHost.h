#pragma once

#include "CorvaneKit/qtcore/HandOver.h"
#include "CorvaneKit/qtcore/WorkerCall.h"
#include "CorvaneKit/qtcore/WorkerPromise.h"

#include <QFuture>
#include <QMetaObject>
#include <QObject>
#include <QThreadPool>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>

namespace corvane {

// A task of one kind (an import, a batch, a preview): cancelled by stopping
// its source; a newer task of the kind gets a new source.
using TaskStop = std::shared_ptr<std::stop_source>;

// Where a worker runs. Interactive work (the live preview, and elsewhere
// thumbnails, tag loads and playback) shares Qt's global pool. Long jobs
// (imports, planning, image batches, video exports, sweeps) run on a
// bounded pool of their own, so they never hold a thread interactive work
// waits for.
enum class WorkerLane { interactive, longJobs };

// The pool of long jobs: as many threads as a batch, an export, an import
// into each library, a sweep and a planning step need at once. Each holds
// its thread while the engines start threads of their own, so the bound
// is on blocked entries, not on the cores they use.
QThreadPool& longJobPool();

// Starts `task` on a thread of `lane`.
void startOnLane(WorkerLane lane, std::function<void()> task);

// Runs the background work of one GUI object and brings results back to it.
// The owner co_awaits the future run() returns and gets the work's value or
// the exception it threw, never an exception across the future (Qt would
// turn it into one that has lost its text). post() hands a function to the
// owner's thread from any thread and never waits. The owner calls close()
// first in its destructor: later posts are dropped, and Qt drops the pending
// ones with the owner. Then waitForIdle() bounds how long it waits for
// running workers.
class WorkerHost {
public:
    explicit WorkerHost(QObject* owner) : owner_(owner) {}
    WorkerHost(const WorkerHost&) = delete;
    WorkerHost& operator=(const WorkerHost&) = delete;

    // Runs `work` on a thread of `lane`. It must own everything it uses.
    template <class Work>
    auto run(WorkerLane lane, Work work) -> QFuture<Outcome<detail::JobValue<Work>>> {
        auto promise = std::make_shared<WorkerPromise<Outcome<detail::JobValue<Work>>>>();
        auto future = promise->future();
        auto counter = counter_;
        counter->begin();
        startOnLane(lane, [counter, promise, work = std::move(work)]() mutable {
            const Finish finish{counter.get()};
            promise->fulfil(detail::outcomeOf(work));
        });
        return future;
    }

    // Queues `fn` to the owner's thread; dropped after close(). Any thread.
    void post(std::function<void()> fn) {
        const std::lock_guard lock(mutex_);
        if (owner_ == nullptr) {
            return;
        }
        QMetaObject::invokeMethod(owner_, handedOver(std::move(fn)), Qt::QueuedConnection);
    }

    void close() {
        const std::lock_guard lock(mutex_);
        owner_ = nullptr;
    }

    // Waits until no worker of this host runs, at most `timeout`. True when
    // none runs.
    bool waitForIdle(std::chrono::milliseconds timeout) { return counter_->waitForZero(timeout); }

    std::size_t runningCount() const { return counter_->count(); }

private:
    class Counter {
    public:
        void begin() {
            const std::lock_guard lock(mutex_);
            ++running_;
        }
        void end() {
            const std::lock_guard lock(mutex_);
            --running_;
            if (running_ == 0) {
                idle_.notify_all();
            }
        }
        bool waitForZero(std::chrono::milliseconds timeout) {
            std::unique_lock lock(mutex_);
            return idle_.wait_for(lock, timeout, [this] { return running_ == 0; });
        }
        std::size_t count() const {
            const std::lock_guard lock(mutex_);
            return running_;
        }

    private:
        mutable std::mutex mutex_;
        std::condition_variable idle_;
        std::size_t running_ = 0;
    };
    struct Finish {
        Counter* counter;
        ~Finish() { counter->end(); }
    };

    std::shared_ptr<Counter> counter_ = std::make_shared<Counter>();
    std::mutex mutex_;
    QObject* owner_;
};

// The text a user is shown for a failure of `context`: the error's own
// text, else a generic sentence; the cause goes to the debug log.
// Cancellation is never shown; ask isCancellation first.
std::string failureText(const std::exception_ptr& error, std::string_view context);
bool isCancellation(const std::exception_ptr& error);

} // namespace corvane
