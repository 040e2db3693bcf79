/*
 * Tests ImageIOBackend::convert end to end on real files. It covers reading back every catalog
 * format at the prepared size, quality clamping and the AVIF alias, errors that name the right
 * file, damaged sources that fail to decode and leave nothing behind, warnings for lost metadata
 * and flattened transparency, CMYK sources, concurrent conversions, and PDF read-back.
 * RecordingWriter can be injected in place of the standard writer to observe the identifier and
 * quality each conversion asks for, or to fake a writer that produces an empty file or the wrong
 * size. Sources and inspection come from the preparation fixtures, built with libvips and cairo.
 */
#include "CorvaneKit/image/FormatCatalog.h"
#include "CorvaneKit/image/ImageIOBackend.h"
#include "CorvaneKit/platform/foundation/Cancellation.h"
#include "tests/image/PreparationFixtures.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <iterator>
#include <mutex>
#include <thread>

namespace {

using namespace preparation;
using corvane::testsupport::readFile;
using fixtures::TempDir;

// Remembers what the backend asked for; writes through the real
// destinations unless told to write something else.
class RecordingWriter final : public ImageWriter {
public:
    // real forwards to the standard writer, emptyFile leaves a zero-byte file, and otherSize
    // writes a quadrants picture of otherSize in place of the prepared pixels.
    enum class Mode { real, emptyFile, otherSize };
    explicit RecordingWriter(Mode mode = Mode::real, PixelSize otherSize = {3, 3})
        : mode_(mode), otherSize_(otherSize) {}

    // Records before writing, so a call is logged even in the fake modes. The lock keeps both
    // vectors in step if the writer is called from several threads at once.
    void write(const std::filesystem::path& destination, const std::string& identifier,
               const PreparedImage& image, const platform::EncodeOptions& options) const override {
        {
            std::lock_guard lock(mutex_);
            identifiers.push_back(identifier);
            qualities.push_back(options.quality);
        }
        switch (mode_) {
        case Mode::real:
            ImageWriter::standard()->write(destination, identifier, image, options);
            break;
        case Mode::emptyFile:
            // Opening for writing creates or truncates the file, and closing it at once leaves
            // zero bytes at the destination.
            std::fclose(std::fopen(destination.c_str(), "w"));
            break;
        case Mode::otherSize: {
            // Copies the prepared image and swaps only its pixels, so the destination, identifier
            // and options stay as the backend chose them and only the pixel size is wrong.
            auto other = image;
            other.image =
                platform::PixelImage::adopt(fixtures::quadrants(static_cast<int>(otherSize_.width),
                                                                static_cast<int>(otherSize_.height))
                                                .release());
            ImageWriter::standard()->write(destination, identifier, other, options);
            break;
        }
        }
    }

    // Mutable because write is const; tests read back() after each conversion to see the latest
    // call.
    mutable std::vector<std::string> identifiers;
    mutable std::vector<std::optional<double>> qualities;

private:
    Mode mode_;
    PixelSize otherSize_;
    mutable std::mutex mutex_;
};

// A 40x30 source under maxLongEdge 24 scales by 0.6 to 24x18. The catalog is built without the
// WebP flag, so each listed format must be one the backend reports it can write. Each format is
// checked four ways: the reported path, the pixel size, the file size against the size on disk,
// and the size read back from the written file.
TEST(ImageIOBackendTest, EveryCatalogFormatReadsBackAtThePreparedSize) {
    TempDir dir;
    const auto source = transparentP3Source(dir);
    const ImageIOBackend backend;
    const FormatCatalog catalog(false);
    ASSERT_FALSE(catalog.outputFormats.empty());
    for (const ImageFormat& format : catalog.outputFormats) {
        SCOPED_TRACE(format.identifier);
        ASSERT_TRUE(backend.supports(format.identifier));
        auto settings = settingsFor(format.identifier, ResizeRule::maxLongEdge(24));
        settings.quality = 0.7;
        // Uses the format's own extension, so each output also goes through read-back for that
        // type.
        const auto destination = dir / ("out." + format.preferredExtension);
        const BackendResult result =
            backend.convert(jobFor(source, {{40, 30}, true}, settings), destination, {});
        EXPECT_EQ(result.outputURL, destination);
        EXPECT_EQ(result.pixelSize, PixelSize(24, 18));
        EXPECT_EQ(result.fileSize,
                  static_cast<std::int64_t>(std::filesystem::file_size(destination)));
        EXPECT_EQ(ImageIOBackend::readBackPixelSize(destination, format.identifier),
                  PixelSize(24, 18));
    }
}

TEST(ImageIOBackendTest, QualityIsClampedAndCappedForAVIF) {
    TempDir dir;
    const auto source = dir / "small.png";
    fixtures::save(fixtures::quadrants(8, 8).get(), source);
    struct Case {
        const char* identifier;
        std::optional<double> quality;
        const char* written;
        std::optional<double> expected;
    };
    // public.avif is written under the alias, because the backend lists only the alias, and 1.0
    // becomes 0.999 for AVIF. -0.5 becomes 0 and 1.7 becomes 1 for other formats, and no quality
    // stays no quality.
    const Case cases[] = {
        {"public.jpeg", 0.8, "public.jpeg", 0.8},
        {"public.avif", 1.0, "org.aomedia.avif", 0.999},
        {"public.jpeg", -0.5, "public.jpeg", 0.0},
        {"public.png", 1.7, "public.png", 1.0},
        {"public.jpeg", std::nullopt, "public.jpeg", std::nullopt},
    };
    // A machine whose library lists AVIF only under its alternate name.
    const auto writer = std::make_shared<RecordingWriter>();
    const ImageIOBackend backend({"public.jpeg", "public.png", "org.aomedia.avif"}, writer);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.identifier);
        auto settings = settingsFor(c.identifier);
        settings.quality = c.quality;
        // Clears the previous case's output so each conversion starts with no file at the
        // destination.
        fs::remove(dir / "out");
        backend.convert(jobFor(source, {{8, 8}}, settings), dir / "out", {});
        EXPECT_EQ(writer->identifiers.back(), c.written);
        EXPECT_EQ(writer->qualities.back(), c.expected);
    }
}

