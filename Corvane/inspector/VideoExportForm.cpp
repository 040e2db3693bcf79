/*
 * Builds the video export form as sections of an inspector panel and keeps them in step with
 * AppModel. The constructor adds the "Export" section, the selected-video summary, the destination
 * section and the "Batch" section in that order, then connects six model change signals to
 * refresh() and calls it once. Each handler turns a user pick into a model setter call only when
 * it differs from what is stored; the model's change signal then drives refresh(), which rebuilds
 * picker items, selects the stored values and sets visibility and enablement. Apart from the
 * model, the form keeps only whether the metadata sheet is asked for.
 */
#include "Corvane/inspector/VideoExportForm.h"

#include "Corvane/inspector/DecimalField.h"
#include "Corvane/inspector/DestinationSection.h"
#include "Corvane/inspector/FormControls.h"
#include "Corvane/inspector/FormSection.h"
#include "Corvane/inspector/InspectorNote.h"
#include "Corvane/inspector/InspectorPanel.h"
#include "Corvane/inspector/MonoValue.h"
#include "Corvane/inspector/SelectedVideoSummary.h"
#include "Corvane/ui/SymbolLabel.h"
#include "Corvane/ui/TokenTint.h"
#include "Corvane/model/AppModel.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <algorithm>
#include <cmath>

