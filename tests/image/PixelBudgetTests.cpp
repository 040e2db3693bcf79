#include "CorvaneKit/image/PixelBudget.h"
#include "CorvaneKit/platform/foundation/Cancellation.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <gtest/gtest.h>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using corvane::PixelBudget;
using corvane::platform::CancellationError;

constexpr auto patience = std::chrono::seconds(10);

// Waits until `condition` holds. Throws instead of returning, so the test
// ends at once with the message: a FAIL() here would only leave this helper
// and let the test block on a request that never finishes. Leaving the test
// stops every request thread, which cancels its wait.
void waitUntil(const std::function<bool()>& condition, const char* what) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            throw std::runtime_error(std::string("not reached in time: ") + what);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

enum class Outcome { granted, cancelled };

// One acquire on its own thread, with its own stop source.
class Request {
public:
    Request(PixelBudget& budget, std::int64_t bytes) {
        auto promise = std::make_shared<std::promise<Outcome>>();
        outcome_ = promise->get_future();
        thread_ = std::jthread([&budget, bytes, promise](std::stop_token stop) {
            try {
                budget.acquire(bytes, stop);
                promise->set_value(Outcome::granted);
            } catch (const CancellationError&) {
                promise->set_value(Outcome::cancelled);
            }
        });
    }

    bool finished() const {
        return outcome_.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    }
    Outcome outcome() {
        if (outcome_.wait_for(patience) != std::future_status::ready) {
            throw std::runtime_error("a request was neither granted nor cancelled in time");
        }
        return outcome_.get();
    }
    void cancel() { thread_.request_stop(); }

private:
    std::future<Outcome> outcome_;
    std::jthread thread_;
};

// Starts a request and waits until it has joined the queue.
std::unique_ptr<Request> enqueue(PixelBudget& budget, std::int64_t bytes) {
    const std::size_t before = budget.waitingCount();
    auto request = std::make_unique<Request>(budget, bytes);
    waitUntil([&] { return budget.waitingCount() == before + 1; }, "the request joins the queue");
    return request;
}

TEST(PixelBudgetTest, CostsAndCapacityAreClamped) {
    PixelBudget tiny(0);
    EXPECT_EQ(tiny.capacity(), 1);
    tiny.acquire(0, {});
    EXPECT_EQ(tiny.available(), 0);

    PixelBudget budget(100);
    budget.acquire(50, {});
    budget.release(80);
    EXPECT_EQ(budget.available(), 100) << "over-release must be capped";

    budget.acquire(-5, {});
    EXPECT_EQ(budget.available(), 99);
    budget.release(1);

    // More than the whole budget waits for all of it, then takes all of it.
    budget.acquire(1, {});
    auto huge = enqueue(budget, 500);
    budget.release(1);
    EXPECT_EQ(huge->outcome(), Outcome::granted);
    EXPECT_EQ(budget.available(), 0);
    budget.release(500);
    EXPECT_EQ(budget.available(), 100);
}

TEST(PixelBudgetTest, WaitersAreGrantedStrictlyInArrivalOrder) {
    PixelBudget budget(100);
    budget.acquire(60, {});
    auto seventy = enqueue(budget, 70);
    auto ten = enqueue(budget, 10); // 40 bytes are free, but it must not overtake
    EXPECT_FALSE(ten->finished());
    EXPECT_EQ(budget.available(), 40);

    budget.release(30); // 70 free: the head fits, the 10 behind it does not
    EXPECT_EQ(seventy->outcome(), Outcome::granted);
    EXPECT_EQ(budget.available(), 0);
    EXPECT_FALSE(ten->finished());

    budget.release(30);
    EXPECT_EQ(ten->outcome(), Outcome::granted);
    EXPECT_EQ(budget.available(), 20);
    EXPECT_EQ(budget.waitingCount(), 0u);
}

TEST(PixelBudgetTest, CancellingTheHeadWaiterLetsTheOnesBehindProceed) {
    PixelBudget budget(100);
    budget.acquire(60, {});
    auto seventy = enqueue(budget, 70);
    auto ten = enqueue(budget, 10);

    seventy->cancel();
    EXPECT_EQ(seventy->outcome(), Outcome::cancelled);
    EXPECT_EQ(ten->outcome(), Outcome::granted);
    EXPECT_EQ(budget.available(), 30);
    budget.release(60);
    budget.release(10);
    EXPECT_EQ(budget.available(), 100);
}

TEST(PixelBudgetTest, AnAlreadyCancelledCallerTakesNothing) {
    PixelBudget budget(100);
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(budget.acquire(10, stop.get_token()), CancellationError);
    EXPECT_EQ(budget.available(), 100);
    EXPECT_EQ(budget.waitingCount(), 0u);
}

TEST(PixelBudgetTest, GrantGivesItsBytesBackOnce) {
    PixelBudget budget(100);
    {
        corvane::PixelBudgetGrant grant(budget, 40, {});
        EXPECT_EQ(budget.available(), 60);
        grant.reset();
        EXPECT_EQ(budget.available(), 100);
        budget.acquire(100, {});
    } // the destructor must not release a second time
    EXPECT_EQ(budget.available(), 0);
}

// Many threads acquiring, cancelling and releasing at random: every grant is
// released exactly once, nobody hangs, and the budget ends full.
TEST(PixelBudgetTest, RandomAcquireCancelReleaseEndsAtFullCapacity) {
    PixelBudget budget(1000);
    std::atomic<int> granted{0};
    std::atomic<int> cancelled{0};
    {
        std::vector<std::jthread> workers;
        for (int t = 0; t < 8; ++t) {
            workers.emplace_back([&, t] {
                std::mt19937 random(static_cast<unsigned>(t) * 7919u + 1u);
                std::uniform_int_distribution<std::int64_t> cost(1, 1200);
                for (int i = 0; i < 300; ++i) {
                    const std::int64_t bytes = cost(random);
                    std::stop_source stop;
                    std::jthread canceller;
                    if (random() % 3 == 0) {
                        canceller = std::jthread([&stop] { stop.request_stop(); });
                    }
                    try {
                        budget.acquire(bytes, stop.get_token());
                        granted.fetch_add(1);
                        std::this_thread::yield();
                        budget.release(bytes);
                    } catch (const CancellationError&) {
                        cancelled.fetch_add(1);
                    }
                }
            });
        }
    }
    EXPECT_EQ(granted.load() + cancelled.load(), 8 * 300);
    EXPECT_EQ(budget.available(), 1000);
    EXPECT_EQ(budget.waitingCount(), 0u);
}

} // namespace
