#include "CorvaneKit/platform/foundation/MemoryRelease.h"

#include "CorvaneKit/platform/foundation/SystemInfo.h"

#include <algorithm>
#include <malloc.h>

namespace corvane::platform {

void keepLargeBlocksReturnable() {
    // A fixed threshold also stops glibc from raising it each time such a
    // block is freed, which would move later large blocks into the heaps.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    mallopt(M_ARENA_MAX, std::max(2, activeProcessorCount() / 2));
}

void returnFreeMemory() {
    malloc_trim(0);
}

} // namespace corvane::platform
