#pragma once

#include <filesystem>
#include <string>

// Path helpers with the semantics of file URLs rather than of
// std::filesystem::path: a trailing separator never hides the last component
// ("/a/b/" names "b"), and a leading dot starts a hidden name, not an
// extension (".hidden.png" has the stem ".hidden").
namespace corvane::platform {

// The one standardized form of a path: made absolute against the current
// directory when relative, lexically normalised ("." and ".." folded, repeated
// separators merged), symbolic links left unresolved, no trailing separator
// (the root stays "/"). An empty path stays empty.
std::filesystem::path standardizedPath(const std::filesystem::path& path);

// The path as a file URL reports it: the text without trailing separators
// ("/a/b/" -> "/a/b", "/" stays "/"), otherwise unchanged.
std::string urlPathString(const std::filesystem::path& path);

// The last component, ignoring trailing separators: "/a/b.png" -> "b.png",
// "/a/b/" -> "b", "/" -> "/", "" -> "".
std::string lastPathComponent(const std::filesystem::path& path);

// The extension of the last component without its dot: "a.tar.gz" -> "gz",
// ".hidden" -> "", ".hidden.png" -> "png", "name." -> "", "folder" -> "".
std::string pathExtension(const std::filesystem::path& path);

// pathExtension in ASCII lower case: "clip.MKV" -> "mkv".
std::string lowercaseExtension(const std::filesystem::path& path);

// The path with the last component's extension and its dot removed, and
// without trailing separators: "/a/b.tar.gz" -> "/a/b.tar", "/a/.hidden" and
// "/a/name." unchanged.
std::filesystem::path deletingPathExtension(const std::filesystem::path& path);

} // namespace corvane::platform
