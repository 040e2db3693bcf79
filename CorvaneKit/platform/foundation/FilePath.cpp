/*
 * Implements path helpers with file-URL semantics by working on the native path text, not on
 * std::filesystem::path's own decomposition. Each helper first strips trailing slashes. It then
 * takes the last component after the final slash and finds the extension at that component's last
 * dot. A dot at the start or the end of the component does not count as an extension dot.
 */
#include "CorvaneKit/platform/foundation/FilePath.h"

#include "CorvaneKit/platform/foundation/Text.h"

#include <string_view>
#include <system_error>

namespace corvane::platform {
namespace {

// The path's text without trailing separators; a path made only of
// separators becomes "/".
std::string_view withoutTrailingSeparators(std::string_view text) {
    if (text.empty()) {
        return text;
    }
    // find_last_not_of returns npos only when every character is '/', so "///" collapses to "/".
    const auto last = text.find_last_not_of('/');
    if (last == std::string_view::npos) {
        return "/";
    }
    return text.substr(0, last + 1);
}

// Index of the dot that starts the extension of `component`, or npos.
std::size_t extensionDot(std::string_view component) {
    const auto dot = component.rfind('.');
    // A dot at index 0 starts a hidden name, and a final dot leaves an empty extension. So ".png"
    // and "name." have none, while "a.tar.gz" yields the dot before "gz".
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == component.size()) {
        return std::string_view::npos;
    }
    return dot;
}

std::string_view lastComponentOf(std::string_view trimmed) {
    // The root has no component after a slash, so it stands as its own last component.
    if (trimmed == "/") {
        return trimmed;
    }
    const auto slash = trimmed.rfind('/');
    return slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1);
}

} // namespace

std::filesystem::path standardizedPath(const std::filesystem::path& path) {
    if (path.empty()) {
        return path;
    }
    std::filesystem::path absolute = path;
    if (path.is_relative()) {
        std::error_code error;
        // When absolute() fails, the relative path is kept and only normalised, so nothing throws.
        absolute = std::filesystem::absolute(path, error);
        if (error) {
            absolute = path;
        }
    }
    // lexically_normal can leave a trailing slash ("/a/b/.." gives "/a/"), and the trim below
    // removes it.
    const std::string normal = absolute.lexically_normal().native();
    return std::filesystem::path(std::string(withoutTrailingSeparators(normal)));
}

std::string urlPathString(const std::filesystem::path& path) {
    return std::string(withoutTrailingSeparators(path.native()));
}

std::string lastPathComponent(const std::filesystem::path& path) {
    return std::string(lastComponentOf(withoutTrailingSeparators(path.native())));
}

std::string pathExtension(const std::filesystem::path& path) {
    const auto component = lastComponentOf(withoutTrailingSeparators(path.native()));
    // The root has no extension, so it skips the dot search.
    if (component == "/") {
        return {};
    }
    const auto dot = extensionDot(component);
    return dot == std::string_view::npos ? std::string() : std::string(component.substr(dot + 1));
}

std::string lowercaseExtension(const std::filesystem::path& path) {
    return asciiLowercased(pathExtension(path));
}

std::filesystem::path deletingPathExtension(const std::filesystem::path& path) {
    const auto trimmed = withoutTrailingSeparators(path.native());
    const auto component = lastComponentOf(trimmed);
    // The root comes back unchanged rather than cut.
    if (component == "/") {
        return std::filesystem::path(std::string(trimmed));
    }
    const auto dot = extensionDot(component);
    if (dot == std::string_view::npos) {
        return std::filesystem::path(std::string(trimmed));
    }
    // Example: trimmed "/a/b.tar.gz" has 11 characters and component "b.tar.gz" has 8, with its
    // dot at 5. So cut = 11 - 8 + 5 = 8, which leaves "/a/b.tar".
    const auto cut = trimmed.size() - component.size() + dot;
    return std::filesystem::path(std::string(trimmed.substr(0, cut)));
}

} // namespace corvane::platform
