#include "CorvaneKit/platform/foundation/ThreadPriority.h"

#include <algorithm>
#include <cerrno>
#include <sys/resource.h>
#include <unistd.h>

namespace corvane::platform {

namespace {

constexpr int lowestPriorityNiceness = 19;

id_t thisThread() {
    return static_cast<id_t>(::gettid());
}

} // namespace

int threadNiceness() {
    return ::getpriority(PRIO_PROCESS, thisThread());
}

void lowerThisThreadPriority(int step) {
    errno = 0;
    const int current = ::getpriority(PRIO_PROCESS, thisThread());
    if (current == -1 && errno != 0) {
        return; // left as it is: a slower start is better than none
    }
    ::setpriority(PRIO_PROCESS, thisThread(), std::min(current + step, lowestPriorityNiceness));
}

} // namespace corvane::platform
