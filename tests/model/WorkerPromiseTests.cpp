#include "Corvane/model/WorkerHost.h"
#include "CorvaneKit/qtcore/WorkerCall.h"
#include "ModelFakes.h"

#include <QObject>
#include <QThreadPool>
#include <atomic>
#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <thread>
#include <vector>

namespace corvane::modeltest {
namespace {

// A job whose captures, as the worker lets them go, hold it until the
// taker has dropped its future, so that whatever the worker still holds of
// the future's state is let go last. The flag is relaxed on purpose: it
// must give the sanitizer no order of its own.
class HeldUntilDropped {
public:
    explicit HeldUntilDropped(std::shared_ptr<std::atomic<bool>> dropped)
        : dropped_(std::move(dropped)) {}
    HeldUntilDropped(const HeldUntilDropped&) = default;
    HeldUntilDropped(HeldUntilDropped&&) = default;
    HeldUntilDropped& operator=(const HeldUntilDropped&) = delete;
    HeldUntilDropped& operator=(HeldUntilDropped&&) = delete;
    ~HeldUntilDropped() {
        if (!dropped_) {
            return;
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!dropped_->load(std::memory_order_relaxed) &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    std::vector<int> operator()() const { return {1, 2, 3}; }

private:
    std::shared_ptr<std::atomic<bool>> dropped_;
};

using Start = std::function<QFuture<Outcome<std::vector<int>>>(HeldUntilDropped)>;

// Under ThreadSanitizer this fails with a race report if the worker still
// holds a typed reference to the future's state when it reports the result:
// the taker's writes and the worker's teardown of the results are then
// ordered only by QtCore's reference count, which the sanitizer cannot see.
TEST(WorkerPromiseTest, AResultTakenAndDroppedBeforeTheWorkerLetsGoIsOrdered) {
    QObject owner;
    WorkerHost host(&owner);
    const std::vector<std::pair<const char*, Start>> starts{
        {"runOnWorker", [](HeldUntilDropped job) { return runOnWorker(std::move(job)); }},
        {"WorkerHost::run",
         [&host](HeldUntilDropped job) { return host.run(WorkerLane::interactive, std::move(job)); }},
    };
    for (const auto& [name, start] : starts) {
        SCOPED_TRACE(name);
        auto dropped = std::make_shared<std::atomic<bool>>(false);
        auto future = start(HeldUntilDropped(dropped));
        ASSERT_TRUE(waitUntil([&] { return future.isFinished(); }));
        EXPECT_EQ(takeValue(future.takeResult()), (std::vector<int>{1, 2, 3}));
        future = {};
        dropped->store(true, std::memory_order_relaxed);
        EXPECT_TRUE(QThreadPool::globalInstance()->waitForDone(10000));
    }
    host.close();
}

} // namespace
} // namespace corvane::modeltest
