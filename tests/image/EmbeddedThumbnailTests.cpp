/*
 * Checks that ImageIOBackend never copies a source's embedded EXIF preview into an output.
 * photoWithExifPreview writes a grey JPEG with camera metadata and puts a red JPEG preview into
 * its EXIF block through Exiv2. After each conversion, exifPreviewSize re-reads the output with
 * libvips and Exiv2. The loop covers four formats, both metadata policies and three shapes, 24
 * conversions in all.
 */
#include "CorvaneKit/image/ImageIOBackend.h"
#include "tests/image/PreparationFixtures.h"

#include <gtest/gtest.h>

namespace {

using namespace preparation;
using fixtures::TempDir;

// A small JPEG of one colour, as a camera stores its EXIF preview.
Exiv2::DataBuf jpegBytes(std::array<double, 3> rgb) {
    const fixtures::Image image = fixtures::flat(16, 12, rgb);
    void* buffer = nullptr;
    size_t length = 0;
    // libvips hands back a GLib-allocated buffer, so the bytes are copied into the DataBuf and the
    // buffer is released with g_free.
    EXPECT_EQ(vips_jpegsave_buffer(image.get(), &buffer, &length, nullptr), 0);
    Exiv2::DataBuf bytes(static_cast<const Exiv2::byte*>(buffer), static_cast<long>(length));
    g_free(buffer);
    return bytes;
}

// A grey photo with camera metadata whose EXIF block also holds a red
// preview: a stale picture that must never reach an output.
fs::path photoWithExifPreview(const TempDir& dir) {
    const auto source = dir / "camera.jpg";
    fixtures::save(fixtures::flat(64, 48, {128, 128, 128}).get(), source);
    fixtures::addMetadata(source, 1);
    auto file = Exiv2::ImageFactory::open(source.string());
    file->readMetadata();
    const Exiv2::DataBuf preview = jpegBytes({255, 0, 0});
    // The preview is set on the file's EXIF data in memory and reaches disk only with
    // writeMetadata.
    Exiv2::ExifThumb(file->exifData()).setJpegThumbnail(preview.pData_, preview.size_);
    file->writeMetadata();
    return source;
}

// The size of the preview in the EXIF block of a file; 0 without one.
long exifPreviewSize(const fs::path& path) {
    const fixtures::Image image(vips_image_new_from_file(path.c_str(), nullptr));
    if (!image) {
        // -1 marks an unreadable file, so the caller's comparison with 0 also fails.
        ADD_FAILURE() << "cannot read back " << path << ": " << vips_error_buffer();
        vips_error_clear();
        return -1;
    }
    const void* data = nullptr;
    size_t length = 0;
    if (vips_image_get_typeof(image.get(), "exif-data") == 0 ||
        vips_image_get_blob(image.get(), "exif-data", &data, &length) != 0) {
        return 0;
    }
    const auto* bytes = static_cast<const Exiv2::byte*>(data);
    // A blob that starts with the Exif header has six bytes skipped before parsing. The length
    // check keeps the subtraction from going below zero.
    const std::size_t skip =
        length > 6 && std::string_view(static_cast<const char*>(data), 4) == "Exif" ? 6 : 0;
    Exiv2::ExifData exif;
    Exiv2::ExifParser::decode(exif, bytes + skip, length - skip);
    return Exiv2::ExifThumbC(exif).copy().size_;
}

TEST(EmbeddedThumbnail, NoOutputCarriesTheSourcesExifPreview) {
    TempDir dir;
    const auto source = photoWithExifPreview(dir);
    // Guards against a fixture that failed to embed the preview, which would make every later
    // check pass trivially.
    ASSERT_GT(exifPreviewSize(source), 0);
    const ImageIOBackend backend;
    struct Shape {
        const char* name;
        ResizeRule rule;
        std::optional<CropRegion> crop;
    };
    const std::vector<Shape> shapes = {
        {"same", ResizeRule::original(), std::nullopt},
        {"resized", ResizeRule::maxLongEdge(32), std::nullopt},
        {"cropped", ResizeRule::original(), CropRegion(0.25, 0.25, 0.5, 0.5)},
    };
    // index gives every output its own file name.
    int index = 0;
    for (const char* identifier : {"public.jpeg", "public.heic", "public.avif", "public.png"}) {
        for (const auto policy :
             {MetadataPolicy::stripPrivateData, MetadataPolicy::preserveWhenSupported}) {
            for (const Shape& shape : shapes) {
                SCOPED_TRACE(std::string(identifier) + " " + shape.name +
                             (policy == MetadataPolicy::stripPrivateData ? " strip" : " preserve"));
                const auto output = dir / ("out-" + std::to_string(index++));
                backend.convert(jobFor(source, {{64, 48}},
                                       settingsFor(identifier, shape.rule, policy), shape.crop),
                                output, {});
                EXPECT_EQ(exifPreviewSize(output), 0);
            }
        }
    }
}

} // namespace
