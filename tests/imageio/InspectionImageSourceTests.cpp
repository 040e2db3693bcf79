/*
 * Checks the reading side of image I/O: ImageSource::open decides whether a path can be read at
 * all, and the opened source then answers imageCount, typeIdentifier, propertiesOfFirstImage and
 * hdrSignals, and runs sizedUprightDecode, whose result can be encoded to PNG. Each test has the
 * testing fixtures write files into a temporary folder and opens them fresh. The PrintTo overloads
 * in corvane::platform let gtest print ImageProperties and HDRSignals in failure messages.
 * openOrFail stops the run when a file that must open does not.
 */
#include "CorvaneKit/platform/imageio/ImageSource.h"
#include "tests/image/InspectionFixtures.h"

#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>

namespace corvane::platform {

// Renders an optional for the printers: a dash when it is empty, otherwise the value through
// operator<<.
template <typename T> std::string shown(const std::optional<T>& value) {
    if (!value) {
        return "-";
    }
    std::ostringstream out;
    out << *value;
    return out.str();
}

// gtest finds this by argument-dependent lookup because it sits in the namespace of
// ImageProperties; the fields appear in the order the brace initialisers below use.
void PrintTo(const ImageProperties& p, std::ostream* os) {
    *os << "{w " << shown(p.pixelWidth) << ", h " << shown(p.pixelHeight) << ", depth "
        << shown(p.depth) << ", alpha " << shown(p.hasAlpha) << ", profile " << shown(p.profileName)
        << ", orientation " << shown(p.orientation) << "}";
}

// Prints the three flags in the order of the HDRSignals brace initialisers: PQ, HLG, gain map.
void PrintTo(const HDRSignals& s, std::ostream* os) {
    *os << "{pq " << s.pqTransfer << ", hlg " << s.hlgTransfer << ", gain map " << s.gainMap << "}";
}

namespace {

using namespace corvane::testing;

ImageSource openOrFail(const fs::path& file) {
    auto source = ImageSource::open(file);
    if (!source) {
        // ADD_FAILURE records the failure but does not stop the test, and there is no source to
        // return, so the process aborts.
        ADD_FAILURE() << "could not open " << file;
        std::abort();
    }
    return std::move(*source);
}

TEST(ImageSource, OpensOnlyReadableRegularFiles) {
    TemporaryFolder folder;
    // A missing path and a directory are both refused.
    EXPECT_FALSE(ImageSource::open(folder / "missing.png"));
    EXPECT_FALSE(ImageSource::open(folder.path));
    // A FIFO must neither be read as an image nor block the caller.
    ASSERT_EQ(::mkfifo((folder / "pipe.png").c_str(), 0600), 0);
    EXPECT_FALSE(ImageSource::open(folder / "pipe.png"));

    // Text that looks like no image still opens, but reports zero images, no properties, no type
    // and no decode.
    writeBytes(folder / "notes.png", "just some text, not an image\n");
    const auto text = ImageSource::open(folder / "notes.png");
    ASSERT_TRUE(text);
    EXPECT_EQ(text->imageCount(), 0);
    EXPECT_FALSE(text->propertiesOfFirstImage());
    EXPECT_FALSE(text->typeIdentifier());
    EXPECT_FALSE(text->sizedUprightDecode(100));

    // libvips would read a PPM, but its loader is not among the allowed ones.
    ASSERT_EQ(vips_ppmsave(markedImage(8, 6).get(), (folder / "image.ppm").c_str(), nullptr), 0);
    EXPECT_EQ(ImageSource::open(folder / "image.ppm")->imageCount(), 0);

    // A PNG cut inside its header: recognised, one image, no size.
    savePNG(folder / "whole.png", 8, 6);
    // Keeps only the 8-byte signature and the start of the header chunk.
    writeBytes(folder / "cut.png", readBytes(folder / "whole.png").substr(0, 20));
    const auto cut = ImageSource::open(folder / "cut.png");
    ASSERT_TRUE(cut);
    EXPECT_EQ(cut->imageCount(), 1);
    EXPECT_EQ(cut->typeIdentifier(), "public.png");
    // Equal to a default-constructed ImageProperties.
    EXPECT_EQ(cut->propertiesOfFirstImage(), ImageProperties{});
    EXPECT_FALSE(cut->sizedUprightDecode(100));
}

// One row of the table below: a file name, the fixture that writes it, and the expected image
// count, type identifier and first-image properties.
struct PropertiesCase {
    std::string name;
    void (*make)(const fs::path&);
    std::int64_t count;
    std::string type;
    ImageProperties properties;
};

TEST(ImageSource, ReadsFirstImageProperties) {
    // JPEG rows report the stored 40 by 30 together with their EXIF orientation, 6 or 1, without
    // swapping sides; PNG rows carry no orientation tag and report none.
    const std::vector<PropertiesCase> cases{
        {"rotated.jpg",
         [](const fs::path& f) { saveJPEG(f, 40, 30, 6); },
         1,
         "public.jpeg",
         {40, 30, 8, false, std::nullopt, 6}},
        {"plain.jpg",
         [](const fs::path& f) { saveJPEG(f, 40, 30); },
         1,
         "public.jpeg",
         {40, 30, 8, false, std::nullopt, 1}},
        {"deep.png",
         [](const fs::path& f) { save(to16Bit(markedImage(20, 10).get()).get(), f); },
         1,
         "public.png",
         {20, 10, 16, false, std::nullopt, std::nullopt}},
        {"alpha.png",
         [](const fs::path& f) { save(withAlpha(markedImage(20, 10).get()).get(), f); },
         1,
         "public.png",
         {20, 10, 8, true, std::nullopt, std::nullopt}},
        {"named.png",
         [](const fs::path& f) { savePNGWithProfile(f, iccProfile(L"Wide Gamut Ü")); },
         1,
         "public.png",
         {8, 6, 8, false, "Wide Gamut Ü", std::nullopt}},
        // The GIF decoder always delivers RGBA, transparent pixels or not.
        {"frames.gif",
         [](const fs::path& f) { saveAnimatedGIF(f, 16, 12, 12); },
         12,
         "com.compuserve.gif",
         {16, 12, 8, true, std::nullopt, std::nullopt}},
        {"photo.avif",
         [](const fs::path& f) {
             // AV1 coding in a HEIF container is expected to be identified as AVIF.
             saveHeif(f, {heif_compression_AV1, 64, 48});
         },
         1,
         "public.avif",
         {64, 48, 8, false, std::nullopt, std::nullopt}},
    };
    TemporaryFolder folder;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.make(folder / c.name);
        // Each case is opened fresh after its fixture writes it.
        const ImageSource source = openOrFail(folder / c.name);
        EXPECT_EQ(source.imageCount(), c.count);
        EXPECT_EQ(source.typeIdentifier(), c.type);
        EXPECT_EQ(source.propertiesOfFirstImage(), c.properties);
    }
}

// libheif applies a HEIF's irot box itself; the EXIF block of such files
// still says 6, and honouring it again would turn the image back sideways.
TEST(ImageSource, HeifRotationIsAppliedOnce) {
    TemporaryFolder folder;
    // Stored 64 by 48 with a clockwise quarter-turn irot box and EXIF orientation 6.
    saveHeif(folder / "portrait.heic",
             {heif_compression_HEVC, 64, 48, heif_orientation_rotate_90_cw, 6});
    const ImageSource source = openOrFail(folder / "portrait.heic");
    EXPECT_EQ(source.typeIdentifier(), "public.heic");
    const auto properties = source.propertiesOfFirstImage();
    ASSERT_TRUE(properties);
    // The reported size is already upright, 48 by 64, and no orientation is left for callers to
    // apply.
    EXPECT_EQ(properties->pixelWidth, 48);
    EXPECT_EQ(properties->pixelHeight, 64);
    EXPECT_EQ(properties->orientation, std::nullopt);

    // Fitting 48 by 64 into a box of 32 scales by 0.5, giving 24 by 32.
    const auto decoded = source.sizedUprightDecode(32);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width(), 24);
    EXPECT_EQ(decoded->height(), 32);
    // Stored top-left turns to the top-right under a clockwise quarter turn.
    EXPECT_TRUE(isRed(pixelAt(decoded->native(), decoded->width() - 2, 1)));
    EXPECT_FALSE(isRed(pixelAt(decoded->native(), 1, 1)));
}

