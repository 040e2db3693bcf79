#pragma once

// How many of this process's file descriptors are open on one file: lets a
// test see that a reader let go of its file.

#include <filesystem>
#include <system_error>

namespace corvane::testsupport {

inline int openDescriptorsOn(const std::filesystem::path& file) {
    std::error_code error;
    const std::filesystem::path wanted = std::filesystem::canonical(file, error);
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        std::error_code ignored;
        if (std::filesystem::read_symlink(entry.path(), ignored) == wanted) {
            ++count;
        }
    }
    return count;
}

} // namespace corvane::testsupport