namespace corvane {
namespace {

// What "Custom" stores, and what the target field shows while none is stored.
constexpr std::int64_t customBitrate = 10'000'000;
// Decimal megabits: 1 Mbps is 1000000 bits per second, used both to show the stored bitrate and to
// convert a typed one.
constexpr double bitsPerMegabit = 1'000'000;

// Uses the view's length rather than a terminator, so a view that does not end in a null character
// still converts.
QString fromStd(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Picker items carry an enum case as its underlying int; the pick handlers cast the int back to
// the enum.
int caseValue(auto value) {
    return static_cast<int>(value);
}

} // namespace

QString videoSameFolderNote(const VideoExportSettings& settings) {
    const VideoOutputContainer container = settings.effectiveContainer();
    // The original case keeps the source's own format, so it is named generically rather than by a
    // container name.
    const QString format = container == VideoOutputContainer::original
                               ? QObject::tr("the source format")
                               : QString::fromStdString(displayName(container));
    return QObject::tr("Exports use ") + format +
           QObject::tr(" and a safe filename suffix without touching the original.");
}

std::optional<std::int64_t> bitrateFromMegabits(double megabits) {
    if (!std::isfinite(megabits)) {
        return std::nullopt;
    }
    // Negative entries fall here too and store the minimum.
    if (megabits < 0.1) {
        return VideoExportSettings::minimumBitrate;
    }
    // E.g. 1.5 gives 1500000, 12.3456 gives 12345600, and 250 is capped to 200 and gives
    // 200000000.
    return static_cast<std::int64_t>(std::round(std::min(megabits, 200.0) * bitsPerMegabit));
}

// The panel is this form's QObject parent; sections go into the panel in the order added here.
VideoExportForm::VideoExportForm(AppModel& model, InspectorPanel* panel,
                                 const InspectorEnvironment& environment)
    : QObject(panel), model_(model) {
    buildExportSection(panel);

    selectedVideo_ = new SelectedVideoSummary;
    panel->addSection(selectedVideo_);

    // The destination section reads and writes the export name only through these two closures;
    // its note starts from the current settings and refresh keeps it current.
    destination_ = new DestinationSection(
        model_,
        {[this]() -> const std::string& { return model_.videoExportName(); },
         [this](std::string name) { model_.setVideoExportName(std::move(name)); }},
        videoSameFolderNote(model_.videoExportSettings()), environment.destination);
    panel->addSection(destination_);

    buildBatchSection(panel);

    // Any of these six changes reruns the whole refresh; the call after the loop makes the
    // controls show the model before any signal fires.
    for (auto signal : {&AppModel::videoExportSettingsChanged, &AppModel::isExportingVideosChanged,
                        &AppModel::videoAssetsChanged, &AppModel::selectedVideoIDsChanged,
                        &AppModel::videoItemStatesChanged, &AppModel::videoTrimRangesChanged}) {
        connect(&model_, signal, this, &VideoExportForm::refresh);
    }
    refresh();
}

void VideoExportForm::buildExportSection(InspectorPanel* panel) {
    // The container and resolution pickers get no items here because their choices depend on the
    // mode; refresh fills them.
    exportSection_ = panel->addSection(new FormSection(tr("Export")));

    modePicker_ = makePicker(tr("Encoding"), QStringLiteral("encoding"));
    std::vector<PickerItem> modes;
    for (const VideoExportMode mode : allVideoExportModes) {
        modes.emplace_back(fromStd(displayName(mode)), caseValue(mode));
    }
    setPickerItems(modePicker_, modes);
    exportSection_->addRow(new LabeledRow(tr("Encoding"), modePicker_));
    // activated fires only for user picks, so refresh's own selections never write back to the
    // model.
    connect(modePicker_, &QComboBox::activated, this, &VideoExportForm::pickMode);

    containerPicker_ = makePicker(tr("Output format"), QStringLiteral("outputContainer"));
    exportSection_->addRow(new LabeledRow(tr("Output format"), containerPicker_));
    connect(containerPicker_, &QComboBox::activated, this, &VideoExportForm::pickContainer);

    manageButton_ = makeSmallButton(tr("Manage…"), QStringLiteral("manageMetadata"));
    exportSection_->addRow(new LabeledRow(tr("Metadata & tracks"), manageButton_));
    // The button only raises the flag; showing the sheet is left to listeners of
    // showingVideoMetadataChanged.
    connect(manageButton_, &QPushButton::clicked, this, [this] { setShowingVideoMetadata(true); });

    resolutionPicker_ = makePicker(tr("Resolution"), QStringLiteral("videoResolution"));
    resolutionRow_ = new LabeledRow(tr("Resolution"), resolutionPicker_);
    exportSection_->addRow(resolutionRow_);
    connect(resolutionPicker_, &QComboBox::activated, this, &VideoExportForm::pickResolution);

    bitratePicker_ = makePicker(tr("Video bitrate"), QStringLiteral("videoBitrate"));
    // Item values are booleans: false for Automatic, meaning no stored bitrate, and true for
    // Custom.
    setPickerItems(bitratePicker_, {{tr("Automatic"), false}, {tr("Custom"), true}});
    bitrateRow_ = new LabeledRow(tr("Video bitrate"), bitratePicker_);
    exportSection_->addRow(bitrateRow_);
    connect(bitratePicker_, &QComboBox::activated, this, &VideoExportForm::pickBitrateChoice);

    auto* target = new QWidget;
    auto* targetLayout = new QHBoxLayout(target);
    targetLayout->setContentsMargins(0, 0, 0, 0);
    targetLayout->setSpacing(6);
    bitrateField_ = new DecimalField(tr("Target video bitrate in Mbps"));
    bitrateField_->setObjectName(QStringLiteral("bitrateMbps"));
    bitrateField_->setFixedWidth(64);
    auto* unit = new QLabel(tr("Mbps"));
    unit->setTextFormat(Qt::PlainText);
    tintText(unit, tokens::colorTextSecondary);
    targetLayout->addWidget(bitrateField_);
    targetLayout->addWidget(unit);
    targetRow_ = new LabeledRow(tr("Target"), target);
    exportSection_->addRow(targetRow_);
    // The field hands over the typed megabits; conversion and bounds are applied in
    // commitMegabits.
    connect(bitrateField_, &DecimalField::committed, this, &VideoExportForm::commitMegabits);

    auto* noReencoding =
        new SymbolLabel(tr("No re-encoding"), QStringLiteral("checkmark.seal.fill"));
    noReencoding->setTextFont(fontBodySemibold());
    noReencoding->setForeground(tokens::colorSuccess);
    // Shown in place of the resolution, bitrate and target rows whenever the settings do not
    // re-encode.
    passthroughNote_ = stackedRow(
        {noReencoding,
         new InspectorNote(tr("Copies the original video and audio streams. Trimming remains "
                              "lossless and may align to codec sample boundaries."),
                           std::nullopt)});
    passthroughNote_->setObjectName(QStringLiteral("passthroughNote"));
    passthroughNote_->layout()->setSpacing(4);
    exportSection_->addRow(passthroughNote_);
}

void VideoExportForm::buildBatchSection(InspectorPanel* panel) {
    auto* section = panel->addSection(new FormSection(tr("Batch")));
    videoCount_ = new MonoValue;
    videoCount_->setObjectName(QStringLiteral("videoCount"));
    section->addRow(new LabeledRow(tr("Videos"), videoCount_));
    trimmedCount_ = new MonoValue;
    trimmedCount_->setObjectName(QStringLiteral("trimmedCount"));
    section->addRow(new LabeledRow(tr("Trimmed"), trimmedCount_));
}

// Emits only on a real change, so setting the same value twice sends one signal.
void VideoExportForm::setShowingVideoMetadata(bool showing) {
    if (showing == showingVideoMetadata_) {
        return;
    }
    showingVideoMetadata_ = showing;
    Q_EMIT showingVideoMetadataChanged(showing);
}

void VideoExportForm::pickMode(int index) {
    const auto mode = static_cast<VideoExportMode>(pickerValue(modePicker_, index).toInt());
    if (mode != model_.videoExportSettings().mode) {
        model_.setVideoExportMode(mode);
    }
}

void VideoExportForm::pickContainer(int index) {
    const auto container =
        static_cast<VideoOutputContainer>(pickerValue(containerPicker_, index).toInt());
    // Compares with effectiveContainer, the value refresh selects, so picking the entry on show
    // writes nothing even when the stored field holds something else.
    if (container != model_.videoExportSettings().effectiveContainer()) {
        model_.setVideoOutputContainer(container);
    }
}

void VideoExportForm::pickResolution(int index) {
    const auto resolution =
        static_cast<VideoExportResolution>(pickerValue(resolutionPicker_, index).toInt());
    if (resolution != model_.videoExportSettings().resolution) {
        model_.setVideoResolution(resolution);
    }
}

void VideoExportForm::pickBitrateChoice(int index) {
    const bool custom = pickerValue(bitratePicker_, index).toBool();
    // The bool is compared with whether a bitrate is stored: picking Custom with none stored
    // writes 10000000, picking Automatic clears it.
    if (custom == model_.videoExportSettings().videoBitrate.has_value()) {
        return;
    }
    model_.setVideoBitrate(custom ? std::optional(customBitrate) : std::nullopt);
}

// A non-finite entry writes nothing; e.g. 0.05 Mbps becomes the minimum and is written only if the
// stored bitrate differs.
void VideoExportForm::commitMegabits(double megabits) {
    const auto bitrate = bitrateFromMegabits(megabits);
    if (bitrate && bitrate != model_.videoExportSettings().videoBitrate) {
        model_.setVideoBitrate(bitrate);
    }
}

// The container and resolution items are rebuilt on every call from the mode's allowed lists
// before the stored value is selected, so a mode change never leaves a disallowed entry on show.
void VideoExportForm::refresh() {
    const VideoExportSettings& settings = model_.videoExportSettings();
    const bool reencoding = settings.isReencoding();

    selectPickerValue(modePicker_, caseValue(settings.mode));

    std::vector<PickerItem> containers;
    for (const VideoOutputContainer container : allowedContainers(settings.mode)) {
        containers.emplace_back(QString::fromStdString(displayName(container)),
                                caseValue(container));
    }
    setPickerItems(containerPicker_, containers);
    selectPickerValue(containerPicker_, caseValue(settings.effectiveContainer()));

    std::vector<PickerItem> resolutions;
    for (const VideoExportResolution resolution : allowedResolutions(settings.mode)) {
        resolutions.emplace_back(fromStd(displayName(resolution)), caseValue(resolution));
    }
    setPickerItems(resolutionPicker_, resolutions);
    selectPickerValue(resolutionPicker_, caseValue(settings.resolution));
    selectPickerValue(bitratePicker_, settings.videoBitrate.has_value());
    // With no stored bitrate the field shows the Custom default: 10000000 / 1000000 = 10 Mbps.
    bitrateField_->setValue(static_cast<double>(settings.videoBitrate.value_or(customBitrate)) /
                            bitsPerMegabit);

    // The target row needs a stored bitrate as well as re-encoding; the passthrough note takes the
    // place of these rows otherwise.
    resolutionRow_->setVisible(reencoding);
    bitrateRow_->setVisible(reencoding);
    targetRow_->setVisible(reencoding && settings.videoBitrate.has_value());
    passthroughNote_->setVisible(!reencoding);

    const bool exporting = model_.isExportingVideos();
    for (QWidget* control :
         std::initializer_list<QWidget*>{modePicker_, containerPicker_, manageButton_,
                                         resolutionPicker_, bitratePicker_, bitrateField_}) {
        control->setEnabled(!exporting);
    }

    // With no selection the summary is hidden and keeps its last contents; it is filled only for a
    // selected video.
    const auto video = model_.selectedVideo();
    selectedVideo_->setVisible(video.has_value());
    if (video) {
        selectedVideo_->show(*video, settings, model_.videoItemState(video->id),
                             model_.trimRange(*video));
    }
    // The note names the container in force, which can change with the mode, so it is rebuilt on
    // every refresh.
    destination_->setSameFolderNote(videoSameFolderNote(settings));

    videoCount_->setText(QString::number(model_.videoAssets().size()));
    // The trimmed count is the number of stored trim ranges.
    trimmedCount_->setText(QString::number(model_.videoTrimRanges().size()));
}

} // namespace corvane
