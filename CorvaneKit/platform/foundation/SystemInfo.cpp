/*
 * Reports how many processors this process may use and how much physical memory is installed,
 * falling back when the system calls give nothing usable.
 */
#include "CorvaneKit/platform/foundation/SystemInfo.h"

#include <sched.h>
#include <thread>
#include <unistd.h>

namespace corvane::platform {

int activeProcessorCount() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // The affinity mask can be narrower than the machine; if it cannot be read or counts zero,
    // hardware_concurrency is used, and 1 when that is unknown too.
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) {
            return count;
        }
    }
    const unsigned hardware = std::thread::hardware_concurrency();
    return hardware > 0 ? static_cast<int>(hardware) : 1;
}

std::uint64_t physicalMemory() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    // sysconf gives -1 on failure, so 0 here means the size is unknown.
    if (pages <= 0 || pageSize <= 0) {
        return 0;
    }
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
}

} // namespace corvane::platform
