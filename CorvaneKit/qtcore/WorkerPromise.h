#pragma once

#include "CorvaneKit/qtcore/HandOver.h"

#include <QFuture>
#include <QFutureInterface>
#include <QPromise>
#include <optional>
#include <utility>

namespace corvane {

// The promise a worker keeps for the one result of its future. Qt frees a
// future's results inline, in the destructor of whichever typed reference to
// its state goes last, and orders that by a reference count inside QtCore,
// which ThreadSanitizer cannot see: a worker that let go after reporting
// could be the one to free a result the taker had already read, with no
// order the sanitizer knows of. So the worker lets go of its typed reference
// before it reports the result ready, and reports through an untyped one:
// from then on only the side that holds the future frees results, and the
// worker's last reference tears down nothing but QtCore's own state.
// Unfulfilled, it finishes its future as cancelled, as a QPromise does.
template <typename T> class WorkerPromise {
public:
    WorkerPromise() { reporter_->start(); }
    WorkerPromise(const WorkerPromise&) = delete;
    WorkerPromise& operator=(const WorkerPromise&) = delete;

    // Before fulfil().
    QFuture<T> future() { return results_->future(); }

    // Once, from any thread.
    void fulfil(T value) {
        results_->reportResult(std::move(value));
        results_.reset();
        reporter_->finish();
        letGoToQtCore(reporter_);
    }

private:
    std::optional<QFutureInterface<T>> results_{std::in_place};
    // The same state, untyped: it reports, and holds no results.
    std::optional<QPromise<void>> reporter_{std::in_place, QFutureInterface<void>(*results_)};
};

} // namespace corvane
