/*
 * Turns a folder bookmark into the short path the destination line shows. The environment resolves
 * the bookmark and supplies the home folder; the path is standardized, then a home prefix becomes
 * "~". system() wires the real resolver and a lookup of the real user id in the password database.
 */
#include "Corvane/inspector/DestinationPathText.h"

#include "Corvane/platform/Bookmark.h"
#include "CorvaneKit/platform/foundation/FilePath.h"

#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace corvane {
namespace {

std::optional<std::string> homeOfRealUser() {
    long bufferSize = sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf returns -1 when it has no limit to give; a 16384-byte buffer is used then.
    if (bufferSize <= 0) {
        bufferSize = 16384;
    }
    std::vector<char> buffer(static_cast<std::size_t>(bufferSize));
    passwd entry{};
    passwd* found = nullptr;
    // A lookup error, no entry, or an empty home field all mean no home, so paths stay
    // unabbreviated.
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
        !found->pw_dir || found->pw_dir[0] == '\0') {
        return std::nullopt;
    }
    return std::string(found->pw_dir);
}

std::optional<std::filesystem::path> resolveWithoutAccess(const platform::Data& bookmark) {
    try {
        return platform::resolveBookmark(bookmark).url; // staleness does not matter here
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace

DestinationEnvironment DestinationEnvironment::system() {
    return {resolveWithoutAccess, homeOfRealUser};
}

std::string abbreviatingHome(const std::string& path, const std::optional<std::string>& home) {
    if (!home || home->empty()) {
        return path;
    }
    // Adding "/" keeps /home/uv from matching a home of /home/u. substr keeps that slash, so
    // /home/u/Movies becomes ~/Movies.
    const std::string prefix = *home + "/";
    if (path.starts_with(prefix)) {
        return "~" + path.substr(home->size());
    }
    return path;
}

std::optional<std::string> bookmarkDisplayPath(const platform::Data& bookmark,
                                               const DestinationEnvironment& environment) {
    const auto folder = environment.resolveBookmark(bookmark);
    if (!folder) {
        return std::nullopt;
    }
    const std::string path = platform::urlPathString(platform::standardizedPath(*folder));
    return abbreviatingHome(path, environment.homeDirectory());
}

} // namespace corvane
