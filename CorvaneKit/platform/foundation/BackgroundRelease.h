#pragma once

#include <memory>
#include <system_error>
#include <thread>

namespace corvane::platform {

// Frees `held` on a thread of its own and returns at once, so that work that
// was stopped does not wait for a slow teardown: an encoder finishing the
// pictures its threads hold, a decoder joining its threads. Nothing may use
// `held` any more, and it must own no file or name on disk (remove those
// first): the thread is never joined, so the process may end while it runs.
// When no thread can be started, `held` is freed here.
template <class T> void releaseInBackground(std::unique_ptr<T> held) {
    if (!held) {
        return;
    }
    // Should the thread not start, the task and `held` with it are freed as
    // the exception leaves.
    try {
        std::thread([owned = std::move(held)]() mutable { owned.reset(); }).detach();
    } catch (const std::system_error&) {
    }
}

// Owns a T that is freed with releaseInBackground when this goes, whether
// the work that used it ended, failed or was stopped.
template <class T> class ReleasedInBackground {
public:
    explicit ReleasedInBackground(std::unique_ptr<T> held) : held_(std::move(held)) {}
    ~ReleasedInBackground() { releaseInBackground(std::move(held_)); }
    ReleasedInBackground(const ReleasedInBackground&) = delete;
    ReleasedInBackground& operator=(const ReleasedInBackground&) = delete;

    T& operator*() const { return *held_; }

private:
    std::unique_ptr<T> held_;
};

} // namespace corvane::platform
