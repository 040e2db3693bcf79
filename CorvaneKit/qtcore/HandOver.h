#pragma once

#include <memory>
#include <utility>

// Work handed to another thread through Qt (a thread pool's queue, a queued
// call to an object's thread) is ordered by locks inside QtCore. Built
// without ThreadSanitizer, QtCore's locks are invisible to it, so what the
// sending thread wrote before the hand-over and the receiving thread reads
// after it looks like a race. handedOver() tells the sanitizer about that
// order; in every other build it returns the function unchanged.
#if defined(__SANITIZE_THREAD__)
#define CORVANE_HANDOVER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define CORVANE_HANDOVER_TSAN 1
#endif
#endif

#ifdef CORVANE_HANDOVER_TSAN
#include <sanitizer/tsan_interface.h>
#endif

namespace corvane {

// Wraps `fn`, just before it is handed to another thread, so that the
// thread that calls it sees everything this thread did before the wrap.
// Wrap at the hand-over itself: pool.start(handedOver(...)),
// QMetaObject::invokeMethod(receiver, handedOver(...), Qt::QueuedConnection).
template <class Fn> auto handedOver(Fn fn) {
#ifdef CORVANE_HANDOVER_TSAN
    // The edge's key: its own allocation, so it joins no other object's
    // order, and the sanitizer forgets it when the last copy is freed.
    auto mark = std::make_shared<char>();
    __tsan_release(mark.get());
    return [mark = std::move(mark), fn = std::move(fn)]() mutable -> decltype(auto) {
        __tsan_acquire(mark.get());
        return fn();
    };
#else
    return fn;
#endif
}

} // namespace corvane
