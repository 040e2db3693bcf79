#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <stop_token>

namespace corvane {

// Bounds the bytes of decoded pixels that concurrent conversions hold at once.
// A conversion acquires its estimated cost before decoding and releases it
// when done. Waiting is strictly first come, first served: a large request at
// the head holds back smaller ones behind it even when they would fit, so it
// is never starved. A waiting request can be cancelled without disturbing the
// others. Every public operation runs under one mutex.
class PixelBudget {
public:
    // One eighth of the physical memory, at most 1 GiB.
    static std::int64_t defaultCapacity();

    // A capacity below 1 becomes 1. Everything starts available.
    explicit PixelBudget(std::int64_t capacity);

    PixelBudget(const PixelBudget&) = delete;
    PixelBudget& operator=(const PixelBudget&) = delete;

    // Takes `bytes` (clamped to 1 ... capacity) from the budget, waiting
    // behind earlier requests when needed. Throws platform::CancellationError,
    // taking nothing, when `stop` is requested before the grant. A request
    // granted while its stop was being requested still counts as granted:
    // the caller must release it.
    void acquire(std::int64_t bytes, std::stop_token stop);

    // Gives `bytes` (clamped like acquire) back and grants waiters in order.
    // Releasing more than was taken never raises the budget above capacity.
    void release(std::int64_t bytes);

    std::int64_t capacity() const noexcept { return capacity_; }
    std::int64_t available() const;
    // How many requests are waiting now.
    std::size_t waitingCount() const;

private:
    struct Waiter {
        std::int64_t amount = 0;
        bool granted = false;
    };

    std::int64_t clamped(std::int64_t bytes) const noexcept;
    // Grants waiters from the head while the head fits; holds mutex_.
    void resumeWaiters();
    // Removes an ungranted waiter after its stop; holds mutex_.
    void cancelWaiter(const Waiter* waiter);

    const std::int64_t capacity_;
    mutable std::mutex mutex_;
    std::condition_variable_any wake_;
    std::int64_t available_;
    // Oldest first; each entry lives on the stack of the thread waiting for it.
    std::deque<Waiter*> waiters_;
};

// Holds a grant and gives it back once, when reset or destroyed.
class PixelBudgetGrant {
public:
    PixelBudgetGrant() = default;
    // Acquires `bytes`; throws as PixelBudget::acquire, holding nothing then.
    PixelBudgetGrant(PixelBudget& budget, std::int64_t bytes, std::stop_token stop);
    PixelBudgetGrant(const PixelBudgetGrant&) = delete;
    PixelBudgetGrant& operator=(const PixelBudgetGrant&) = delete;
    ~PixelBudgetGrant() { reset(); }

    void reset() noexcept;

private:
    PixelBudget* budget_ = nullptr;
    std::int64_t bytes_ = 0;
};

} // namespace corvane
