#include "CorvaneKit/platform/foundation/NoReplaceMove.h"

#include "CorvaneKit/platform/foundation/UniqueFd.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvane::platform {
namespace {

std::error_code lastError() {
    return {errno, std::generic_category()};
}

// The file system does not know the operation; errors that concern the files
// themselves (EEXIST, ENOENT, EACCES, ...) are never a reason to step down.
bool isRefusedOperation(int error) {
    return error == EINVAL || error == ENOSYS || error == ENOTSUP || error == EOPNOTSUPP;
}

// link() reports a file system without hard links with EPERM (FAT, exFAT)
// or one of the "not supported" codes.
bool isRefusedLink(int error) {
    return error == EPERM || error == ENOSYS || error == ENOTSUP || error == EOPNOTSUPP;
}

bool isSameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// True when `path` still names the file described by `expected`.
bool stillNames(const std::filesystem::path& path, const struct stat& expected) {
    struct stat current {};
    return ::lstat(path.c_str(), &current) == 0 && isSameFile(current, expected);
}

// Reserves `to` with an exclusive create, then renames onto that placeholder.
// Between the two steps another process could delete our placeholder and put
// its own file there; the identity check just before the rename keeps that
// window as small as the system allows, and a placeholder that is no longer
// ours is left alone.
std::error_code placeholderThenRename(const std::filesystem::path& from,
                                      const std::filesystem::path& to) {
    UniqueFd placeholder(
        ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (placeholder.get() < 0) {
        return lastError();
    }
    struct stat reserved {};
    if (::fstat(placeholder.get(), &reserved) != 0) {
        const auto error = lastError();
        ::unlink(to.c_str());
        return error;
    }
    if (!stillNames(to, reserved)) {
        return std::make_error_code(std::errc::file_exists);
    }
    if (::rename(from.c_str(), to.c_str()) != 0) {
        const auto error = lastError();
        if (stillNames(to, reserved)) {
            ::unlink(to.c_str());
        }
        return error;
    }
    return {};
}

std::error_code linkThenUnlink(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::link(from.c_str(), to.c_str()) != 0) {
        if (isRefusedLink(errno)) {
            return placeholderThenRename(from, to);
        }
        return lastError();
    }
    // The file already lies at its new name. Should the old name fail to go,
    // a second name for the same file is left behind; the move still counts
    // as done, since undoing it could only lose the result.
    ::unlink(from.c_str());
    return {};
}

std::error_code renameNoReplace(const std::filesystem::path& from,
                                const std::filesystem::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return {};
    }
    if (isRefusedOperation(errno)) {
        return linkThenUnlink(from, to);
    }
    return lastError();
}

} // namespace

std::error_code moveNoReplace(const std::filesystem::path& from, const std::filesystem::path& to,
                              NoReplaceMoveMethod method) noexcept {
    switch (method) {
    case NoReplaceMoveMethod::automatic:
        return renameNoReplace(from, to);
    case NoReplaceMoveMethod::linkThenUnlink:
        return linkThenUnlink(from, to);
    case NoReplaceMoveMethod::placeholderThenRename:
        return placeholderThenRename(from, to);
    }
    return std::make_error_code(std::errc::invalid_argument);
}

} // namespace corvane::platform
