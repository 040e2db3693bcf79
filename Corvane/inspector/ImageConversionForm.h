#pragma once

#include "Corvane/inspector/InspectorEnvironment.h"
#include "CorvaneKit/core/PixelSize.h"

#include <QObject>
#include <optional>
#include <string>
#include <vector>

class QComboBox;
class QLabel;
class QSlider;
class QVBoxLayout;

namespace corvane {

class AppModel;
class DestinationSection;
class FormSection;
class InspectorNote;
class InspectorPanel;
class MonoValue;
class PreviewSummary;
class ResizeEditor;

// The image conversion form: format, dimensions, quality, metadata and
// colour, destination and the batch summary, placed in the "Conversion"
// panel. It shows the model's image settings and writes each change back
// as one store (which saves them and restarts the preview); a pick of the
// value already chosen writes nothing. None of its own controls is ever
// disabled, also not during a batch. GUI thread only.
class ImageConversionForm : public QObject {
    Q_OBJECT

public:
    ImageConversionForm(AppModel& model, InspectorPanel* panel,
                        const InspectorEnvironment& environment);

    // Reads the model again (connected to its change signals).
    void refresh();

    FormSection* formatSection() const { return formatSection_; }
    FormSection* qualitySection() const { return qualitySection_; }
    QComboBox* formatPicker() const { return formatPicker_; }
    QSlider* qualitySlider() const { return qualitySlider_; }
    QLabel* qualityText() const { return qualityText_; }
    InspectorNote* metadataNote() const { return metadataNote_; }
    InspectorNote* avifNote() const { return avifNote_; }
    QComboBox* metadataPicker() const { return metadataPicker_; }
    QComboBox* colorPicker() const { return colorPicker_; }
    ResizeEditor* resizeEditor() const { return resizeEditor_; }
    DestinationSection* destination() const { return destination_; }
    MonoValue* imageCount() const { return imageCount_; }
    PreviewSummary* previewSummary() const { return previewSummary_; }
    // The warning texts on show, in order.
    std::vector<QString> shownWarnings() const;

    // The slider works in ten-thousandths of the quality.
    static constexpr int sliderScale = 10000;

private:
    void buildFormatSection(InspectorPanel* panel, bool supportsAVIF);
    void buildQualitySection(InspectorPanel* panel);
    void buildMetadataColorSection(InspectorPanel* panel);
    void buildBatchSection(InspectorPanel* panel);
    void fillFormatPicker();
    void pickFormat(int index);
    void moveQuality(int position);
    void showWarnings(const std::vector<std::string>& warnings);
    std::optional<PixelSize> selectedSourceSize() const;

    AppModel& model_;
    FormSection* formatSection_ = nullptr;
    QComboBox* formatPicker_ = nullptr;
    InspectorNote* metadataNote_ = nullptr;
    InspectorNote* avifNote_ = nullptr;
    ResizeEditor* resizeEditor_ = nullptr;
    FormSection* qualitySection_ = nullptr;
    QSlider* qualitySlider_ = nullptr;
    QLabel* qualityText_ = nullptr;
    QComboBox* metadataPicker_ = nullptr;
    QComboBox* colorPicker_ = nullptr;
    DestinationSection* destination_ = nullptr;
    MonoValue* imageCount_ = nullptr;
    QWidget* warnings_ = nullptr;
    QVBoxLayout* warningRows_ = nullptr;
    std::vector<std::string> shownWarnings_;
    PreviewSummary* previewSummary_ = nullptr;
};

} // namespace corvane
