#include "CorvaneKit/qtcore/SuspendedSteps.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QThreadPool>
#include <QTimer>
#include <algorithm>

namespace corvane {

void finishSuspendedSteps(std::chrono::milliseconds quiet, std::chrono::milliseconds limit) {
    QThreadPool& workers = *QThreadPool::globalInstance();
    const QDeadlineTimer deadline(limit);
    const auto remaining = [&deadline] {
        return std::max<qint64>(deadline.remainingTime(), 0);
    };
    do {
        // Each round waits only for what is left of the limit, so the limit
        // (and one quiet period) holds however many rounds there are.
        workers.waitForDone(static_cast<int>(remaining()));
        // Results handed back and timers due run here; what they resume may
        // give the workers more to do, hence the next round.
        QEventLoop loop;
        QTimer::singleShot(quiet, &loop, &QEventLoop::quit);
        loop.exec();
    } while (workers.activeThreadCount() > 0 && !deadline.hasExpired());
}

} // namespace corvane
