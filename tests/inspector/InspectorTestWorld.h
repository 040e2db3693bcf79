#pragma once

// The inspector over a real model with fake services (the model tests'
// fakes), a private home folder for the destination line, a fixed AVIF
// answer and a fake tag and track listing.

#include "Corvane/inspector/ImageConversionForm.h"
#include "Corvane/inspector/InspectorView.h"
#include "Corvane/inspector/VideoExportForm.h"
#include "tests/inspector/FakeMetadataSource.h"
#include "tests/model/ModelFakes.h"

#include <QApplication>
#include <memory>

namespace corvane::inspectortest {

struct InspectorWorld : modeltest::ModelWorld {
    std::filesystem::path home = dir / "home" / "u";
    bool avif = true;
    std::shared_ptr<FakeMetadataSource> metadata = std::make_shared<FakeMetadataSource>();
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
        environment.metadataSource = metadata->source();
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

    // A video in the library (appended), with these facts.
    ImportedVideoAsset addVideo(const std::string& name, PixelSize size = {1920, 1080},
                                double seconds = 60, double frameRate = 30,
                                std::string codec = "H.264", bool audio = true) {
        ImportedVideoAsset video;
        video.id = platform::Uuid::random();
        video.sourceURL = touch(name);
        video.importRootURL = video.sourceURL;
        video.relativePath = name;
        video.descriptor = VideoDescriptor(size, seconds, frameRate, 1000, std::move(codec), audio);
        std::vector<ImportedVideoAsset> videos = model->videoAssets();
        videos.push_back(video);
        model->setVideoAssets(std::move(videos));
        return video;
    }
};

} // namespace corvane::inspectortest
