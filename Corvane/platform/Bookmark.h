#pragma once

#include "CorvaneKit/platform/foundation/Data.h"

#include <filesystem>
#include <stdexcept>
#include <string>

namespace corvane::platform {

// Why a bookmark could not be made or resolved; what() is the user's text.
class BookmarkError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// What a bookmark resolves to. `isStale` says the folder at the stored path
// is no longer the one the bookmark was made of (it was moved away and
// something else, or a new folder, took its place): make a new bookmark.
struct ResolvedBookmark {
    std::filesystem::path url;
    bool isStale = false;
};

// A durable reference to a folder: a small versioned blob holding the
// absolute path with the device and inode it had. No sandbox exists here, so
// a bookmark grants nothing beyond what the file system allows; it only
// remembers which folder the user chose. Any thread.

// Throws BookmarkError when the path is not absolute or is not a folder.
Data createBookmark(const std::filesystem::path& folder);

// Throws BookmarkError for a blob that is not a bookmark of this version
// (any length, any bytes are safe to pass) and for a path that is no longer
// a folder. Never searches for a moved folder: the stored path is the answer.
ResolvedBookmark resolveBookmark(const Data& bookmark);

} // namespace corvane::platform
