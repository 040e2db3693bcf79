#pragma once

#include <filesystem>
#include <system_error>

namespace corvane::platform {

// The roads moveNoReplace can take, from the best to the last resort.
// `automatic` starts with the atomic rename and steps down only when the
// file system refuses a step; the others start further down, so each road can
// be exercised on any file system.
enum class NoReplaceMoveMethod {
    automatic,             // renameat2 with RENAME_NOREPLACE
    linkThenUnlink,        // hard link to the new name, then unlink the old one
    placeholderThenRename, // reserve the new name with O_EXCL, then rename onto it
};

// Moves the file at `from` to `to` and never replaces anything already at
// `to`. Returns an empty code on success and std::errc::file_exists when `to`
// is taken; any other failure is the system's error. A failed move leaves the
// file at `from`.
std::error_code moveNoReplace(const std::filesystem::path& from, const std::filesystem::path& to,
                              NoReplaceMoveMethod method = NoReplaceMoveMethod::automatic) noexcept;

} // namespace corvane::platform
