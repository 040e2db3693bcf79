#pragma once

// The real application for the in-process benchmarks: production services,
// its settings and grants kept in a folder of the bench's own, converting
// images to JPEG into a chosen folder.

#include "Corvane/model/AppModel.h"
#include "Corvane/model/ModelServices.h"
#include "Corvane/platform/Bookmark.h"
#include "Corvane/platform/Bundle.h"
#include "Corvane/platform/UserDefaults.h"
#include "Corvane/shell/CorvaneApp.h"
#include "Corvane/shell/UpdaterController.h"

#include <QJsonObject>
#include <filesystem>
#include <memory>

namespace bench {

inline std::unique_ptr<corvane::CorvaneApp> makeBenchApp(const std::filesystem::path& state,
                                                         const std::filesystem::path& output) {
    using namespace corvane;
    platform::UserDefaults::setStandardFile(state / "standard.conf");
    auto defaults = std::make_shared<platform::UserDefaults>(state / "settings.conf");
    ModelServices services = ModelServices::production(defaults);
    services.permissionDefaults = std::make_shared<platform::UserDefaults>(state / "grants.conf");
    services.previewFolder = state / "previews";
    auto application = std::make_unique<CorvaneApp>(
        std::make_unique<AppModel>(services), nullptr,
        std::make_unique<UpdaterController>(platform::Bundle(QJsonObject{})));
    application->model().mutateSettings([&](ConversionSettings& settings) {
        settings.outputFormatID = "public.jpeg";
        settings.outputRule = OutputRule::customDirectory(platform::createBookmark(output));
    });
    return application;
}

} // namespace bench
