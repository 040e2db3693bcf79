#pragma once

#include <memory>
#include <optional>
#include <type_traits>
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

extern "C" {
// The sanitizer's runtime defines these; its headers do not declare them.
void AnnotateIgnoreReadsBegin(const char* file, int line);
void AnnotateIgnoreReadsEnd(const char* file, int line);
void AnnotateIgnoreWritesBegin(const char* file, int line);
void AnnotateIgnoreWritesEnd(const char* file, int line);
}
#endif

namespace corvane {

#ifdef CORVANE_HANDOVER_TSAN
namespace detail {

// A function on its way to another thread. Each copy or move, the last of
// which is made on the sending thread as Qt stores it, releases the
// hand-over's mark; the call acquires it before anything else is read.
// Qt frees the function on whichever thread drops its last reference, which
// may be the sending one after the call: the call releases the mark again
// and destruction acquires it.
template <class Fn> class HandedOver {
public:
    explicit HandedOver(Fn fn) : fn_(std::move(fn)) { give(); }
    HandedOver(const HandedOver& other) : mark_(other.mark_), fn_(other.fn_) { give(); }
    HandedOver(HandedOver&& other) noexcept(std::is_nothrow_move_constructible_v<Fn>)
        : mark_(other.mark_), fn_(std::move(other.fn_)) {
        give();
    }
    HandedOver& operator=(const HandedOver&) = delete;
    HandedOver& operator=(HandedOver&&) = delete;
    ~HandedOver() { __tsan_acquire(key()); }

    decltype(auto) operator()() {
        __tsan_acquire(key());
        const Called called{key()};
        return fn_();
    }

private:
    struct Called {
        void* mark;
        ~Called() { __tsan_release(mark); }
    };

    void give() { __tsan_release(mark_.get()); }

    // Reading the mark itself comes before the acquire it keys.
    void* key() const {
        AnnotateIgnoreReadsBegin(__FILE__, __LINE__);
        void* const address = mark_.get();
        AnnotateIgnoreReadsEnd(__FILE__, __LINE__);
        return address;
    }

    // Its own allocation: the order it carries joins no other object's, and
    // the sanitizer forgets it with the last copy.
    std::shared_ptr<char> mark_ = std::make_shared<char>();
    Fn fn_;
};

} // namespace detail
#endif

// Lets go of `held`, a reference to state that QtCore shares between
// threads and frees itself when the last holder lets go, in the order its
// own reference count gives. QtCore's free can be a tail call, which the
// sanitizer then takes for a write by the inline code of ours that let go,
// where called_from_lib cannot name it; so the writes of letting go are
// ignored here, as they are inside QtCore. Nothing of ours may run as
// `held` goes.
template <class Held> void letGoToQtCore(std::optional<Held>& held) {
#ifdef CORVANE_HANDOVER_TSAN
    AnnotateIgnoreWritesBegin(__FILE__, __LINE__);
    held.reset();
    AnnotateIgnoreWritesEnd(__FILE__, __LINE__);
#else
    held.reset();
#endif
}

// Wraps `fn` for a hand-over to another thread, so that the thread that
// calls it sees everything this thread did before Qt took it. Wrap at the
// hand-over itself: pool.start(handedOver(...)),
// QMetaObject::invokeMethod(receiver, handedOver(...), Qt::QueuedConnection).
template <class Fn> auto handedOver(Fn fn) {
#ifdef CORVANE_HANDOVER_TSAN
    return detail::HandedOver<Fn>(std::move(fn));
#else
    return fn;
#endif
}

} // namespace corvane
