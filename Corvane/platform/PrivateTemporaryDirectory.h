#pragma once

#include <filesystem>

namespace corvane::platform {

// A folder only this user can enter, for temporary files that show the
// user's images: $XDG_RUNTIME_DIR when it is set, absolute and private to
// us, else "plumoxedit-<uid>" in the system's temporary folder, created with
// mode 0700. Either is checked before use: a real directory (not a link),
// owned by us, no access for others. Throws std::system_error when no such
// folder can be had. Any thread.
std::filesystem::path privateTemporaryDirectory();

// Creates `folder` (mode 0700) when missing, then checks it like
// privateTemporaryDirectory. Throws std::system_error when it is missing
// and cannot be made, or is a link, someone else's, or open to others.
void ensurePrivateDirectory(const std::filesystem::path& folder);

} // namespace corvane::platform
