/*
 * Sends worker tasks to one of two thread pools and turns a captured exception into text for the
 * user or a cancellation test. Both failure helpers find the exception's kind by rethrowing it and
 * catching by type.
 */
#include "Corvane/model/WorkerHost.h"

#include "Corvane/model/DebugLog.h"
#include "CorvaneKit/platform/foundation/Cancellation.h"
#include "CorvaneKit/qtcore/HandOver.h"

namespace corvane {

void startOnLane(WorkerLane lane, std::function<void()> task) {
    if (lane == WorkerLane::interactive) {
        QThreadPool::globalInstance()->start(handedOver(std::move(task)));
        return;
    }
    // Every lane other than interactive lands on the long-job pool.
    longJobPool().start(handedOver(std::move(task)));
}

QThreadPool& longJobPool() {
    // Never destroyed: destroying a pool waits for its threads, and an
    // export that ignores its stop must not hold up quitting.
    static QThreadPool* const pool = [] {
        auto owned = std::make_unique<QThreadPool>();
        // Caps long jobs at six running at once; a seventh waits in the pool's queue until a
        // thread frees.
        owned->setMaxThreadCount(6);
        owned->setObjectName(QStringLiteral("long jobs"));
        return owned.release();
    }();
    return *pool;
}

std::string failureText(const std::exception_ptr& error, std::string_view context) {
    logFailureCause(context, error);
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& exception) {
        return exception.what();
    } catch (...) {
        return "The operation couldn’t be completed.";
    }
}

bool isCancellation(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const platform::CancellationError&) {
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace corvane