TEST(ImageSource, SizedUprightDecodeShrinksRotatesAndNeverEnlarges) {
    // Where the stored top-left marker must appear once upright.
    struct Case {
        // Source size and EXIF orientation, the box passed to the decode, the expected upright
        // size, and the corner that should hold the marker.
        int width, height, orientation, box, expectedWidth, expectedHeight;
        bool markerRight, markerBottom;
    };
    // 6000 by 4000 in a 480 box scales by 0.08 to 480 by 320; 300 by 200 already fits and keeps
    // its size.
    const std::vector<Case> cases{
        {6000, 4000, 1, 480, 480, 320, false, false}, {300, 200, 1, 480, 300, 200, false, false},
        {800, 600, 2, 100, 100, 75, true, false},  // mirrored left to right
        {800, 600, 3, 100, 100, 75, true, true},   // half turn
        {800, 600, 4, 100, 100, 75, false, true},  // mirrored top to bottom
        {800, 600, 5, 100, 75, 100, false, false}, // mirrored along the main diagonal
        {800, 600, 6, 480, 360, 480, true, false}, // quarter turn clockwise
        {800, 600, 7, 100, 75, 100, true, true},   // mirrored along the other diagonal
        {800, 600, 8, 100, 75, 100, false, true},  // quarter turn anticlockwise
    };
    TemporaryFolder folder;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " o" +
                     std::to_string(c.orientation));
        const fs::path file = folder / ("photo-" + std::to_string(c.width) + "-" +
                                        std::to_string(c.orientation) + ".jpg");
        saveJPEG(file, c.width, c.height, c.orientation);
        // Example: 800 by 600 with orientation 6 is 600 by 800 upright; 480 over the long side of
        // 800 is 0.6, giving 360 by 480.
        const auto decoded = openOrFail(file).sizedUprightDecode(c.box);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->width(), c.expectedWidth);
        EXPECT_EQ(decoded->height(), c.expectedHeight);
        const int w = decoded->width(), h = decoded->height();
        for (const bool right : {false, true}) {
            for (const bool bottom : {false, true}) {
                // Only the corner named by the case may be red; samples sit one pixel in from the
                // edges.
                const bool marked = right == c.markerRight && bottom == c.markerBottom;
                EXPECT_EQ(isRed(pixelAt(decoded->native(), right ? w - 2 : 1, bottom ? h - 2 : 1)),
                          marked)
                    << (bottom ? "bottom " : "top ") << (right ? "right" : "left");
            }
        }
        // The decoded image must also encode, and the bytes must begin with the eight-byte PNG
        // signature.
        const auto png = decoded->encodePNG();
        ASSERT_TRUE(png);
        EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(png->data()), 8),
                  std::string_view("\x89PNG\r\n\x1A\n", 8));
    }
}

