#pragma once

#include "Corvane/inspector/InspectorEnvironment.h"
#include "CorvaneKit/video/VideoExportSettings.h"

#include <QObject>
#include <cstdint>
#include <optional>

class QComboBox;
class QPushButton;

namespace corvane {

class AppModel;
class DecimalField;
class DestinationSection;
class FormSection;
class InspectorNote;
class InspectorPanel;
class LabeledRow;
class MonoValue;
class SelectedVideoSummary;
class VideoMetadataLoader;

// The video form's same-folder note: "Exports use " + the container in force
// ("the source format" when it is the source's own) + " and a safe filename
// suffix without touching the original."
QString videoSameFolderNote(const VideoExportSettings& settings);

// What a typed target of `megabits` per second stores: nothing when it is not
// finite, 100000 below 0.1, else min(megabits, 200) x 1000000 rounded to whole
// bits (halves away from zero).
std::optional<std::int64_t> bitrateFromMegabits(double megabits);

// The video export form: encoding, output format, metadata and tracks,
// resolution and bitrate, the selected video's summary, the destination and
// the batch summary, placed in the "Video Export" panel. Every control shows
// the model's stored, normalised settings and writes a real change through
// one model setter (which resets the last batch's record); a pick of what is
// already shown writes nothing. Every control of the "Export" section is
// disabled while videos export. GUI thread only.
class VideoExportForm : public QObject {
    Q_OBJECT

public:
    VideoExportForm(AppModel& model, InspectorPanel* panel,
                    const InspectorEnvironment& environment);

    // Reads the model again (connected to its change signals).
    void refresh();

    // Whether the metadata and tracks sheet is asked for ("Manage…" sets it;
    // closing the sheet clears it).
    bool showingVideoMetadata() const { return showingVideoMetadata_; }
    void setShowingVideoMetadata(bool showing);

    FormSection* exportSection() const { return exportSection_; }
    QComboBox* modePicker() const { return modePicker_; }
    QComboBox* containerPicker() const { return containerPicker_; }
    QPushButton* manageButton() const { return manageButton_; }
    QComboBox* resolutionPicker() const { return resolutionPicker_; }
    QComboBox* bitratePicker() const { return bitratePicker_; }
    DecimalField* bitrateField() const { return bitrateField_; }
    LabeledRow* resolutionRow() const { return resolutionRow_; }
    LabeledRow* bitrateRow() const { return bitrateRow_; }
    LabeledRow* targetRow() const { return targetRow_; }
    QWidget* passthroughNote() const { return passthroughNote_; }
    SelectedVideoSummary* selectedVideo() const { return selectedVideo_; }
    DestinationSection* destination() const { return destination_; }
    MonoValue* videoCount() const { return videoCount_; }
    MonoValue* trimmedCount() const { return trimmedCount_; }

Q_SIGNALS:
    void showingVideoMetadataChanged(bool showing);

private:
    void buildExportSection(InspectorPanel* panel);
    void buildBatchSection(InspectorPanel* panel);
    void pickMode(int index);
    void pickContainer(int index);
    void pickResolution(int index);
    void pickBitrateChoice(int index);
    void commitMegabits(double megabits);

    AppModel& model_;
    bool showingVideoMetadata_ = false;
    FormSection* exportSection_ = nullptr;
    QComboBox* modePicker_ = nullptr;
    QComboBox* containerPicker_ = nullptr;
    QPushButton* manageButton_ = nullptr;
    LabeledRow* resolutionRow_ = nullptr;
    QComboBox* resolutionPicker_ = nullptr;
    LabeledRow* bitrateRow_ = nullptr;
    QComboBox* bitratePicker_ = nullptr;
    LabeledRow* targetRow_ = nullptr;
    DecimalField* bitrateField_ = nullptr;
    QWidget* passthroughNote_ = nullptr;
    SelectedVideoSummary* selectedVideo_ = nullptr;
    DestinationSection* destination_ = nullptr;
    MonoValue* videoCount_ = nullptr;
    MonoValue* trimmedCount_ = nullptr;
};

} // namespace corvane
