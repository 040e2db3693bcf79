#pragma once

#include "CorvaneKit/qtcore/HandOver.h"
#include "CorvaneKit/qtcore/WorkerPromise.h"

#include <QFuture>
#include <QThreadPool>
#include <exception>
#include <memory>
#include <type_traits>
#include <utility>
#include <variant>

// Helpers for code that runs on the Qt event loop (the player's engine and
// the application): QtCore only, header-only, so the library itself still
// links no Qt.

namespace corvane {

// A result or the exception that replaced it. Exceptions never cross a
// future: Qt would turn them into QUnhandledException and lose their text.
template <typename T> using Outcome = std::variant<T, std::exception_ptr>;

template <typename T> T takeValue(Outcome<T>&& outcome) {
    if (auto* error = std::get_if<std::exception_ptr>(&outcome)) {
        std::rethrow_exception(*error);
    }
    return std::get<T>(std::move(outcome));
}

namespace detail {
template <typename Job>
using JobValue = std::conditional_t<std::is_void_v<std::invoke_result_t<Job&>>, std::monostate,
                                    std::invoke_result_t<Job&>>;

// Runs `job` and keeps what it returned, or the exception it threw.
template <typename Job> Outcome<JobValue<Job>> outcomeOf(Job& job) {
    try {
        if constexpr (std::is_void_v<std::invoke_result_t<Job&>>) {
            job();
            return std::monostate{};
        } else {
            return job();
        }
    } catch (...) {
        return std::current_exception();
    }
}
} // namespace detail

// Runs a blocking job on Qt's global thread pool; co_await the future on the
// GUI thread to get its outcome there. The job owns what it captures, so it
// keeps that alive however long it runs.
template <typename Job> QFuture<Outcome<detail::JobValue<Job>>> runOnWorker(Job job) {
    auto promise = std::make_shared<WorkerPromise<Outcome<detail::JobValue<Job>>>>();
    auto future = promise->future();
    QThreadPool::globalInstance()->start(handedOver([promise, job = std::move(job)]() mutable {
        promise->fulfil(detail::outcomeOf(job));
    }));
    return future;
}

} // namespace corvane
