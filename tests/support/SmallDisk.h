#pragma once

// A nearly full disk for tests of write failures: a small tmpfs mounted for
// the test's lifetime (needs root; tests skip without it).

#include <filesystem>
#include <sys/mount.h>
#include <system_error>

namespace corvane::testsupport {

class SmallDisk {
public:
    // Mounts `bytes` of tmpfs on a new folder `path`; mounted() says whether
    // it worked.
    SmallDisk(std::filesystem::path path, std::size_t bytes) : path_(std::move(path)) {
        std::error_code ignored;
        std::filesystem::create_directory(path_, ignored);
        const std::string options = "size=" + std::to_string(bytes);
        mounted_ = ::mount("tmpfs", path_.c_str(), "tmpfs", 0, options.c_str()) == 0;
    }
    ~SmallDisk() {
        if (mounted_) {
            ::umount2(path_.c_str(), MNT_DETACH);
        }
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool mounted() const { return mounted_; }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
    bool mounted_ = false;
};

} // namespace corvane::testsupport
