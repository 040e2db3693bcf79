#include "CorvaneKit/qtcore/SuspendedSteps.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QThreadPool>
#include <QTimer>

namespace corvane {

void finishSuspendedSteps(std::chrono::milliseconds quiet, std::chrono::milliseconds limit) {
    QThreadPool& workers = *QThreadPool::globalInstance();
    QElapsedTimer elapsed;
    elapsed.start();
    do {
        workers.waitForDone(static_cast<int>(limit.count()));
        // Results handed back and timers due run here; what they resume may
        // give the workers more to do, hence the next round.
        QEventLoop loop;
        QTimer::singleShot(quiet, &loop, &QEventLoop::quit);
        loop.exec();
    } while (workers.activeThreadCount() > 0 && !elapsed.hasExpired(limit.count()));
}

} // namespace corvane
