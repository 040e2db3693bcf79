/*
 * Compares the calling thread with the application object's thread; before an application object
 * exists, every thread counts as the main one.
 */
#include "Corvane/platform/MainThread.h"

#include <QCoreApplication>
#include <QThread>

namespace corvane::platform {

bool isMainThread() noexcept
{
    const auto* app = QCoreApplication::instance();
    return app == nullptr || QThread::currentThread() == app->thread();
}

void assertMainThread() noexcept
{
    Q_ASSERT_X(isMainThread(), "assertMainThread", "called off the GUI thread");
}

} // namespace corvane::platform
