#pragma once

#include <unistd.h>
#include <utility>

namespace corvane::platform {

// Owns one POSIX file descriptor and closes it when it goes away. A negative
// value means "nothing owned", so a failed open() can be wrapped directly and
// checked with get() < 0.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) noexcept : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }

    int get() const noexcept { return fd_; }

private:
    int fd_ = -1;
};

} // namespace corvane::platform
