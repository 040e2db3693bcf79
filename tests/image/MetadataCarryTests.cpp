// Photo details under "preserve", through formats whose EXIF libvips alone
// would not write (TIFF) or not read (a PNG's EXIF text chunk, a TIFF's EXIF
// and GPS directories).

#include "CorvaneKit/image/ImageIOBackend.h"
#include "tests/image/PreparationFixtures.h"

#include <gtest/gtest.h>

namespace {

using namespace preparation;
using fixtures::TempDir;

struct PhotoDetails {
    std::string make;
    std::string model;
    bool gps = false;
    std::optional<long> orientation;
    bool storageTags = false; // how a TIFF source's pixels were laid out
};

// Read with exiv2, which reads EXIF wherever a format keeps it.
PhotoDetails detailsOf(const fs::path& file) {
    auto image = Exiv2::ImageFactory::open(file.string());
    image->readMetadata();
    const Exiv2::ExifData& exif = image->exifData();
    PhotoDetails details;
    const auto text = [&exif](const char* key) {
        const auto found = exif.findKey(Exiv2::ExifKey(key));
        return found == exif.end() ? std::string() : found->toString();
    };
    details.make = text("Exif.Image.Make");
    details.model = text("Exif.Image.Model");
    details.gps = exif.findKey(Exiv2::ExifKey("Exif.GPSInfo.GPSLatitude")) != exif.end();
    details.storageTags = exif.findKey(Exiv2::ExifKey("Exif.Image.StripOffsets")) != exif.end();
    if (const auto found = exif.findKey(Exiv2::ExifKey("Exif.Image.Orientation"));
        found != exif.end()) {
        details.orientation = found->toLong();
    }
    return details;
}

TEST(MetadataCarryTest, MakeModelAndPositionReachFormatsThatHoldThem) {
    TempDir dir;
    // exiv2 writes a PNG's EXIF as the "Raw profile type exif" text chunk,
    // as image editors do; libvips reads only the eXIf chunk.
    for (const char* name : {"camera.jpg", "edited.png", "scan.tif"}) {
        fixtures::save(fixtures::inP3(fixtures::quadrants(24, 16).get()).get(), dir / name);
        fixtures::addMetadata(dir / name, 1);
    }
    struct Case {
        const char* source;
        const char* identifier;
        const char* output;
    };
    const Case cases[] = {
        {"camera.jpg", "public.tiff", "camera.tif"},
        {"edited.png", "public.jpeg", "edited.jpg"},
        {"edited.png", "public.tiff", "edited.tif"},
        {"scan.tif", "public.jpeg", "scan.jpg"},
    };
    const ImageIOBackend backend;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.source) + " to " + c.identifier);
        const BackendResult result = backend.convert(
            jobFor(dir / c.source, {{24, 16}}, settingsFor(c.identifier)), dir / c.output, {});
        const PhotoDetails details = detailsOf(dir / c.output);
        EXPECT_EQ(details.make, "Maker");
        EXPECT_EQ(details.model, "Model One");
        EXPECT_TRUE(details.gps);
        EXPECT_EQ(details.orientation, 1);
        if (std::string_view(c.output).ends_with(".jpg")) {
            EXPECT_FALSE(details.storageTags);
        }
        // Still a readable picture under its profile after exiv2's rewrite.
        EXPECT_FALSE(embeddedProfile(dir / c.output).empty());
        EXPECT_EQ(fixtures::inspect(dir / c.output).width, 24);
        for (const std::string& warning : result.warnings) {
            EXPECT_EQ(warning.find("EXIF"), std::string::npos) << warning;
            EXPECT_EQ(warning.find("GPS"), std::string::npos) << warning;
        }
    }
}

} // namespace
