#pragma once

#include "CorvaneKit/platform/foundation/UniqueFd.h"

#include <filesystem>
#include <optional>
#include <sys/types.h>

namespace corvane::platform {

// Which file a name referred to when it was looked at: its device and inode.
// A writer records it when it creates a file, so that clean-up removes that
// file and nothing that has taken its name since.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;

    // The regular file at url itself (links not followed); none for anything
    // else or nothing.
    static std::optional<FileIdentity> of(const std::filesystem::path& url) noexcept;
    // The file open on the descriptor.
    static std::optional<FileIdentity> ofDescriptor(int fd) noexcept;

    friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// Unlinks url when it is still the regular file `identity` names. Never a
// folder, never recursively, never through a link; errors are ignored.
void removeIfSame(const std::filesystem::path& url, const FileIdentity& identity) noexcept;

// A regular file this process wrote, held open: while it is held its inode
// cannot pass to a file that takes its name, so comparing identities stays
// sound.
class HeldFile {
public:
    HeldFile() = default;
    // The regular file at url itself (links not followed, never blocking on
    // a pipe); holds nothing when there is none.
    static HeldFile at(const std::filesystem::path& url) noexcept;

    explicit operator bool() const noexcept { return identity_.has_value(); }
    // Whether url still names this file.
    bool isAt(const std::filesystem::path& url) const noexcept;
    // Unlinks url when it is still this file.
    void removeAt(const std::filesystem::path& url) const noexcept;

private:
    UniqueFd fd_;
    std::optional<FileIdentity> identity_;
};

// Runs work on the file a step of this process just wrote at url; should work
// throw, removes that file (and only that file: not whatever may have taken
// its name since) before rethrowing.
template <typename Work> auto removingOnFailure(const std::filesystem::path& url, Work&& work) {
    const HeldFile written = HeldFile::at(url);
    try {
        return work();
    } catch (...) {
        written.removeAt(url);
        throw;
    }
}

} // namespace corvane::platform
