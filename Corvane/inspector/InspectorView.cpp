#include "Corvane/inspector/InspectorView.h"

#include "Corvane/inspector/DestinationSection.h"
#include "Corvane/inspector/ImageConversionForm.h"
#include "Corvane/inspector/InspectorPanel.h"
#include "Corvane/inspector/VideoMetadataLoader.h"
#include "Corvane/model/AppModel.h"

#include <QStackedWidget>
#include <QVBoxLayout>

namespace corvane {

QString videoSameFolderNote(const VideoExportSettings& settings) {
    const VideoOutputContainer container = settings.effectiveContainer();
    const QString format = container == VideoOutputContainer::original
                               ? QObject::tr("the source format")
                               : QString::fromStdString(displayName(container));
    return QObject::tr("Exports use ") + format +
           QObject::tr(" and a safe filename suffix without touching the original.");
}

InspectorView::InspectorView(AppModel& model, QWidget* parent,
                             const InspectorEnvironment& environment)
    : QWidget(parent), model_(model), stack_(new QStackedWidget(this)),
      imagePanel_(new InspectorPanel(tr("Conversion"))),
      videoPanel_(new InspectorPanel(tr("Video Export"))),
      metadataLoader_(new VideoMetadataLoader(environment.metadataSource, this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(stack_);
    stack_->addWidget(imagePanel_);
    stack_->addWidget(videoPanel_);

    imageForm_ = new ImageConversionForm(model_, imagePanel_, environment);

    videoDestination_ = new DestinationSection(
        model_,
        {[this]() -> const std::string& { return model_.videoExportName(); },
         [this](std::string name) { model_.setVideoExportName(std::move(name)); }},
        videoSameFolderNote(model_.videoExportSettings()), environment.destination);
    videoPanel_->addSection(videoDestination_);
    connect(&model_, &AppModel::videoExportSettingsChanged, this, [this] {
        videoDestination_->setSameFolderNote(videoSameFolderNote(model_.videoExportSettings()));
    });

    connect(&model_, &AppModel::mediaSectionChanged, this, &InspectorView::showSection);
    for (auto signal : {&AppModel::videoAssetsChanged, &AppModel::selectedVideoIDsChanged}) {
        connect(&model_, signal, this, &InspectorView::keyMetadataLoader);
    }
    showSection();
}

InspectorPanel* InspectorView::currentPanel() const {
    return qobject_cast<InspectorPanel*>(stack_->currentWidget());
}

QString InspectorView::title() const {
    return currentPanel()->title();
}

void InspectorView::showSection() {
    stack_->setCurrentWidget(model_.mediaSection() == MediaSection::videos ? videoPanel_
                                                                           : imagePanel_);
    keyMetadataLoader();
}

void InspectorView::keyMetadataLoader() {
    if (model_.mediaSection() != MediaSection::videos) {
        metadataLoader_->stop();
        return;
    }
    const auto video = model_.selectedVideo();
    metadataLoader_->setKey(video ? std::optional(video->sourceURL) : std::nullopt);
}

} // namespace corvane
