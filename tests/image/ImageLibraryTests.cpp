/*
 * Checks the process-wide image library setup: that initialization from many threads at once
 * succeeds on every thread, which libvips loaders and savers stay usable, which type identifiers
 * are reported as readable and writable, and how loader names map to type identifiers. Images are
 * built with libvips at test time in temporary folders, and a decode is forced through vips_avg so
 * that a lazily opened file must really produce pixels.
 */
#include "CorvaneKit/platform/imageio/ImageLibrary.h"
#include "CorvaneKit/platform/uttype/UTType.h"
#include "tests/support/TempDir.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <thread>
#include <vips/vips.h>

namespace corvane::platform {
namespace {

namespace fs = std::filesystem;

bool contains(const std::vector<std::string>& list, std::string_view value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

using TemporaryFolder = corvane::testsupport::TempDir;

// Deleter for unique_ptr, so each libvips image drops its reference when its pointer goes out of
// scope.
struct ObjectUnref {
    void operator()(void* object) const { g_object_unref(object); }
};
using VipsImagePtr = std::unique_ptr<VipsImage, ObjectUnref>;

// Makes a 4 by 3 black image with three bands. A failed EXPECT still returns, so on error the
// caller gets a null pointer.
VipsImagePtr smallImage() {
    VipsImage* image = nullptr;
    EXPECT_EQ(vips_black(&image, 4, 3, "bands", 3, nullptr), 0);
    return VipsImagePtr(image);
}

// Opens the file and decodes every pixel, as a conversion would.
bool decodes(const fs::path& file) {
    // Opening a file only reads its header. Averaging every pixel forces the loader to decode the
    // data.
    VipsImagePtr image(vips_image_new_from_file(file.c_str(), nullptr));
    double average = 0;
    const bool ok = image && vips_avg(image.get(), &average, nullptr) == 0;
    // Clears the libvips error buffer, so a failure here leaves no message behind for later
    // checks.
    vips_error_clear();
    return ok;
}

TEST(ImageLibrary, StartsOnceFromManyThreads) {
    std::atomic<int> started{0};
    std::vector<std::jthread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&] { started += initializeImageLibrary() ? 1 : 0; });
    }
    // Destroying the jthreads joins them, so every initializeImageLibrary call has returned before
    // the count is read.
    threads.clear();
    EXPECT_EQ(started.load(), 8);
    // After initialization the operation cache holds zero entries, and at least one worker thread
    // is allowed.
    EXPECT_EQ(vips_cache_get_max(), 0);
    EXPECT_GE(vips_concurrency_get(), 1);
}

TEST(ImageLibrary, OnlyAllowedLoadersDecode) {
    ASSERT_TRUE(initializeImageLibrary());
    TemporaryFolder folder;
    const fs::path png = folder / "allowed.png";
    const fs::path ppm = folder / "blocked.ppm";
    VipsImagePtr image = smallImage();
    ASSERT_EQ(vips_pngsave(image.get(), png.c_str(), nullptr), 0);
    ASSERT_EQ(vips_ppmsave(image.get(), ppm.c_str(), nullptr), 0);

    EXPECT_TRUE(decodes(png));
    // libvips writes the PPM without trouble, but it must not load once the library is
    // initialized.
    EXPECT_FALSE(decodes(ppm));

    // A BMP is readable only through the loader that runs other programs.
    const fs::path bmp = folder / "blocked.bmp";
    const std::string command =
        "ffmpeg -loglevel error -f lavfi -i color=red:s=4x3 -frames:v 1 '" + bmp.string() + "'";
    // Needs ffmpeg on the PATH to make the BMP, because the saver that would write it is itself
    // blocked, as the next test shows.
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_FALSE(decodes(bmp));
}

TEST(ImageLibrary, SaverThatRunsOtherProgramsIsBlocked) {
    ASSERT_TRUE(initializeImageLibrary());
    TemporaryFolder folder;
    VipsImagePtr image = smallImage();
    const fs::path out = folder / "out.bmp";
    EXPECT_NE(vips_magicksave(image.get(), out.c_str(), nullptr), 0);
    vips_error_clear();
    EXPECT_FALSE(fs::exists(out));
}

TEST(ImageLibrary, ProbedTypesOnThisMachine) {
    const auto& readable = readableImageTypeIdentifiers();
    const auto& writable = writableImageTypeIdentifiers();
    // The result depends on the libvips modules installed on the machine that runs the test.
    for (std::string_view id :
         {"public.png", "public.jpeg", "public.heic", "public.avif", "public.tiff",
          "com.compuserve.gif", "org.webmproject.webp", "com.adobe.pdf"}) {
        EXPECT_TRUE(contains(readable, id)) << id;
    }
    for (std::string_view id : {"public.png", "public.jpeg", "public.heic", "public.avif",
                                "public.tiff", "com.compuserve.gif"}) {
        EXPECT_TRUE(contains(writable, id)) << id;
    }
    // WebP is written by its own backend, never by the image library.
    EXPECT_FALSE(contains(writable, "org.webmproject.webp"));
    // The cached list and a fresh probe must agree.
    EXPECT_EQ(probeWritableImageTypeIdentifiers(), writable);
}

TEST(ImageLibrary, EveryProbedTypeIsAnImageOrPDFInTheTypeTable) {
    std::vector<std::string> all = readableImageTypeIdentifiers();
    const auto& writable = writableImageTypeIdentifiers();
    // Writable identifiers are appended to the readable ones, so one loop checks both lists
    // against the standard type table.
    all.insert(all.end(), writable.begin(), writable.end());
    for (const std::string& id : all) {
        const UTType* type = TypeTable::standard().type(id);
        ASSERT_NE(type, nullptr) << id;
        EXPECT_TRUE(type->conforms(uttype::image) || type->conforms(uttype::pdf)) << id;
    }
}

TEST(ImageLibrary, LoaderNamesMapToTypes) {
    struct Case {
        std::string_view loader;
        std::string_view compression;
        std::optional<std::string> expected;
    };
    // The suffixes _source and _buffer make no difference. For heifload the compression picks the
    // type: hevc gives public.heic, av1 gives public.avif and an empty one gives public.heif. A
    // blocked loader or an empty name gives no identifier.
    const Case cases[] = {
        {"jpegload", "", "public.jpeg"},     {"pngload_source", "", "public.png"},
        {"heifload", "hevc", "public.heic"}, {"heifload_buffer", "av1", "public.avif"},
        {"heifload", "", "public.heif"},     {"gifload", "", "com.compuserve.gif"},
        {"pdfload", "", "com.adobe.pdf"},    {"magickload", "", std::nullopt},
        {"ppmload", "", std::nullopt},       {"", "", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(typeIdentifierForLoader(c.loader, c.compression), c.expected) << c.loader;
    }
}

} // namespace
} // namespace corvane::platform
