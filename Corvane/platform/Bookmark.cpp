/*
 * Encodes a chosen folder as a byte blob and decodes it back. Creation checks that the path names
 * an existing directory; resolution checks that the blob is well formed and that the path still
 * leads to one. The device and inode stored at creation are compared with the current ones to flag
 * a folder replaced at the same path.
 */
#include "Corvane/platform/Bookmark.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace corvane::platform {

namespace {

// "CVBM", version, then device and inode (8 bytes each, little-endian), the
// path's length (4 bytes) and its bytes.
constexpr std::array<std::uint8_t, 4> magic{'C', 'V', 'B', 'M'};
constexpr std::uint8_t version = 1;
// 4 + 1 + 8 + 8 + 4 = 25 bytes, so the device starts at offset 5, the inode at 13 and the length
// at 21.
constexpr std::size_t headerSize = magic.size() + 1 + 8 + 8 + 4;
constexpr std::size_t maximumPathBytes = 64 * 1024;

const char* const corruptText = "The data couldn’t be read because it isn’t in the correct format.";

// Writes the lowest `bytes` bytes of value, least significant first; the 64 KiB path cap keeps the
// length within its 4 bytes.
void appendLittleEndian(Data& out, std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

std::uint64_t readLittleEndian(const Data& in, std::size_t offset, int bytes) {
    std::uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) {
        value |= static_cast<std::uint64_t>(in[offset + static_cast<std::size_t>(i)]) << (8 * i);
    }
    return value;
}

} // namespace

Data createBookmark(const std::filesystem::path& folder) {
    if (!folder.is_absolute()) {
        throw BookmarkError("The file couldn’t be opened.");
    }
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0) {
        throw BookmarkError(std::strerror(errno));
    }
    if (!S_ISDIR(info.st_mode)) {
        throw BookmarkError(std::strerror(ENOTDIR));
    }
    const std::string& text = folder.native();
    if (text.size() > maximumPathBytes) {
        throw BookmarkError(std::strerror(ENAMETOOLONG));
    }
    Data out(magic.begin(), magic.end());
    out.push_back(version);
    appendLittleEndian(out, static_cast<std::uint64_t>(info.st_dev), 8);
    appendLittleEndian(out, static_cast<std::uint64_t>(info.st_ino), 8);
    appendLittleEndian(out, text.size(), 4);
    out.insert(out.end(), text.begin(), text.end());
    return out;
}

ResolvedBookmark resolveBookmark(const Data& bookmark) {
    if (bookmark.size() < headerSize || !std::equal(magic.begin(), magic.end(), bookmark.begin()) ||
        bookmark[magic.size()] != version) {
        throw BookmarkError(corruptText);
    }
    const std::uint64_t device = readLittleEndian(bookmark, 5, 8);
    const std::uint64_t inode = readLittleEndian(bookmark, 13, 8);
    const std::uint64_t length = readLittleEndian(bookmark, 21, 4);
    // Size is already at least headerSize here, so the subtraction cannot wrap; the length must
    // equal the remaining bytes exactly, which also rejects trailing bytes.
    if (length == 0 || length > maximumPathBytes || bookmark.size() - headerSize != length) {
        throw BookmarkError(corruptText);
    }
    std::string text(bookmark.begin() + static_cast<std::ptrdiff_t>(headerSize), bookmark.end());
    // Length is nonzero, so front() is defined; an embedded NUL would cut the path short when
    // passed to stat.
    if (text.find('\0') != std::string::npos || text.front() != '/') {
        throw BookmarkError(corruptText);
    }
    struct stat info {};
    if (::stat(text.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        throw BookmarkError("The file couldn’t be opened because it doesn’t exist.");
    }
    const bool sameFolder = static_cast<std::uint64_t>(info.st_dev) == device &&
                            static_cast<std::uint64_t>(info.st_ino) == inode;
    return {std::filesystem::path(std::move(text)), !sameFolder};
}

} // namespace corvane::platform
