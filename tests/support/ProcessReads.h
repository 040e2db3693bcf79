#pragma once

// Bytes this process has read so far (the kernel's count of read calls'
// results): lets a test bound how much of a file an operation reads.

#include <fstream>
#include <string>

namespace corvane::testsupport {

inline long long bytesReadSoFar() {
    std::ifstream io("/proc/self/io");
    std::string key;
    long long value = 0;
    while (io >> key >> value) {
        if (key == "rchar:") {
            return value;
        }
    }
    return 0;
}

} // namespace corvane::testsupport
