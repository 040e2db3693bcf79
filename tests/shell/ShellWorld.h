/*
 * Builds an AppModel for view tests from services whose outside work is replaced. Discovery and
 * asset making return nothing, video support is always false, folders are always writable, and
 * both the converter and the preview lookup return the same WritingBackend. Time comes from a
 * shared atomic second counter that starts at 1000; the clock lambda holds the shared pointer, so
 * storing into clockSeconds moves the model's clock. Settings, grants and previews live under the
 * world's temporary directory. Tests fill the libraries through image, video and addImages instead
 * of running an import.
 */
#pragma once

// A model for the view tests: private stores, a clock the test moves, a
// preview backend that writes a few bytes, and helpers that put items in
// the libraries directly.

#include "Corvane/model/AppModel.h"
#include "Corvane/model/ModelServices.h"
#include "CorvaneKit/image/ImagePreparation.h"
#include "CorvaneKit/image/PixelBudget.h"
#include "CorvaneKit/platform/foundation/Cancellation.h"
#include "tests/support/TempDir.h"

#include <QBuffer>
#include <QImage>
#include <QTest>
#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>

namespace corvane::shelltest {

using Path = std::filesystem::path;

// Accepts every type. After a cancellation check, it writes the bytes "preview" to the destination
// and returns a fixed result naming that destination and a 4 x 3 size.
class WritingBackend final : public ConversionBackend {
public:
    bool supports(std::string_view) const override { return true; }
    BackendResult convert(const ResolvedConversionJob&, const Path& destination,
                          std::stop_token stop) const override {
        platform::checkCancellation(stop);
        std::ofstream(destination, std::ios::binary) << "preview";
        return {destination, {4, 3}, 7, {}};
    }
};

// PNG bytes of a `width` x `height` picture, the left half red and the
// right half blue.
inline platform::Data pngBytes(int width, int height) {
    // Fills the image blue, then paints columns 0 to width/2 - 1 red. With an odd width such as 5,
    // columns 0 and 1 are red and columns 2 to 4 are blue.
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(Qt::blue);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width / 2; ++x) {
            image.setPixel(x, y, qRgb(255, 0, 0));
        }
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    // Copies the encoded bytes out of the QByteArray into the platform data type.
    return platform::Data(bytes.begin(), bytes.end());
}

struct ShellWorld {
    testsupport::TempDir dir;
    // Shared, so each lambda below keeps the backend alive through its own copy.
    std::shared_ptr<WritingBackend> backend = std::make_shared<WritingBackend>();
    // Shared with the model's clock lambda; the starting value 1000 matches at(1000) in the tests.
    std::shared_ptr<std::atomic<std::int64_t>> clockSeconds =
        std::make_shared<std::atomic<std::int64_t>>(1000);
    std::unique_ptr<AppModel> model;

    ShellWorld() {
        ModelServices services;
        // Both lists offer only PNG and JPEG.
        services.catalog = std::make_shared<const FormatCatalog>(
            true, std::vector<std::string>{"public.png", "public.jpeg"},
            std::vector<std::string>{"public.png", "public.jpeg"});
        // Captured by value in both lambdas, so the backend outlives any copy of them that the
        // model keeps.
        auto batchBackend = backend;
        services.converter = std::make_shared<const BatchConverter>(
            [batchBackend](const std::string&) -> const ConversionBackend& {
                return *batchBackend;
            },
            std::make_shared<PixelBudget>(std::int64_t{1} << 30));
        services.previewBackend = [batchBackend](const std::string&) -> const ConversionBackend& {
            return *batchBackend;
        };
        services.discover = [](const std::vector<Path>&, std::stop_token) {
            return std::vector<DiscoveredInput>{};
        };
        services.makeAssets = [](const std::vector<DiscoveredInput>&, std::stop_token) {
            return std::vector<ImportedAsset>{};
        };
        services.isSupportedVideo = [](const Path&) { return false; };
        services.canWriteFolder = [](const Path&) { return true; };
        services.defaults = std::make_shared<platform::UserDefaults>(dir / "settings.conf");
        services.permissionDefaults = std::make_shared<platform::UserDefaults>(dir / "grants.conf");
        auto clock = clockSeconds;
        // Reads the counter on every call, so the model sees later stores at once; at() builds
        // time points the same way.
        services.now = [clock] {
            return platform::ContinuousClock::time_point(std::chrono::seconds(clock->load()));
        };
        services.previewFolder = dir / "previews";
        model = std::make_unique<AppModel>(std::move(services));
    }

    // Gives the time point the clock reports at that second, for seeding timings without moving
    // the clock.
    platform::ContinuousClock::time_point at(std::int64_t seconds) const {
        return platform::ContinuousClock::time_point(std::chrono::seconds(seconds));
    }

    // A one-frame image under /photos whose import root is the file itself. The id is random on
    // each call, so repeated names still give distinct assets.
    static ImportedAsset image(const std::string& name, PixelSize size = {1200, 800},
                               std::int64_t fileSize = 2'400'000) {
        ImportedAsset asset;
        asset.id = platform::Uuid::random();
        asset.sourceURL = Path("/photos") / name;
        asset.importRootURL = asset.sourceURL;
        asset.relativePath = name;
        asset.descriptor.pixelSize = size;
        asset.descriptor.frameCount = 1;
        asset.descriptor.fileSize = fileSize;
        return asset;
    }

    // A clip under /clips with a fixed 1920 x 1080 H.264 descriptor; only the duration can be
    // chosen.
    static ImportedVideoAsset video(const std::string& name, double duration = 120) {
        ImportedVideoAsset video;
        video.id = platform::Uuid::random();
        video.sourceURL = Path("/clips") / name;
        video.importRootURL = video.sourceURL;
        video.relativePath = name;
        video.descriptor = VideoDescriptor({1920, 1080}, duration, 30, 5'000'000, "H.264", true);
        return video;
    }

    // Puts `count` images named img0.jpg, img1.jpg… in the library.
    std::vector<ImportedAsset> addImages(int count) {
        // Starts from the model's current list, so each call adds to the library. Names restart at
        // img0 on every call, but the ids differ.
        std::vector<ImportedAsset> assets = model->assets();
        for (int i = 0; i < count; ++i) {
            assets.push_back(image("img" + std::to_string(i) + ".jpg"));
        }
        model->setAssets(assets);
        return assets;
    }
};

// Spins the Qt event loop until done returns true or the time runs out; false means the wait timed
// out.
inline bool waitUntil(const std::function<bool()>& done, int milliseconds = 5000) {
    return QTest::qWaitFor(done, milliseconds);
}

} // namespace corvane::shelltest
