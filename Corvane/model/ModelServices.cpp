#include "Corvane/model/ModelServices.h"

#include "Corvane/platform/PrivateTemporaryDirectory.h"
#include "CorvaneKit/image/ConversionRouter.h"
#include "CorvaneKit/image/PixelBudget.h"
#include "CorvaneKit/platform/foundation/FilePath.h"
#include "CorvaneKit/platform/foundation/Text.h"
#include "CorvaneKit/platform/foundation/ThreadPriority.h"
#include "CorvaneKit/platform/uttype/UTType.h"
#include "CorvaneKit/video/VideoExporter.h"
#include "CorvaneKit/video/VideoImportDiscovery.h"

#include <fcntl.h>
#include <string>
#include <system_error>
#include <unistd.h>

namespace corvane {

namespace {

bool isSupportedVideoName(const std::filesystem::path& url) {
    const std::string extension = platform::pathExtension(url);
    if (platform::equalsIgnoringAsciiCase(extension, "mkv")) {
        return true;
    }
    const platform::UTType* type = platform::TypeTable::standard().typeForExtension(extension);
    return type != nullptr &&
           (type->conforms(platform::uttype::movie) || type->conforms(platform::uttype::video));
}

bool processMayWrite(const std::filesystem::path& folder) {
    return ::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

std::filesystem::path previewFolderLocation() {
    try {
        return platform::privateTemporaryDirectory() / "Corvane-Previews";
    } catch (const std::system_error&) {
        // Previews then fail with a clear message rather than being written
        // into a folder that others could reach.
        return {};
    }
}

} // namespace

ModelServices ModelServices::production(std::shared_ptr<platform::UserDefaults> defaults) {
    ModelServices services;
    services.catalog = std::make_shared<const FormatCatalog>(true);
    services.converter = std::make_shared<const BatchConverter>(
        ConversionRouter{ImageIOBackend(), WebPBackend()},
        std::make_shared<PixelBudget>(PixelBudget::defaultCapacity()));
    auto previewRouter =
        std::make_shared<const ConversionRouter>(ConversionRouter{ImageIOBackend(), WebPBackend()});
    services.previewBackend =
        [previewRouter](const std::string& identifier) -> const ConversionBackend& {
        return previewRouter->backend(identifier);
    };
    services.discover = [](const std::vector<Path>& urls, std::stop_token token) {
        return ImportDiscovery::discover(urls, std::move(token));
    };
    services.makeAssets = [](const std::vector<DiscoveredInput>& inputs, std::stop_token token) {
        return ImportDiscovery::makeAssets(inputs, std::move(token));
    };
    services.isSupportedVideo = isSupportedVideoName;
    services.importVideos = [](const std::vector<DiscoveredInput>& inputs, std::stop_token token) {
        return VideoImportDiscovery::importVideos(inputs, std::move(token));
    };
    services.exportVideo = [](const VideoExportJob& job, const Path& output,
                              const ExportProgress& progress, std::stop_token token) {
        return platform::runAtLowerPriority(
            exportNicenessStep, [&] { return corvane::exportVideo(job, output, progress, token); });
    };
    services.folderPanel = platform::FolderPanel::dialog();
    services.createBookmark = platform::createBookmark;
    services.resolveBookmark = platform::resolveBookmark;
    services.canWriteFolder = processMayWrite;
    services.defaults = std::move(defaults);
    services.permissionDefaults = platform::UserDefaults::standard();
    services.now = [] { return platform::ContinuousClock::now(); };
    services.previewFolder = previewFolderLocation();
    return services;
}

std::function<void(const std::filesystem::path&)> ModelServices::remover() const {
    if (removeItem) {
        return removeItem;
    }
    return [](const std::filesystem::path& item) { removeItemIgnoringErrors(item); };
}

} // namespace corvane