TEST(ImageSource, DecodeRefusesHeadersBeyondThePixelLimit) {
    TemporaryFolder folder;
    // Writes a PNG whose header claims 100000 by 100000.
    savePNGBomb(folder / "bomb.png", 100000, 100000);
    const ImageSource source = openOrFail(folder / "bomb.png");
    ASSERT_TRUE(source.propertiesOfFirstImage());
    EXPECT_EQ(source.propertiesOfFirstImage()->pixelWidth, 100000);
    // The header still reads, but decoding is refused even for a 480 box.
    EXPECT_FALSE(source.sizedUprightDecode(480));
}

// The PNG written for a thumbnail carries the profile but no EXIF: its pixels
// are upright already, so an orientation tag would rotate them again.
TEST(ImageSource, EncodedPNGKeepsProfileAndDropsOrientation) {
    TemporaryFolder folder;
    FixtureImage image = copyOf(markedImage(40, 30).get());
    const std::string profile = iccProfile(L"Thumb Profile");
    // Embeds a named ICC profile and orientation 6 in a 40 by 30 image saved as JPEG.
    vips_image_set_blob_copy(image.get(), VIPS_META_ICC_NAME, profile.data(), profile.size());
    vips_image_set_int(image.get(), VIPS_META_ORIENTATION, 6);
    save(image.get(), folder / "tagged.jpg");

    // Decoding upright within 480 needs no shrink, so the 40 by 30 image turns to 30 by 40.
    const auto png = openOrFail(folder / "tagged.jpg").sizedUprightDecode(480)->encodePNG();
    ASSERT_TRUE(png);
    writeBytes(folder / "thumb.png", std::string(png->begin(), png->end()));
    const ImageSource thumb = openOrFail(folder / "thumb.png");
    const auto properties = thumb.propertiesOfFirstImage();
    ASSERT_TRUE(properties);
    EXPECT_EQ(properties->pixelWidth, 30);
    EXPECT_EQ(properties->pixelHeight, 40);
    // The thumbnail reports no orientation and still names the embedded profile.
    EXPECT_EQ(properties->orientation, std::nullopt);
    EXPECT_EQ(properties->profileName, "Thumb Profile");
}