// Checks that each failure reports the right error case.
TEST(ImageIOBackendTest, FailuresNameTheRightFile) {
    TempDir dir;
    const auto source = dir / "small.png";
    fixtures::save(fixtures::quadrants(8, 8).get(), source);
    const auto job = [&](const char* identifier) {
        return jobFor(source, {{8, 8}}, settingsFor(identifier));
    };
    const ImageIOBackend pngOnly({"public.png"});
    // GIF is not in this backend's writable list, so the request is refused as unsupported output.
    EXPECT_EQ(errorCase([&] { pngOnly.convert(job("com.compuserve.gif"), dir / "a.gif", {}); }),
              CorvaneError::Case::unsupportedOutput);
    // The parent directory no does not exist, so the destination cannot be created.
    EXPECT_EQ(errorCase([&] { pngOnly.convert(job("public.png"), dir / "no" / "a.png", {}); }),
              CorvaneError::Case::cannotCreateDestination);

    // A file that starts like a PNG but has no usable data after its first bytes must fail as
    // cannotDecode and leave no output.
    const auto corrupt = dir / "corrupt.png";
    std::FILE* garbage = std::fopen(corrupt.c_str(), "w");
    std::fputs("\x89PNG\r\n\x1a\n and then nothing a decoder could use", garbage);
    std::fclose(garbage);
    EXPECT_EQ(errorCase([&] {
                  pngOnly.convert(jobFor(corrupt, {{8, 8}}, settingsFor("public.png")),
                                  dir / "never.png", {});
              }),
              CorvaneError::Case::cannotDecode);
    EXPECT_FALSE(std::filesystem::exists(dir / "never.png"));

    // Each side on its own: a check of one side only lets the other through.
    for (const PixelSize wrong : {PixelSize(7, 8), PixelSize(8, 7)}) {
        SCOPED_TRACE(std::to_string(wrong.width) + "x" + std::to_string(wrong.height));
        // The writer produces the wrong size, so the conversion must fail as invalidDimensions and
        // report the output path, not the source path.
        const ImageIOBackend wrongSize(
            {"public.png"},
            std::make_shared<RecordingWriter>(RecordingWriter::Mode::otherSize, wrong));
        const auto output = dir / ("b-" + std::to_string(wrong.width) + ".png");
        try {
            wrongSize.convert(job("public.png"), output, {});
            ADD_FAILURE() << "a wrong size was accepted";
        } catch (const CorvaneError& error) {
            EXPECT_EQ(error.errorCase(), CorvaneError::Case::invalidDimensions);
            EXPECT_EQ(error.url(), output);
        }
    }
    // A zero-byte PNG must fail, though this test does not fix which error case is reported.
    const ImageIOBackend empty({"public.png"},
                               std::make_shared<RecordingWriter>(RecordingWriter::Mode::emptyFile));
    EXPECT_NE(errorCase([&] { empty.convert(job("public.png"), dir / "c.png", {}); }),
              std::nullopt);

    // Stop is requested before the call, so the conversion must throw the cancellation error and
    // leave no file.
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(pngOnly.convert(job("public.png"), dir / "d.png", stop.get_token()),
                 platform::CancellationError);
    EXPECT_FALSE(std::filesystem::exists(dir / "d.png"));
}

