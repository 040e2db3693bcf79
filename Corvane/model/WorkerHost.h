#pragma once

#include <QFuture>
#include <QMetaObject>
#include <QObject>
#include <QtConcurrent/QtConcurrentRun>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>

namespace corvane {

// Runs the background work of one GUI object and brings results back to it.
// Workers run on Qt's global thread pool; the owner co_awaits the returned
// future. post() hands a function to the owner's thread from any thread and
// never waits. The owner calls close() first in its destructor: later posts
// are dropped, and Qt drops the pending ones with the owner. Then
// waitForIdle() bounds how long it waits for running workers.
class WorkerHost {
public:
    explicit WorkerHost(QObject* owner) : owner_(owner) {}
    WorkerHost(const WorkerHost&) = delete;
    WorkerHost& operator=(const WorkerHost&) = delete;

    // Runs `work` on a pool thread. `work` must not throw (return an error
    // value instead): Qt would turn the exception into one that has lost its
    // text. It must own everything it uses.
    template <class Work> auto run(Work work) -> QFuture<std::invoke_result_t<Work&>> {
        auto counter = counter_;
        counter->begin();
        return QtConcurrent::run([counter, work = std::move(work)]() mutable {
            const Finish finish{counter.get()};
            return work();
        });
    }

    // Queues `fn` to the owner's thread; dropped after close(). Any thread.
    void post(std::function<void()> fn) {
        const std::lock_guard lock(mutex_);
        if (owner_ == nullptr) {
            return;
        }
        QMetaObject::invokeMethod(owner_, std::move(fn), Qt::QueuedConnection);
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

} // namespace corvane
