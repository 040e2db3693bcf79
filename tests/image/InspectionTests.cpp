/*
 * Exercises ImageInspector::inspect and ImageInspector::thumbnail on files made by the fixtures,
 * then ImportDiscovery::makeAssets and an ImageIOBackend conversion. The checks cover descriptor
 * fields, upright sizes under each EXIF orientation, HDR detection, and the size, depth and
 * content of thumbnails. They also cover agreement between serial and concurrent calls, and the
 * CorvaneError case raised by each kind of bad input. Inputs that fail inspection never become
 * assets. Inputs that inspect but cannot be drawn become assets without a thumbnail.
 */
#include "CorvaneKit/core/CorvaneError.h"
#include "CorvaneKit/image/ImageIOBackend.h"
#include "CorvaneKit/image/ImageInspector.h"
#include "CorvaneKit/image/ImportDiscovery.h"
#include "tests/image/InspectionFixtures.h"
#include "tests/image/PreparationFixtures.h"

#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <sys/stat.h>
#include <thread>

namespace corvane {
namespace {

using namespace corvane::testing;
using Case = CorvaneError::Case;

// Returns the error case inspect raises for the file, or nullopt on success. Every error must also
// carry the path that was passed in.
std::optional<Case> inspectError(const fs::path& file) {
    try {
        ImageInspector::inspect(file);
    } catch (const CorvaneError& error) {
        EXPECT_EQ(error.url(), file);
        return error.errorCase();
    }
    return std::nullopt;
}

std::optional<Case> thumbnailError(const fs::path& file) {
    try {
        // Only whether the call throws, and with which case, matters here.
        ImageInspector::thumbnail(file, 480);
    } catch (const CorvaneError& error) {
        EXPECT_EQ(error.url(), file);
        return error.errorCase();
    }
    return std::nullopt;
}

// Reads the width and height of thumbnail bytes. It also checks, by the name of the loader libvips
// picks, that the bytes are a PNG.
PixelSize pngSize(const platform::Data& png) {
    VipsImage* image = vips_image_new_from_buffer(png.data(), png.size(), "", nullptr);
    EXPECT_NE(image, nullptr);
    FixtureImage owned(image);
    EXPECT_EQ(std::string(vips_foreign_find_load_buffer(png.data(), png.size())),
              "VipsForeignLoadPngBuffer");
    return {vips_image_get_width(image), vips_image_get_height(image)};
}

TEST(ImageInspection, DescribesGeneratedImages) {
    struct Row {
        std::string name;
        std::function<void(const fs::path&)> make;
        PixelSize size;
        std::int64_t frames;
        std::int64_t depth;
        bool alpha;
        std::optional<std::string> profile;
        std::int64_t orientation;
        std::string type;
    };
    // rotated.jpg is stored 4032 by 3024 with orientation 6, so the descriptor gives the upright
    // 3024 by 4032 and still reports 6. Orientation 3 is a half turn, so its sides stay. The GIF
    // counts its 12 frames and the PDF its 3 pages as frames. Both report alpha, and the 200 by
    // 100 point page gives 200 by 100 pixels.
    const std::vector<Row> rows{
        {"rotated.jpg",
         [](const fs::path& f) { saveJPEG(f, 4032, 3024, 6); },
         {3024, 4032},
         1,
         8,
         false,
         std::nullopt,
         6,
         "public.jpeg"},
        {"upside-down.jpg",
         [](const fs::path& f) { saveJPEG(f, 4032, 3024, 3); },
         {4032, 3024},
         1,
         8,
         false,
         std::nullopt,
         3,
         "public.jpeg"},
        {"deep.png",
         [](const fs::path& f) { save(to16Bit(markedImage(30, 20).get()).get(), f); },
         {30, 20},
         1,
         16,
         false,
         std::nullopt,
         1,
         "public.png"},
        {"plain.png",
         [](const fs::path& f) { savePNG(f, 30, 20); },
         {30, 20},
         1,
         8,
         false,
         std::nullopt,
         1,
         "public.png"},
        {"alpha.png",
         [](const fs::path& f) { save(withAlpha(markedImage(30, 20).get()).get(), f); },
         {30, 20},
         1,
         8,
         true,
         std::nullopt,
         1,
         "public.png"},
        {"named.png",
         [](const fs::path& f) { savePNGWithProfile(f, iccProfile(L"Studio RGB")); },
         {8, 6},
         1,
         8,
         false,
         "Studio RGB",
         1,
         "public.png"},
        {"frames.gif",
         [](const fs::path& f) { saveAnimatedGIF(f, 24, 18, 12); },
         {24, 18},
         12,
         8,
         true,
         std::nullopt,
         1,
         "com.compuserve.gif"},
        {"pages.pdf",
         [](const fs::path& f) { savePDF(f, 200, 100, 3); },
         {200, 100},
         3,
         8,
         true,
         std::nullopt,
         1,
         "com.adobe.pdf"},
        // libheif turns the picture itself; the EXIF 6 it also carries must
        // not swap the size a second time.
        {"turned.heic",
         [](const fs::path& f) {
             // The fields in order: HEVC, 64 by 48, a 90 degree clockwise turn, then EXIF
             // orientation 6; there is no nclx box and no preview.
             saveHeif(f, {heif_compression_HEVC, 64, 48, heif_orientation_rotate_90_cw, 6});
         },
         {48, 64},
         1,
         8,
         false,
         std::nullopt,
         1,
         "public.heic"},
    };
    TemporaryFolder folder;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const fs::path file = folder / row.name;
        row.make(file);
        const ImageDescriptor descriptor = ImageInspector::inspect(file);
        EXPECT_EQ(descriptor.pixelSize, row.size);
        EXPECT_EQ(descriptor.frameCount, row.frames);
        EXPECT_EQ(descriptor.bitDepth, row.depth);
        EXPECT_EQ(descriptor.hasAlpha, row.alpha);
        EXPECT_FALSE(descriptor.isHDR);
        EXPECT_EQ(descriptor.colorProfileName, row.profile);
        // The reported file size must be the size on disk.
        EXPECT_EQ(descriptor.fileSize, static_cast<std::int64_t>(fs::file_size(file)));
        EXPECT_EQ(descriptor.orientation, row.orientation);
        EXPECT_EQ(descriptor.typeIdentifier, row.type);
    }
}

// Orientations 5 to 8 turn the picture by a quarter, so the upright size has
// its sides swapped; 1 to 4 keep them.
TEST(ImageInspection, EveryOrientationGivesTheUprightSize) {
    TemporaryFolder folder;
    for (int orientation = 1; orientation <= 8; ++orientation) {
        SCOPED_TRACE(orientation);
        const fs::path file = folder / ("o" + std::to_string(orientation) + ".jpg");
        saveJPEG(file, 40, 30, orientation);
        const ImageDescriptor descriptor = ImageInspector::inspect(file);
        // The file is stored as 40 by 30, so orientation 6, for example, must give 30 by 40.
        EXPECT_EQ(descriptor.pixelSize, orientation >= 5 ? PixelSize(30, 40) : PixelSize(40, 30));
        EXPECT_EQ(descriptor.orientation, orientation);
    }
}

TEST(ImageInspection, HDRFollowsTheSignalsOfTheFile) {
    TemporaryFolder folder;
    // The AVIF carries transfer 16 in an nclx box, and the PNG carries transfer 18 in a cICP
    // chunk. Each must be read as HDR, while the JPEG, with neither, stays SDR.
    saveHeif(folder / "pq.avif", {heif_compression_AV1, 32, 32, heif_orientation_normal, 0, 16});
    savePNGWithCICP(folder / "hlg.png", 18);
    saveJPEG(folder / "sdr.jpg", 32, 32);
    EXPECT_TRUE(ImageInspector::inspect(folder / "pq.avif").isHDR);
    EXPECT_TRUE(ImageInspector::inspect(folder / "hlg.png").isHDR);
    EXPECT_FALSE(ImageInspector::inspect(folder / "sdr.jpg").isHDR);
}

TEST(ImageInspection, ThumbnailsAreSmallUprightPNGs) {
    struct Row {
        int width, height, orientation;
        PixelSize expected;
    };
    // The limit applies to the longer upright side. 6000 by 4000 becomes 480 by 320, since 4000 *
    // 480 / 6000 = 320. 1200 by 900 with orientation 6 is upright 900 by 1200, so it becomes 360
    // by 480.
    const std::vector<Row> rows{
        {6000, 4000, 1, {480, 320}},
        {300, 200, 1, {300, 200}},  // never enlarged
        {1200, 900, 6, {360, 480}}, // a portrait photo stored landscape comes out upright
    };
    TemporaryFolder folder;
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.width) + "x" + std::to_string(row.height));
        const fs::path file = folder / ("photo-" + std::to_string(row.width) + "-" +
                                        std::to_string(row.orientation) + ".jpg");
        saveJPEG(file, row.width, row.height, row.orientation);
        const platform::Data png = ImageInspector::thumbnail(file, 480);
        EXPECT_EQ(pngSize(png), row.expected);
    }
}

