#include "CorvaneKit/platform/foundation/FilePath.h"
#include "CorvaneKit/platform/foundation/Text.h"

#include <gtest/gtest.h>

namespace corvane::platform {
namespace {

struct PathCase {
    const char* path;
    const char* lastComponent;
    const char* extension;
    const char* withoutExtension;
    const char* urlPath;
};

TEST(FilePath, ComponentsFollowFileUrlRules) {
    const PathCase cases[] = {
        {"/a/b.png", "b.png", "png", "/a/b", "/a/b.png"},
        {"/a/b/", "b", "", "/a/b", "/a/b"},
        {"/a/b.png//", "b.png", "png", "/a/b", "/a/b.png"},
        {"/a/archive.tar.gz", "archive.tar.gz", "gz", "/a/archive.tar", "/a/archive.tar.gz"},
        {"/a/.hidden", ".hidden", "", "/a/.hidden", "/a/.hidden"},
        {"/a/.hidden.png", ".hidden.png", "png", "/a/.hidden", "/a/.hidden.png"},
        {"/a/name.", "name.", "", "/a/name.", "/a/name."},
        {"/a/..", "..", "", "/a/..", "/a/.."},
        {"/a.d/b", "b", "", "/a.d/b", "/a.d/b"},
        {"/a/My Photo: 1.JPG", "My Photo: 1.JPG", "JPG", "/a/My Photo: 1", "/a/My Photo: 1.JPG"},
        {"/", "/", "", "/", "/"},
        {"//", "/", "", "/", "/"},
        {"b.png", "b.png", "png", "b", "b.png"},
        {"", "", "", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(lastPathComponent(c.path), c.lastComponent);
        EXPECT_EQ(pathExtension(c.path), c.extension);
        EXPECT_EQ(lowercaseExtension(c.path), asciiLowercased(c.extension));
        EXPECT_EQ(deletingPathExtension(c.path).native(), c.withoutExtension);
        EXPECT_EQ(urlPathString(c.path), c.urlPath);
    }
}

TEST(FilePath, StandardizedIsNormalAbsoluteWithoutTrailingSeparator) {
    const std::pair<const char*, const char*> cases[] = {
        {"/a/b/", "/a/b"}, {"/a//b/./c/../d", "/a/b/d"},
        {"/a/b/..", "/a"}, {"/..", "/"},
        {"/", "/"},        {"///", "/"},
        {"", ""},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(standardizedPath(input).native(), expected) << input;
    }
    const auto cwd = std::filesystem::current_path();
    EXPECT_EQ(standardizedPath("x/y/"), cwd / "x" / "y");
}

TEST(FilePath, StandardizedKeepsSymbolicLinks) {
    const auto dir = std::filesystem::temp_directory_path() / "plumox-filepath-link-test";
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir / "real");
    std::filesystem::create_directory_symlink(dir / "real", dir / "link");
    EXPECT_EQ(standardizedPath(dir / "link" / "."), dir / "link");
    std::filesystem::remove_all(dir);
}

} // namespace
} // namespace corvane::platform
