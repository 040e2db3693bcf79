#pragma once

#include "CorvaneKit/platform/foundation/Data.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace corvane {

// What the destination line needs of the system, replaceable in tests.
struct DestinationEnvironment {
    // The folder a bookmark names, or none when it cannot be resolved. A
    // stale bookmark still resolves. Starts no access.
    std::function<std::optional<std::filesystem::path>(const platform::Data&)> resolveBookmark;
    // The real user's home folder from the user database, none without one.
    std::function<std::optional<std::string>()> homeDirectory;

    // The bookmark stand-in and getpwuid_r of the real user id.
    static DestinationEnvironment system();
};

// `path` with the home folder written as "~" when the path lies inside it
// (the home folder itself, and /home/uv for a home of /home/u, stay as they
// are). Byte-wise on the path's text.
std::string abbreviatingHome(const std::string& path, const std::optional<std::string>& home);

// The chosen folder as the destination line shows it: the standardized path
// of what the bookmark resolves to, home abbreviated; none when it cannot be
// resolved. Runs on the GUI thread (one stat).
std::optional<std::string> bookmarkDisplayPath(const platform::Data& bookmark,
                                               const DestinationEnvironment& environment);

} // namespace corvane
