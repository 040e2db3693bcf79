/*
 * Limits how many bytes of pixel memory concurrent work holds at once, and grants requests in
 * strict arrival order. acquire either takes bytes at once or queues a waiter on its own stack and
 * sleeps. It wakes when a release, or the removal of a cancelled waiter, lets resumeWaiters grant
 * it. PixelBudgetGrant pairs one acquire with one release.
 */
#include "CorvaneKit/image/PixelBudget.h"

#include "CorvaneKit/platform/foundation/Cancellation.h"
#include "CorvaneKit/platform/foundation/SystemInfo.h"

#include <algorithm>

namespace corvane {

namespace {
constexpr std::int64_t oneGiB = std::int64_t{1} << 30;
}

std::int64_t PixelBudget::defaultCapacity() {
    // Example: 16 GiB of memory gives 2 GiB, which is capped to 1 GiB, while 4 GiB gives 512 MiB.
    const std::uint64_t eighth = platform::physicalMemory() / 8;
    return static_cast<std::int64_t>(std::min<std::uint64_t>(eighth, oneGiB));
}

PixelBudget::PixelBudget(std::int64_t capacity)
    : capacity_(std::max<std::int64_t>(capacity, 1)), available_(capacity_) {}

std::int64_t PixelBudget::clamped(std::int64_t bytes) const noexcept {
    // A request is clamped to between 1 and capacity, so an oversized one is granted once
    // everything is free. release clamps in the same way, so it gives back exactly what acquire
    // took.
    return std::clamp<std::int64_t>(bytes, 1, capacity_);
}

void PixelBudget::acquire(std::int64_t bytes, std::stop_token stop) {
    platform::checkCancellation(stop);
    std::unique_lock lock(mutex_);
    Waiter self{clamped(bytes), false};
    // Bytes are taken at once only when nobody is queued, so a small request never overtakes a
    // large one that is already waiting.
    if (waiters_.empty() && available_ >= self.amount) {
        available_ -= self.amount;
        return;
    }
    // The wait below re-checks the stop under the lock before it sleeps, so a
    // stop requested between the check above and here is never missed.
    waiters_.push_back(&self);
    wake_.wait(lock, stop, [&] { return self.granted; });
    if (self.granted) {
        return;
    }
    cancelWaiter(&self);
    throw platform::CancellationError();
}

void PixelBudget::release(std::int64_t bytes) {
    std::lock_guard lock(mutex_);
    // Capping at capacity keeps a duplicate release from growing the budget beyond its size.
    available_ = std::min(available_ + clamped(bytes), capacity_);
    resumeWaiters();
}

std::int64_t PixelBudget::available() const {
    std::lock_guard lock(mutex_);
    return available_;
}

std::size_t PixelBudget::waitingCount() const {
    std::lock_guard lock(mutex_);
    return waiters_.size();
}

void PixelBudget::resumeWaiters() {
    bool grantedAny = false;
    while (!waiters_.empty() && waiters_.front()->amount <= available_) {
        Waiter* head = waiters_.front();
        waiters_.pop_front();
        available_ -= head->amount;
        head->granted = true;
        grantedAny = true;
    }
    if (grantedAny) {
        wake_.notify_all();
    }
}

void PixelBudget::cancelWaiter(const Waiter* waiter) {
    const auto found = std::find(waiters_.begin(), waiters_.end(), waiter);
    if (found == waiters_.end()) {
        return;
    }
    waiters_.erase(found);
    // The removed request may have been the head holding back smaller ones.
    resumeWaiters();
}

PixelBudgetGrant::PixelBudgetGrant(PixelBudget& budget, std::int64_t bytes, std::stop_token stop) {
    budget.acquire(bytes, std::move(stop));
    budget_ = &budget;
    bytes_ = bytes;
}

void PixelBudgetGrant::reset() noexcept {
    if (budget_ != nullptr) {
        budget_->release(bytes_);
        budget_ = nullptr;
    }
}

} // namespace corvane