// A HEIF may carry a smaller preview of its image, which can be stale: both
// the import thumbnail and a conversion show the image itself.
TEST(ImageInspection, HeifPreviewIsNeverDecodedInPlaceOfTheImage) {
    TemporaryFolder folder;
    const fs::path file = folder / "with-preview.heic";
    // A 256 by 192 HEVC image that carries a blue preview whose longer side is 128.
    saveHeif(file, {heif_compression_HEVC, 256, 192, heif_orientation_normal, 0, 0, 128});
    const auto shows = [](VipsImage* image) {
        // The centre lies outside the red marker, so blue there means the preview was decoded. The
        // point (2, 2) lies inside the marker of the real image.
        const auto centre = pixelAt(image, image->Xsize / 2, image->Ysize / 2);
        EXPECT_LT(centre[2], 100) << "the blue preview was decoded";
        EXPECT_TRUE(isRed(pixelAt(image, 2, 2))) << "the marker of the image is missing";
    };

    // A limit of 64 keeps the 256 by 192 aspect, which gives 64 by 48.
    const platform::Data png = ImageInspector::thumbnail(file, 64);
    EXPECT_EQ(pngSize(png), PixelSize(64, 48));
    const FixtureImage thumbnail(vips_image_new_from_buffer(png.data(), png.size(), "", nullptr));
    ASSERT_NE(thumbnail.get(), nullptr);
    shows(thumbnail.get());

    const ImageIOBackend backend;
    // A PNG conversion with a maximum width of 64 must also start from the full image.
    const auto job = preparation::jobFor(
        file, {{256, 192}}, preparation::settingsFor("public.png", ResizeRule::maxWidth(64)));
    backend.convert(job, folder / "out.png", {});
    const FixtureImage converted(vips_image_new_from_file((folder / "out.png").c_str(), nullptr));
    ASSERT_NE(converted.get(), nullptr);
    EXPECT_EQ(converted->Xsize, 64);
    shows(converted.get());
}