TEST(ImageSource, FindsHDRSignalsWithoutDecoding) {
    struct Case {
        std::string name;
        void (*make)(const fs::path&);
        // Expected PQ, HLG and gain-map flags in that order; an empty brace means none.
        HDRSignals expected;
    };
    const std::vector<Case> cases{
        {"pq.avif",
         [](const fs::path& f) {
             // The HEIF cases differ only in the last value given to saveHeif: 16 and 18 are the
             // PQ and HLG transfer codes, 13 a standard-range one.
             saveHeif(f, {heif_compression_AV1, 32, 32, heif_orientation_normal, 0, 16});
         },
         {true, false, false}},
        {"hlg.heic",
         [](const fs::path& f) {
             saveHeif(f, {heif_compression_HEVC, 32, 32, heif_orientation_normal, 0, 18});
         },
         {false, true, false}},
        {"sdr.heic",
         [](const fs::path& f) {
             saveHeif(f, {heif_compression_HEVC, 32, 32, heif_orientation_normal, 0, 13});
         },
         {}},
        {"pq-cicp.png", [](const fs::path& f) { savePNGWithCICP(f, 16); }, {true, false, false}},
        {"sdr-cicp.png", [](const fs::path& f) { savePNGWithCICP(f, 13); }, {}},
        {"hlg-icc.png",
         [](const fs::path& f) { savePNGWithProfile(f, iccProfile(L"HLG", 18)); },
         {false, true, false}},
        {"gainmap.jpg",
         [](const fs::path& f) {
             FixtureImage image = copyOf(markedImage(16, 16).get());
             // An XMP packet declaring the hdrgm namespace with a version attribute; that alone is
             // expected to mark a gain map.
             const std::string xmp =
                 R"(<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">)"
                 R"(<rdf:Description xmlns:hdrgm="http://ns.adobe.com/hdr-gain-map/1.0/" hdrgm:Version="1.0"/>)"
                 R"(</rdf:RDF></x:xmpmeta>)";
             vips_image_set_blob_copy(image.get(), VIPS_META_XMP_NAME, xmp.data(), xmp.size());
             save(image.get(), f);
         },
         {false, false, true}},
        {"sdr.jpg", [](const fs::path& f) { saveJPEG(f, 16, 16); }, {}},
    };
    TemporaryFolder folder;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.make(folder / c.name);
        // The signals are compared as a whole, so an unexpected extra flag fails too.
        EXPECT_EQ(openOrFail(folder / c.name).hdrSignals(), c.expected);
    }
}

// A file replaced on disk must be read afresh, never served from a cache.
TEST(ImageSource, ReopeningSeesAReplacedFile) {
    TemporaryFolder folder;
    savePNG(folder / "changing.png", 20, 10);
    EXPECT_EQ(openOrFail(folder / "changing.png").propertiesOfFirstImage()->pixelWidth, 20);
    savePNG(folder / "next.png", 30, 10);
    // Renaming over the old name replaces it; the next open must report 30, not the earlier 20.
    fs::rename(folder / "next.png", folder / "changing.png");
    EXPECT_EQ(openOrFail(folder / "changing.png").propertiesOfFirstImage()->pixelWidth, 30);
}

} // namespace
} // namespace corvane::platform
