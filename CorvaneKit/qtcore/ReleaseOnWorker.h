#pragma once

#include "CorvaneKit/qtcore/HandOver.h"

#include <QThreadPool>
#include <memory>
#include <utility>

namespace corvane {

// Drops a reference on a pool thread, so that when it is the last one the
// object's destructor (closing a file, joining decoder threads) never runs
// on the GUI thread.
template <typename T> void releaseOnWorker(std::shared_ptr<T>&& object) {
    if (!object) {
        return;
    }
    QThreadPool::globalInstance()->start(
        handedOver([held = std::move(object)]() mutable { held.reset(); }));
}

// Holds a reference for a scope and hands it to releaseOnWorker when the
// scope ends, however it ends (a coroutine's frame unwinding included).
template <typename T> class ReleasedOnWorker {
public:
    explicit ReleasedOnWorker(std::shared_ptr<T> object) : object_(std::move(object)) {}
    ~ReleasedOnWorker() { releaseOnWorker(std::move(object_)); }
    ReleasedOnWorker(const ReleasedOnWorker&) = delete;
    ReleasedOnWorker& operator=(const ReleasedOnWorker&) = delete;

    const std::shared_ptr<T>& get() const { return object_; }

private:
    std::shared_ptr<T> object_;
};

} // namespace corvane
