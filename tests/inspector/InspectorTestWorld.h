#pragma once

// The inspector over a real model with fake services (the model tests'
// fakes), a private home folder for the destination line and a fixed AVIF
// answer.

#include "Corvane/inspector/ImageConversionForm.h"
#include "Corvane/inspector/InspectorView.h"
#include "tests/model/ModelFakes.h"

#include <QApplication>
#include <memory>

namespace corvane::inspectortest {

struct InspectorWorld : modeltest::ModelWorld {
    std::filesystem::path home = dir / "home" / "u";
    bool avif = true;
    std::unique_ptr<AppModel> model;
    std::unique_ptr<InspectorView> view;

    explicit InspectorWorld(bool supportsAVIF = true) : avif(supportsAVIF) {
        std::filesystem::create_directories(home);
        model = makeModel();
        InspectorEnvironment environment = InspectorEnvironment::system();
        environment.destination.homeDirectory = [h = home.string()] {
            return std::optional<std::string>(h);
        };
        environment.supportsAVIFOutput = [this] { return avif; };
        view = std::make_unique<InspectorView>(*model, nullptr, environment);
        view->resize(320, 900);
    }

    ImageConversionForm& form() const { return *view->imageForm(); }

    // One image in the library, selected by default as the first.
    ImportedAsset addImage(PixelSize size = {4000, 3000}) {
        ImportedAsset asset;
        asset.id = platform::Uuid::random();
        asset.sourceURL = touch("photo.png");
        asset.importRootURL = asset.sourceURL;
        asset.descriptor.pixelSize = size;
        asset.descriptor.typeIdentifier = "public.png";
        model->setAssets({asset});
        return asset;
    }
};

} // namespace corvane::inspectortest
