/*
 * Identifies regular files by device and inode, so clean-up unlinks a name only while it still
 * refers to the same inode. FileIdentity::of inspects the name without following links, and
 * ofDescriptor inspects an open descriptor. Both give nothing for anything that is not a regular
 * file. HeldFile opens the file first and takes its identity from the descriptor. Its later calls
 * compare the name's current identity against that recorded one.
 */
#include "CorvaneKit/platform/foundation/FileIdentity.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvane::platform {
namespace {

std::optional<FileIdentity> regularFile(const struct stat& status) {
    if (!S_ISREG(status.st_mode)) {
        return std::nullopt;
    }
    return FileIdentity{status.st_dev, status.st_ino};
}

} // namespace

std::optional<FileIdentity> FileIdentity::of(const std::filesystem::path& url) noexcept {
    struct stat status {};
    // lstat reports a symlink itself, so a link to a regular file yields no identity.
    if (::lstat(url.c_str(), &status) != 0) {
        return std::nullopt;
    }
    return regularFile(status);
}

std::optional<FileIdentity> FileIdentity::ofDescriptor(int fd) noexcept {
    struct stat status {};
    if (::fstat(fd, &status) != 0) {
        return std::nullopt;
    }
    return regularFile(status);
}

void removeIfSame(const std::filesystem::path& url, const FileIdentity& identity) noexcept {
    if (FileIdentity::of(url) == identity) {
        ::unlink(url.c_str());
    }
}

HeldFile HeldFile::at(const std::filesystem::path& url) noexcept {
    HeldFile held;
    // O_NOFOLLOW refuses a final symlink and O_NONBLOCK keeps a FIFO from waiting for a writer. On
    // failure, identity_ stays empty.
    held.fd_ = UniqueFd(::open(url.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (held.fd_.get() >= 0) {
        held.identity_ = FileIdentity::ofDescriptor(held.fd_.get());
    }
    return held;
}

bool HeldFile::isAt(const std::filesystem::path& url) const noexcept {
    // The identity_ guard is needed because an empty identity_ would otherwise equal the empty
    // result for a name that refers to nothing.
    return identity_ && FileIdentity::of(url) == identity_;
}

void HeldFile::removeAt(const std::filesystem::path& url) const noexcept {
    if (identity_) {
        removeIfSame(url, *identity_);
    }
}

} // namespace corvane::platform
