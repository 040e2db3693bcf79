/*
 * Sets up the inspector as a stack of two panels, image conversion and video export, and switches
 * between them by the model's media section. On the video side it also keys a metadata loader by
 * the selected video. It opens the metadata sheet when the video form asks for it, through a host
 * that reads the model and the loader. The loader is rekeyed on each section switch and whenever
 * the video assets or the video selection change.
 */
#include "Corvane/inspector/InspectorView.h"

#include "Corvane/inspector/ImageConversionForm.h"
#include "Corvane/inspector/InspectorMetadataEditorHost.h"
#include "Corvane/inspector/InspectorPanel.h"
#include "Corvane/inspector/VideoExportForm.h"
#include "Corvane/inspector/VideoMetadataEditor.h"
#include "Corvane/inspector/VideoMetadataLoader.h"
#include "Corvane/model/AppModel.h"

#include <QStackedWidget>
#include <QVBoxLayout>

namespace corvane {

InspectorView::InspectorView(AppModel& model, QWidget* parent,
                             const InspectorEnvironment& environment)
    : QWidget(parent), model_(model), stack_(new QStackedWidget(this)),
      imagePanel_(new InspectorPanel(tr("Conversion"))),
      videoPanel_(new InspectorPanel(tr("Video Export"))),
      metadataLoader_(new VideoMetadataLoader(environment.metadataSource, this)),
      metadataHost_(new InspectorMetadataEditorHost(model, *metadataLoader_, this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(stack_);
    // The panels are made without a parent, and adding them to the stack reparents them to it.
    stack_->addWidget(imagePanel_);
    stack_->addWidget(videoPanel_);

    imageForm_ = new ImageConversionForm(model_, imagePanel_, environment);

    videoForm_ = new VideoExportForm(model_, videoPanel_, environment);

    connect(videoForm_, &VideoExportForm::showingVideoMetadataChanged, this,
            &InspectorView::showMetadataEditor);
    connect(&model_, &AppModel::mediaSectionChanged, this, &InspectorView::showSection);
    // Both signals can change what selectedVideo() returns, so either one rekeys the loader.
    for (auto signal : {&AppModel::videoAssetsChanged, &AppModel::selectedVideoIDsChanged}) {
        connect(&model_, signal, this, &InspectorView::keyMetadataLoader);
    }
    // Picks the initial panel, then keys or stops the loader to match it.
    showSection();
}

InspectorPanel* InspectorView::currentPanel() const {
    return qobject_cast<InspectorPanel*>(stack_->currentWidget());
}

DestinationSection* InspectorView::videoDestination() const {
    return videoForm_->destination();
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

VideoMetadataEditor* InspectorView::metadataEditor() const {
    return metadataEditor_;
}

void InspectorView::showMetadataEditor(bool showing) {
    if (!showing) {
        if (metadataEditor_) {
            metadataEditor_->close();
        }
        return;
    }
    // A sheet that is already open stays. The QPointer turns null once the dialog is destroyed, so
    // the next request makes a new sheet.
    if (metadataEditor_) {
        return;
    }
    metadataEditor_ = VideoMetadataEditor::present(*metadataHost_, window());
    // The lambda's context object is the form, so this connection goes away with the form.
    connect(metadataEditor_, &QDialog::finished, videoForm_,
            [form = videoForm_] { form->setShowingVideoMetadata(false); });
}

} // namespace corvane
