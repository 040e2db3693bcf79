#pragma once

#include "Corvane/inspector/InspectorEnvironment.h"

#include <QPointer>
#include <QWidget>

class QStackedWidget;

namespace corvane {

class AppModel;
class DestinationSection;
class ImageConversionForm;
class InspectorPanel;
class VideoExportForm;
class InspectorMetadataEditorHost;
class VideoMetadataEditor;
class VideoMetadataLoader;

// The settings panel beside the library: the image conversion form under
// "Conversion" while the library shows images, the video export form under
// "Video Export" while it shows videos. Both forms live as long as the
// panel; a section switch only changes which one is on show. The panel sets
// no size of its own. GUI thread only.
class InspectorView : public QWidget {
    Q_OBJECT

public:
    explicit InspectorView(
        AppModel& model, QWidget* parent = nullptr,
        const InspectorEnvironment& environment = InspectorEnvironment::system());

    // The panel on show and its title.
    InspectorPanel* currentPanel() const;
    QString title() const;

    ImageConversionForm* imageForm() const { return imageForm_; }
    InspectorPanel* imagePanel() const { return imagePanel_; }
    InspectorPanel* videoPanel() const { return videoPanel_; }
    VideoExportForm* videoForm() const { return videoForm_; }
    DestinationSection* videoDestination() const;
    // The selected video's tags and tracks, loaded while the video form is on
    // show, for the metadata and tracks sheet.
    VideoMetadataLoader* metadataLoader() const { return metadataLoader_; }
    // The "Metadata & tracks" sheet while the video form asks for it, made anew each time.
    VideoMetadataEditor* metadataEditor() const;

private:
    void showSection();
    // Keys the metadata loader by the selected video while videos are on
    // show, and stops it otherwise.
    void keyMetadataLoader();
    // Opens the metadata sheet over the window when the form asks for it and closes it when
    // the form no longer does; closing the sheet clears the form's request.
    void showMetadataEditor(bool showing);

    AppModel& model_;
    QStackedWidget* stack_;
    InspectorPanel* imagePanel_;
    InspectorPanel* videoPanel_;
    ImageConversionForm* imageForm_;
    VideoExportForm* videoForm_;
    VideoMetadataLoader* metadataLoader_;
    InspectorMetadataEditorHost* metadataHost_;
    QPointer<VideoMetadataEditor> metadataEditor_;
};

} // namespace corvane