// Noise compresses badly, so the pixel data is long enough to cut or damage
// well inside it.
fixtures::Image noisePicture(int width, int height) {
    // Gaussian noise around 128 is cast to 8-bit and turned into an sRGB picture; each libvips
    // call goes through fixtures::check along with its output image.
    VipsImage* noise = nullptr;
    const auto grey = fixtures::check(
        vips_gaussnoise(&noise, width, height, "mean", 128.0, "sigma", 40.0, nullptr), noise);
    VipsImage* bytes = nullptr;
    const auto cast =
        fixtures::check(vips_cast(grey.get(), &bytes, VIPS_FORMAT_UCHAR, nullptr), bytes);
    VipsImage* rgb = nullptr;
    return fixtures::check(vips_colourspace(cast.get(), &rgb, VIPS_INTERPRETATION_sRGB, nullptr),
                           rgb);
}

void writeFileBytes(const fs::path& path, const std::string& bytes) {
    // Binary and truncating, so the damaged bytes replace the file exactly, with nothing left over
    // from the whole file.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Missing or damaged pixel data must fail the conversion, not come out with
// the missing part painted grey, also when the decoder shrinks as it reads.
TEST(ImageIOBackendTest, CutOrDamagedPixelDataFailsToDecodeAndLeavesNoOutput) {
    TempDir dir;
    // Keeps the first half of the bytes, cutting both formats well inside their pixel data.
    const auto cutInHalf = [](std::string bytes) { return bytes.substr(0, bytes.size() / 2); };
    // Two bytes halfway through the JPEG scan turned into a restart marker
    // the file never declared: the entropy decoder stops there.
    const auto damageScan = [](std::string bytes) {
        const std::size_t scan = bytes.find("\xFF\xDA");
        EXPECT_NE(scan, std::string::npos);
        // Halfway between the scan marker and the end of the file, which lies inside the
        // compressed scan data.
        const std::size_t middle = scan + (bytes.size() - scan) / 2;
        return bytes.replace(middle, 2, "\xFF\xD3");
    };
    struct Case {
        const char* name;
        const char* extension;
        std::function<std::string(std::string)> damage;
        ResizeRule rule;
    };
    // The maxLongEdge(16) cases on a 256x192 source make the decoder shrink while reading, the
    // case named in the comment above this test.
    const Case cases[] = {
        {"PNG cut in half", "png", cutInHalf, ResizeRule::original()},
        {"JPEG cut in half", "jpg", cutInHalf, ResizeRule::original()},
        {"JPEG cut in half, shrunk on load", "jpg", cutInHalf, ResizeRule::maxLongEdge(16)},
        {"JPEG with a damaged scan", "jpg", damageScan, ResizeRule::original()},
        {"JPEG with a damaged scan, shrunk on load", "jpg", damageScan,
         ResizeRule::maxLongEdge(16)},
    };
    const ImageIOBackend backend({"public.png"});
    const SourceFacts facts{{256, 192}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto source = dir / (std::string("source.") + c.extension);
        fixtures::save(noisePicture(256, 192).get(), source);
        const auto settings = settingsFor("public.png", c.rule);
        // The undamaged file converts, so the failure below is the damage's.
        fs::remove(dir / "whole.png");
        EXPECT_NO_THROW(backend.convert(jobFor(source, facts, settings), dir / "whole.png", {}));
        // Damages the source in place, after the undamaged conversion above has succeeded.
        writeFileBytes(source, c.damage(readFile(source)));
        const auto destination = dir / "out.png";
        EXPECT_EQ(
            errorCase([&] { backend.convert(jobFor(source, facts, settings), destination, {}); }),
            CorvaneError::Case::cannotDecode);
        EXPECT_FALSE(std::filesystem::exists(destination));
    }
}

// The destination is named small.pdf and the source is the PNG. Unlike the empty PNG above, this
// must fail specifically as cannotFinalize.
TEST(ImageIOBackendTest, ZeroByteOutputFailsToFinalize) {
    TempDir dir;
    const auto source = dir / "small.pdf";
    // A PDF read-back needs no pixels, so an empty file reaches the size check.
    fixtures::save(fixtures::quadrants(8, 8).get(), dir / "small.png");
    const ImageIOBackend empty({"com.adobe.pdf"},
                               std::make_shared<RecordingWriter>(RecordingWriter::Mode::emptyFile));
    EXPECT_EQ(errorCase([&] {
                  empty.convert(jobFor(dir / "small.png", {{8, 8}}, settingsFor("com.adobe.pdf")),
                                source, {});
              }),
              CorvaneError::Case::cannotFinalize);
}

// The source is a P3 JPEG with metadata added. JPEG output keeps every group, so it gives no
// warning. GIF output lists each lost group in the fixed order EXIF, GPS, IPTC, TIFF, ICC profile.
// Stripping private data gives no warning for the same GIF, and a missing source gives an empty
// list rather than an error.
TEST(ImageIOBackendTest, LossWarningListsLostGroupsInFixedOrder) {
    TempDir dir;
    const auto source = dir / "camera.jpg";
    fixtures::save(fixtures::inP3(fixtures::flat(24, 16, {120, 80, 40}).get()).get(), source);
    fixtures::addMetadata(source, 1);
    const ImageIOBackend backend;
    const auto convert = [&](const char* identifier, const char* name, MetadataPolicy policy) {
        return backend.convert(jobFor(source, {{24, 16}}, settingsFor(identifier, {}, policy)),
                               dir / name, {});
    };
    EXPECT_TRUE(
        convert("public.jpeg", "kept.jpg", MetadataPolicy::preserveWhenSupported).warnings.empty());
    EXPECT_EQ(
        convert("com.compuserve.gif", "lost.gif", MetadataPolicy::preserveWhenSupported).warnings,
        std::vector<std::string>{
            "The destination could not preserve: EXIF, GPS, IPTC, TIFF, ICC profile."});
    EXPECT_TRUE(convert("com.compuserve.gif", "stripped.gif", MetadataPolicy::stripPrivateData)
                    .warnings.empty());
    EXPECT_EQ(ImageIOBackend::metadataLossWarnings(dir / "missing.jpg", dir / "lost.gif"),
              std::vector<std::string>{});
}

TEST(ImageIOBackendTest, TransparentPngToJpegIsFlattenedWithTheWarningAndToHeicKept) {
    TempDir dir;
    const auto source = transparentP3Source(dir);
    const ImageIOBackend backend;
    const auto jpeg = backend.convert(jobFor(source, {{40, 30}, true}, settingsFor("public.jpeg")),
                                      dir / "a.jpg", {});
    // JPEG output carries the flattening warning, and the sampled pixel must be near white in
    // every channel.
    EXPECT_EQ(jpeg.warnings,
              std::vector<std::string>{"Transparency was flattened onto white for JPEG output."});
    for (double v : fixtures::pixelAt(dir / "a.jpg", 4, 4)) {
        EXPECT_GT(v, 240);
    }
    const auto heic = backend.convert(jobFor(source, {{40, 30}, true}, settingsFor("public.heic")),
                                      dir / "a.heic", {});
    // HEIC keeps the alpha channel, so no warning is given.
    EXPECT_TRUE(heic.warnings.empty());
    EXPECT_TRUE(fixtures::inspect(dir / "a.heic").hasAlpha);
}

TEST(ImageIOBackendTest, CmykSourceBecomesRgbWithAnSrgbProfile) {
    TempDir dir;
    const auto source = dir / "print.jpg";
    VipsImage* cmyk = nullptr;
    auto rgb = fixtures::flat(16, 16, {30, 60, 200});
    // Converts an sRGB flat colour to CMYK to make a print-style source; the CMYK image is
    // released once saved.
    ASSERT_EQ(vips_icc_transform(rgb.get(), &cmyk, "cmyk", "input_profile", "srgb", nullptr), 0);
    fixtures::save(cmyk, source);
    g_object_unref(cmyk);
    const ImageIOBackend backend;
    for (const char* identifier : {"public.png", "public.jpeg"}) {
        SCOPED_TRACE(identifier);
        const auto output = dir / (std::string("out-") + identifier);
        backend.convert(jobFor(source, {{16, 16}}, settingsFor(identifier)), output, {});
        const auto written = fixtures::inspect(output);
        // Both outputs must be three-band RGB and carry an ICC profile whose colour space is RGB.
        EXPECT_EQ(written.bands, 3);
        EXPECT_TRUE(written.hasIcc);
        EXPECT_EQ(written.iccSpace, cmsSigRgbData);
        // Blue stays blue (the print gamut dulls it a little), not inverted ink.
        const auto pixel = fixtures::pixelAt(output, 8, 8);
        EXPECT_GT(pixel[2], 120);
        EXPECT_LT(pixel[0], 100);
    }
}

// Six threads convert one shared source at the same time, alternating JPEG and PNG. The source is
// saved at 64x48 and tagged by addMetadata(source, 6). Each result must be 24x32, which is the
// long edge scaled to 32 with the sides swapped, and its XMP orientation must read 1.
TEST(ImageIOBackendTest, ConcurrentConversionsOfOneSourceAllSucceed) {
    TempDir dir;
    const auto source = dir / "shared.jpg";
    fixtures::save(fixtures::inP3(fixtures::quadrants(64, 48).get()).get(), source);
    fixtures::addMetadata(source, 6);
    const ImageIOBackend backend;
    std::vector<std::thread> workers;
    std::vector<std::optional<BackendResult>> results(6);
    for (std::size_t i = 0; i < results.size(); ++i) {
        // Each thread writes only its own results slot, so no lock is needed. Exceptions are
        // caught inside the thread and reported as failures, so none escapes the thread.
        workers.emplace_back([&, i] {
            const char* identifier = i % 2 == 0 ? "public.jpeg" : "public.png";
            const auto job = jobFor(source, {{48, 64}, false, false, 6},
                                    settingsFor(identifier, ResizeRule::maxLongEdge(32)));
            try {
                results[i] = backend.convert(job, dir / ("out-" + std::to_string(i)), {});
            } catch (const std::exception& error) {
                ADD_FAILURE() << error.what();
            }
        });
    }
    for (auto& worker : workers) {
        worker.join();
    }
    for (const auto& result : results) {
        // An empty slot means that worker's conversion threw, and stops the check before
        // dereferencing it.
        ASSERT_TRUE(result);
        EXPECT_EQ(result->pixelSize, PixelSize(24, 32));
        EXPECT_EQ(fixtures::inspect(result->outputURL).xmpOrientation,
                  std::optional<std::string>("1"));
    }
}

// Page size is in PDF points; each page is painted and then emitted with show_page.
void writePdf(const fs::path& path, double width, double height, int pages) {
    cairo_surface_t* surface = cairo_pdf_surface_create(path.c_str(), width, height);
    cairo_t* cr = cairo_create(surface);
    for (int page = 0; page < pages; ++page) {
        cairo_paint(cr);
        cairo_show_page(cr);
    }
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
}

// A 1199.6-point width rounds to 1200. Two pages and a missing file both fail as cannotFinalize.
TEST(ImageIOBackendTest, PdfReadBackWantsOnePageAndRoundsTheMediaBox) {
    TempDir dir;
    writePdf(dir / "exact.pdf", 1200, 800, 1);
    writePdf(dir / "fraction.pdf", 1199.6, 800, 1);
    writePdf(dir / "two.pdf", 1200, 800, 2);
    EXPECT_EQ(ImageIOBackend::readBackPixelSize(dir / "exact.pdf", "com.adobe.pdf"),
              PixelSize(1200, 800));
    EXPECT_EQ(ImageIOBackend::readBackPixelSize(dir / "fraction.pdf", "com.adobe.pdf"),
              PixelSize(1200, 800));
    EXPECT_EQ(
        errorCase([&] { ImageIOBackend::readBackPixelSize(dir / "two.pdf", "com.adobe.pdf"); }),
        CorvaneError::Case::cannotFinalize);
    EXPECT_EQ(
        errorCase([&] { ImageIOBackend::readBackPixelSize(dir / "none.pdf", "com.adobe.pdf"); }),
        CorvaneError::Case::cannotFinalize);
}

TEST(ImageIOBackendTest, SupportsNativeTypesAndTheAvifAlias) {
    const ImageIOBackend backend({"public.png", "org.aomedia.avif"});
    EXPECT_TRUE(backend.supports("public.png"));
    EXPECT_TRUE(backend.supports("public.avif"));
    EXPECT_TRUE(backend.supports("org.aomedia.avif"));
    // Identifier matching is case-sensitive.
    EXPECT_FALSE(backend.supports("Public.PNG"));
    // WebP is not in this backend's list, so it is not supported.
    EXPECT_FALSE(backend.supports("org.webmproject.webp"));
    // When both names are writable, public.avif is kept as is; the quality test shows it switches
    // to the alias only when public.avif is not listed.
    EXPECT_EQ(
        ImageIOBackend({"public.avif", "org.aomedia.avif"}).effectiveIdentifier("public.avif"),
        "public.avif");
}

} // namespace