// Thumbnails are previews: a 16-bit source gives an 8-bit PNG whose grey is
// converted, not clipped to white.
TEST(ImageInspection, ThumbnailOfSixteenBitSourceIsEightBit) {
    TemporaryFolder folder;
    const fs::path file = folder / "deep.png";
    // markedImage(640, 400) has a 100-pixel marker. The 480 by 300 thumbnail shrinks it to about
    // 75 pixels, so (400, 250) falls on grey.
    save(to16Bit(markedImage(640, 400).get()).get(), file);
    const platform::Data png = ImageInspector::thumbnail(file, 480);
    FixtureImage image(vips_image_new_from_buffer(png.data(), png.size(), "", nullptr));
    ASSERT_NE(image.get(), nullptr);
    EXPECT_EQ(vips_image_get_format(image.get()), VIPS_FORMAT_UCHAR);
    double pixel[4] = {};
    double* values = nullptr;
    int count = 0;
    ASSERT_EQ(vips_getpoint(image.get(), &values, &count, 400, 250, nullptr), 0);
    std::copy(values, values + std::min(count, 4), pixel);
    g_free(values);
    EXPECT_NEAR(pixel[0], 40.0, 2.0); // the marked image's dark grey
}

// Imports inspect many files at once; the results must not depend on it.
TEST(ImageInspection, ConcurrentCallsAgree) {
    TemporaryFolder folder;
    // One file for each path: a rotated JPEG, a PNG, a default HEIF, and a text file whose failure
    // is described by its error case.
    const std::vector<fs::path> files{folder / "a.jpg", folder / "b.png", folder / "c.heic",
                                      folder / "d.txt"};
    saveJPEG(files[0], 640, 480, 6);
    savePNG(files[1], 300, 200);
    saveHeif(files[2], {});
    writeBytes(files[3], "text");
    // Each file's inspection and thumbnail results go into one string, so any difference between
    // calls shows in the comparison.
    const auto describe = [](const fs::path& file) -> std::string {
        try {
            const ImageDescriptor d = ImageInspector::inspect(file);
            return std::to_string(d.pixelSize.width) + "x" + std::to_string(d.pixelSize.height) +
                   " " + d.typeIdentifier.value_or("?") + " thumbnail " +
                   std::to_string(ImageInspector::thumbnail(file, 64).size()) + " bytes";
        } catch (const CorvaneError& error) {
            return "error " + std::to_string(static_cast<int>(error.errorCase()));
        }
    };
    std::vector<std::string> serial;
    for (const auto& file : files) {
        serial.push_back(describe(file));
    }
    // Six threads each run five rounds over the same files. Results are cleared every round, so
    // only the last round is compared. The inner scope joins all the jthreads before the
    // comparison.
    std::vector<std::vector<std::string>> parallel(6);
    {
        std::vector<std::jthread> threads;
        for (auto& results : parallel) {
            threads.emplace_back([&] {
                for (int round = 0; round < 5; ++round) {
                    results.clear();
                    for (const auto& file : files) {
                        results.push_back(describe(file));
                    }
                }
            });
        }
    }
    for (const auto& results : parallel) {
        EXPECT_EQ(results, serial);
    }
}

