// What quitting waits for once the window is gone: the steps left on the
// shared workers, as long as they run and no longer than the bound.
#include "CorvaneKit/qtcore/HandOver.h"
#include "CorvaneKit/qtcore/SuspendedSteps.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMetaObject>
#include <QThreadPool>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace corvane {
namespace {

using std::chrono::milliseconds;

// Holds a worker until opened.
class WorkerGate {
public:
    void wait() {
        std::unique_lock held(lock_);
        changed_.wait(held, [this] { return open_; });
    }
    void open() {
        {
            const std::lock_guard held(lock_);
            open_ = true;
        }
        changed_.notify_all();
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool open_ = false;
};

// How long the workers must stay idle before quitting goes on.
constexpr milliseconds quiet{200};

// A step that works `work` on a worker, then hands its result back to this
// thread, which starts the next step on a short timer: `count` steps in
// all, as a player's decoding does between its suspensions. Between two
// steps no worker runs, for less than `quiet`.
void startChain(int count, milliseconds work, std::shared_ptr<std::atomic<int>> done) {
    QThreadPool::globalInstance()->start(handedOver([count, work, done] {
        std::this_thread::sleep_for(work);
        QMetaObject::invokeMethod(
            QCoreApplication::instance(), handedOver([count, work, done] {
                done->fetch_add(1);
                if (count > 1) {
                    QTimer::singleShot(milliseconds(20), QCoreApplication::instance(),
                                       [count, work, done] { startChain(count - 1, work, done); });
                }
            }),
            Qt::QueuedConnection);
    }));
}

milliseconds timeToFinish(milliseconds limit) {
    QElapsedTimer clock;
    clock.start();
    finishSuspendedSteps(quiet, limit);
    return milliseconds(clock.elapsed());
}

// Each row: what the workers do when quitting starts, the limit, and when
// quitting must be over. The bounds are generous for a busy machine and
// still far from the cases they tell apart (the whole limit, or a worker's
// whole run).
TEST(SuspendedStepsTest, QuittingWaitsForTheStepsWhileTheyRunAndNeverPastItsLimit) {
    ASSERT_TRUE(QThreadPool::globalInstance()->waitForDone(5000));

    {
        SCOPED_TRACE("nothing running: over at once, not at the limit");
        EXPECT_LT(timeToFinish(milliseconds(6000)), milliseconds(2000));
    }
    {
        SCOPED_TRACE("four steps, each resumed here: all of them end, then it returns");
        auto done = std::make_shared<std::atomic<int>>(0);
        startChain(4, milliseconds(150), done);
        const milliseconds took = timeToFinish(milliseconds(8000));
        EXPECT_EQ(done->load(), 4) << "a step handed back was left suspended";
        EXPECT_GE(took, milliseconds(4 * 150));
        EXPECT_LT(took, milliseconds(4000)) << "it waited on after the last step";
    }
    {
        SCOPED_TRACE("a worker that does not end: given up at the limit");
        auto gate = std::make_shared<WorkerGate>();
        QThreadPool::globalInstance()->start(handedOver([gate] { gate->wait(); }));
        const milliseconds took = timeToFinish(milliseconds(250));
        gate->open();
        EXPECT_GE(took, milliseconds(250)) << "it gave up on a running worker early";
        EXPECT_LT(took, milliseconds(2000)) << "the limit did not hold";
        ASSERT_TRUE(QThreadPool::globalInstance()->waitForDone(5000));
    }
}

} // namespace
} // namespace corvane
