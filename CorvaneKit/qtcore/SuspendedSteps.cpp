#include "CorvaneKit/qtcore/SuspendedSteps.h"

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QThreadPool>
#include <QTimer>

namespace corvane {

void finishSuspendedSteps(std::chrono::milliseconds quiet, std::chrono::milliseconds limit) {
    // How long each turn of this thread's events lasts between looks at the
    // workers.
    constexpr std::chrono::milliseconds turn{5};
    const QThreadPool& workers = *QThreadPool::globalInstance();
    const QDeadlineTimer deadline(limit);
    QElapsedTimer idle;
    while (!deadline.hasExpired()) {
        // This thread never blocks on the workers: results they hand back
        // and timers due run here as they come, and what they resume may
        // give the workers more to do.
        QEventLoop loop;
        QTimer::singleShot(turn, &loop, &QEventLoop::quit);
        loop.exec();
        if (workers.activeThreadCount() > 0) {
            idle.invalidate();
        } else if (!idle.isValid()) {
            idle.start();
        } else if (idle.hasExpired(quiet.count())) {
            return;
        }
    }
}

} // namespace corvane
