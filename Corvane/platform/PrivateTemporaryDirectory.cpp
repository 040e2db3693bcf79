/*
 * Finds or makes a folder only the effective user can enter. Creation uses mkdir with mode 0700
 * and tolerates an existing entry, then lstat-based checking decides whether it is acceptable. The
 * runtime folder is preferred when it passes that same check.
 */
#include "Corvane/platform/PrivateTemporaryDirectory.h"

#include <cerrno>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace corvane::platform {

namespace {

// A real directory (lstat: a link does not count), ours, closed to others.
std::error_code checkPrivate(const std::filesystem::path& folder) {
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0) {
        return {errno, std::generic_category()};
    }
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 077) != 0) {
        return std::make_error_code(std::errc::permission_denied);
    }
    return {};
}

} // namespace

void ensurePrivateDirectory(const std::filesystem::path& folder) {
    // An existing entry is not trusted here; checkPrivate below still rejects it unless it is a
    // private directory of ours.
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        throw std::system_error(errno, std::generic_category(), folder.string());
    }
    if (const std::error_code error = checkPrivate(folder)) {
        throw std::system_error(error, folder.string());
    }
}

std::filesystem::path privateTemporaryDirectory() {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr) {
        const std::filesystem::path folder(runtime);
        // A relative or unsuitable runtime folder is skipped without error in favour of the
        // fallback in the temporary folder.
        if (folder.is_absolute() && !checkPrivate(folder)) {
            return folder;
        }
    }
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("plumoxedit-" + std::to_string(::geteuid()));
    ensurePrivateDirectory(folder);
    return folder;
}

} // namespace corvane::platform