// Every kind of file a dropped folder may hold goes through inspection,
// thumbnails and asset making without a crash, a pixel decode of a
// decompression bomb, or another program being started.
TEST(ImageInspection, BadInputFailsWithTheRightError) {
    struct Row {
        std::string name;
        std::function<void(const fs::path&)> make; // empty: the file does not exist
        std::optional<Case> inspect;               // empty: inspection succeeds
        std::optional<Case> thumbnail;             // empty: a thumbnail is made
    };
    // A PNG cut `keep` bytes after its start, or `drop` bytes before its end.
    const auto cutPNG = [](std::size_t keep, std::size_t drop) {
        return [keep, drop](const fs::path& f) {
            const fs::path whole = f.parent_path() / "whole.png";
            savePNG(whole, 64, 64);
            const std::string bytes = readBytes(whole);
            writeBytes(f, bytes.substr(0, keep > 0 ? keep : bytes.size() - drop));
            fs::remove(whole);
        };
    };
    // A missing file and a FIFO fail the same way. Opening a FIFO for reading waits for a writer,
    // so this test would hang if either call did that. cutPNG(20, 0) keeps 8 signature bytes, 8
    // bytes of IHDR length and type, and only the 4 width bytes, so no height can be read.
    // cutPNG(0, 12 + 8) removes the 12-byte IEND chunk and the last 8 bytes of the image-data
    // chunk.
    const std::vector<Row> rows{
        {"missing.png", {}, Case::unsupportedImage, Case::cannotCreateSource},
        {"fifo.png", [](const fs::path& f) { ASSERT_EQ(::mkfifo(f.c_str(), 0600), 0); },
         Case::unsupportedImage, Case::cannotCreateSource},
        {"notes.txt", [](const fs::path& f) { writeBytes(f, "Shopping list\nmilk\n"); },
         Case::cannotCreateSource, Case::cannotDecode},
        {"empty.jpg", [](const fs::path& f) { writeBytes(f, ""); }, Case::cannotCreateSource,
         Case::cannotDecode},
        {"image.ppm",
         [](const fs::path& f) {
             // The PPM saver still works even though the loader is blocked, so the file on disk is
             // a real PPM.
             ASSERT_EQ(vips_ppmsave(markedImage(8, 6).get(), f.c_str(), nullptr), 0);
         },
         Case::cannotCreateSource, Case::cannotDecode},
        // Only ImageMagick reads BMP here, and it is never used: it starts
        // other programs for some formats.
        {"one-pixel.bmp",
         [](const fs::path& f) {
             std::string bmp("BM", 2);
             const auto le32 = [](std::uint32_t v) {
                 return std::string{static_cast<char>(v), static_cast<char>(v >> 8),
                                    static_cast<char>(v >> 16), static_cast<char>(v >> 24)};
             };
             bmp += le32(58) + le32(0) + le32(54);                               // file header
             bmp += le32(40) + le32(1) + le32(1) + std::string("\1\0\x18\0", 4); // 1x1, 24 bits
             bmp += le32(0) + le32(4) + le32(2835) + le32(2835) + le32(0) + le32(0);
             bmp += std::string("\0\0\xFF\0", 4); // one red pixel, row padded to 4 bytes
             writeBytes(f, bmp);
         },
         Case::cannotCreateSource, Case::cannotDecode},
        {"cut-header.png", cutPNG(20, 0), Case::invalidDimensions, Case::cannotDecode},
        // The header is whole, so inspection succeeds; the pixels are not,
        // and a decode never fills the gap with grey, so the file becomes
        // an asset without a thumbnail.
        {"cut-pixels.png", cutPNG(0, 12 + 8), std::nullopt, Case::cannotDecode},
        // Frames whose compressed data is garbage: an image that inspects
        // but cannot be drawn becomes an asset without a thumbnail.
        {"garbled.gif",
         [](const fs::path& f) {
             save(noiseImage(64, 64).get(), f);
             std::string data = readBytes(f);
             // Overwrites everything from the middle up to the last 8 bytes with one fixed byte.
             // The header and the final bytes stay as saved, so the file still inspects but its
             // frame data is garbage.
             for (std::size_t i = data.size() / 2; i + 8 < data.size(); ++i) {
                 data[i] = static_cast<char>(0xA5);
             }
             writeBytes(f, data);
         },
         std::nullopt, Case::cannotDecode},
        {"bomb.png", [](const fs::path& f) { savePNGBomb(f, 100000, 100000); },
         Case::invalidDimensions, Case::cannotDecode},
    };
    TemporaryFolder folder;
    std::vector<DiscoveredInput> inputs;
    std::vector<std::pair<std::string, bool>> expectedAssets; // name, has a thumbnail
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const fs::path file = folder / row.name;
        if (row.make) {
            row.make(file);
        }
        EXPECT_EQ(inspectError(file), row.inspect);
        EXPECT_EQ(thumbnailError(file), row.thumbnail);
        // Every file goes to discovery, even missing ones. Each is a loose file whose relative
        // path is the row name.
        inputs.push_back({file, file, ImportKind::looseFile, row.name});
        // Only files that inspect are expected as assets, in input order. Each has a thumbnail
        // exactly when one could be made.
        if (!row.inspect) {
            expectedAssets.emplace_back(row.name, !row.thumbnail);
        }
    }
    std::vector<std::pair<std::string, bool>> assets;
    // makeAssets itself must drop the inputs that fail and keep the survivors in order.
    for (const ImportedAsset& asset : ImportDiscovery::makeAssets(inputs)) {
        assets.emplace_back(asset.relativePath, asset.thumbnailData.has_value());
    }
    EXPECT_EQ(assets, expectedAssets);
}

} // namespace
} // namespace corvane
