#include "CorvaneKit/core/CorvaneError.h"
#include "CorvaneKit/image/BatchConverter.h"
#include "CorvaneKit/image/ImageInspector.h"
#include "tests/imageio/ImageDestinationFixtures.h"

#include <fstream>
#include <gtest/gtest.h>

// libvips' worker threads hand tiles to each other through glib's futex-based
// locks, which the thread checker cannot see, so it reports races inside the
// image libraries that are not there. Races in our own frames still count.
// Weak, so another test file of this program may define the same list.
extern "C" __attribute__((weak)) const char* __tsan_default_suppressions() {
    return "race:libvips.so.42\nrace:libglib-2.0.so.0\nrace:libgobject-2.0.so.0\n"
           "race:libpng16.so.16\nrace:libz.so.1\nrace:libjpeg.so.62\nrace:libwebp.so.7\n"
           "race:libsharpyuv.so.0\nrace:libexif.so.12\nrace:liblcms2.so.2\n";
}

namespace {

namespace fs = std::filesystem;
using namespace corvane;

ResolvedConversionJob realJob(const fs::path& source, const std::string& format,
                              const fs::path& destination) {
    ImageDescriptor descriptor;
    try {
        descriptor = ImageInspector::inspect(source);
    } catch (const CorvaneError&) {
        descriptor.pixelSize = PixelSize(64, 48); // as planned before the file went bad
    }
    ImportedAsset asset{platform::Uuid::random(),   source,     source,      ImportKind::looseFile,
                        source.filename().string(), descriptor, std::nullopt};
    ConversionSettings settings;
    settings.outputFormatID = format;
    settings.resizeRule = ResizeRule::maxLongEdge(32);
    settings.quality = 0.8;
    return ResolvedConversionJob(asset.id, asset, destination, settings, std::nullopt);
}

// The engine's own encoders behind the converter: JPEG and WebP outputs
// appear under their final names at the planned size, and a file that is no
// image fails with the library's message and leaves nothing behind.
TEST(BatchConverterRealBackendTest, ConvertsThroughTheRoutedEncoders) {
    fixtures::TempDir dir;
    fixtures::save(fixtures::quadrants(64, 48, /*alpha=*/true).get(), dir / "a.png");
    fixtures::save(fixtures::quadrants(64, 48).get(), dir / "b.jpg");
    std::ofstream(dir / "c.jpg") << "not an image";

    const std::vector<ResolvedConversionJob> jobs = {
        realJob(dir / "a.png", "public.jpeg", dir / "a.jpg"),
        realJob(dir / "b.jpg", "org.webmproject.webp", dir / "b.webp"),
        realJob(dir / "c.jpg", "public.jpeg", dir / "c-converted.jpg"),
    };
    auto budget = std::make_shared<PixelBudget>(PixelBudget::defaultCapacity());
    const BatchConverter converter(ConversionRouter{ImageIOBackend(), WebPBackend()}, budget);
    const auto results = converter.convert(jobs, nullptr);

    ASSERT_EQ(results.size(), 3u);
    for (const ConversionResult& result : results) {
        const std::string name = result.sourceURL.filename().string();
        SCOPED_TRACE(name);
        if (name == "c.jpg") {
            const std::string message = std::get<ConversionResult::Failed>(result.outcome).message;
            EXPECT_TRUE(message == CorvaneError::cannotCreateSource(result.sourceURL).message() ||
                        message == CorvaneError::cannotDecode(result.sourceURL).message())
                << message;
            EXPECT_FALSE(fs::exists(result.destinationURL));
            continue;
        }
        const auto& done = std::get<ConversionResult::Completed>(result.outcome).result;
        EXPECT_EQ(done.outputURL, result.destinationURL);
        EXPECT_EQ(done.pixelSize, PixelSize(32, 24));
        EXPECT_EQ(done.fileSize, static_cast<std::int64_t>(fs::file_size(done.outputURL)));
        const ImageDescriptor written = ImageInspector::inspect(done.outputURL);
        EXPECT_EQ(written.pixelSize, PixelSize(32, 24));
        EXPECT_EQ(written.typeIdentifier, name == "a.png" ? "public.jpeg" : "org.webmproject.webp");
    }
    for (const auto& entry : fs::directory_iterator(dir.path())) {
        EXPECT_FALSE(entry.path().filename().string().starts_with(".corvane-"));
    }
    EXPECT_EQ(budget->available(), budget->capacity());
}

// A file whose decoder used to abort the process fails or converts on its
// own; every other job of the batch completes.
TEST(BatchConverterRealBackendTest, AJpegTwoThousandPaletteFileLeavesTheRestOfTheBatchAlone) {
    fixtures::TempDir dir;
    fixtures::save(fixtures::quadrants(64, 48).get(), dir / "a.png");
    fs::copy_file(fs::path(PLUMOX_TEST_FIXTURES) / "palette.jp2", dir / "palette.jp2");
    fixtures::save(fixtures::quadrants(64, 48).get(), dir / "b.png");
    const std::vector<ResolvedConversionJob> jobs = {
        realJob(dir / "a.png", "public.jpeg", dir / "a.jpg"),
        realJob(dir / "palette.jp2", "public.png", dir / "palette.png"),
        realJob(dir / "b.png", "public.jpeg", dir / "b.jpg"),
    };
    auto budget = std::make_shared<PixelBudget>(PixelBudget::defaultCapacity());
    const BatchConverter converter(ConversionRouter{ImageIOBackend(), WebPBackend()}, budget);
    const auto results = converter.convert(jobs, nullptr);
    ASSERT_EQ(results.size(), 3u);
    for (const ConversionResult& result : results) {
        EXPECT_TRUE(std::holds_alternative<ConversionResult::Completed>(result.outcome))
            << result.sourceURL;
    }
    EXPECT_TRUE(fs::exists(dir / "a.jpg"));
    EXPECT_TRUE(fs::exists(dir / "b.jpg"));
    const auto left = fixtures::pixelAt(dir / "palette.png", 1, 1);
    ASSERT_EQ(left.size(), 3u);
    EXPECT_GT(left[1], 235); // the palette's colour, not the grey index
}

} // namespace
