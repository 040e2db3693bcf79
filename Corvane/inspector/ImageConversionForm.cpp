/*
 * Builds the image settings form inside the inspector panel and keeps it in step with the model.
 * The constructor adds the sections in panel order (format, dimensions, quality, metadata and
 * colour, destination, batch). It then connects five model signals to refresh, which pushes
 * settings, notes, warnings and preview state into the controls with their signals blocked. User
 * actions flow the other way: each picker or slider handler compares the picked value with the
 * stored setting and calls mutateSettings only on a change.
 */
#include "Corvane/inspector/ImageConversionForm.h"

#include "Corvane/inspector/DestinationSection.h"
#include "Corvane/inspector/FormControls.h"
#include "Corvane/inspector/FormSection.h"
#include "Corvane/inspector/InspectorNote.h"
#include "Corvane/inspector/InspectorPanel.h"
#include "Corvane/inspector/MonoValue.h"
#include "Corvane/inspector/PreviewSummary.h"
#include "Corvane/inspector/QualityValue.h"
#include "Corvane/inspector/ResizeEditor.h"
#include "Corvane/ui/SymbolLabel.h"
#include "Corvane/ui/TokenTint.h"
#include "Corvane/model/AppModel.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>
#include <cmath>
#include <memory>

namespace corvane {
namespace {

QString fromStd(const std::string& text) {
    return QString::fromStdString(text);
}

} // namespace

ImageConversionForm::ImageConversionForm(AppModel& model, InspectorPanel* panel,
                                         const InspectorEnvironment& environment)
    : QObject(panel), model_(model) {
    // AVIF support is asked only here, so the AVIF note's visibility is never updated afterwards.
    buildFormatSection(panel, environment.supportsAVIFOutput());

    auto* dimensions = panel->addSection(new FormSection(tr("Dimensions")));
    resizeEditor_ = new ResizeEditor(dimensions);
    // The resize editor hands back a whole settings value, which replaces the model's settings.
    connect(resizeEditor_, &ResizeEditor::edited, this,
            [this](const ConversionSettings& settings) { model_.setSettings(settings); });

    buildQualitySection(panel);
    buildMetadataColorSection(panel);

    // The destination section reads and writes the image export name only through these two
    // callbacks.
    destination_ = new DestinationSection(
        model_,
        {[this]() -> const std::string& { return model_.imageExportName(); },
         [this](std::string name) { model_.setImageExportName(std::move(name)); }},
        tr("Converted files sit beside their originals. Existing files receive a safe suffix."),
        environment.destination);
    panel->addSection(destination_);

    buildBatchSection(panel);

    // Each of these signals can change what the form shows, so each one reruns the full refresh.
    for (auto signal :
         {&AppModel::settingsChanged, &AppModel::assetsChanged, &AppModel::selectedIDsChanged,
          &AppModel::cropRegionsChanged, &AppModel::previewStateChanged}) {
        connect(&model_, signal, this, &ImageConversionForm::refresh);
    }
    // Fills the controls from the model's current state before any signal has fired.
    refresh();
}

void ImageConversionForm::buildFormatSection(InspectorPanel* panel, bool supportsAVIF) {
    formatSection_ = panel->addSection(new FormSection(tr("Format")));
    formatPicker_ = makePicker(tr("Output format"), QStringLiteral("outputFormat"));
    fillFormatPicker();
    formatSection_->addRow(new LabeledRow(tr("Output format"), formatPicker_));
    // activated fires only on a user pick, never on the setCurrentIndex that refresh performs.
    connect(formatPicker_, &QComboBox::activated, this, &ImageConversionForm::pickFormat);

    // refresh sets this note's text and visibility from the chosen format's metadata note.
    metadataNote_ = new InspectorNote(QString(), QStringLiteral("info.circle"));
    metadataNote_->setObjectName(QStringLiteral("formatNote"));
    formatSection_->addRow(metadataNote_);
    avifNote_ = new InspectorNote(tr("AVIF is shown only when the installed image libraries "
                                     "include an AVIF encoder."),
                                  QStringLiteral("info.circle"));
    avifNote_->setObjectName(QStringLiteral("avifNote"));
    formatSection_->addRow(avifNote_);
    // Shown only when AVIF cannot be written, to explain why AVIF is missing from the list.
    avifNote_->setVisible(!supportsAVIF);
}

void ImageConversionForm::fillFormatPicker() {
    auto addFormats = [this](const QString& group, const std::vector<ImageFormat>& formats) {
        // Each group starts with a header row that has no value, which pickFormat ignores. Each
        // format item carries its identifier as its value.
        addPickerGroupHeader(formatPicker_, group);
        for (const ImageFormat& format : formats) {
            formatPicker_->addItem(fromStd(format.displayName), fromStd(format.identifier));
        }
    };
    const FormatCatalog& catalog = model_.catalog();
    addFormats(tr("Common"), catalog.commonFormats());
    addFormats(tr("More"), catalog.otherFormats());
}

void ImageConversionForm::buildQualitySection(InspectorPanel* panel) {
    qualitySection_ = panel->addSection(new FormSection(tr("Quality")));
    auto* content = new QWidget;
    auto* layout = new QHBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    qualitySlider_ = new QSlider(Qt::Horizontal, content);
    qualitySlider_->setObjectName(QStringLiteral("quality"));
    qualitySlider_->setAccessibleName(tr("Quality"));
    // With sliderScale 10000 the range is the quality bounds in ten-thousandths. The single step
    // is 100 (0.01 of quality) and the page step is 1000 (0.1).
    qualitySlider_->setRange(static_cast<int>(std::lround(QualityValue::minimum * sliderScale)),
                             static_cast<int>(std::lround(QualityValue::maximum * sliderScale)));
    qualitySlider_->setSingleStep(sliderScale / 100);
    qualitySlider_->setPageStep(sliderScale / 10);
    qualitySlider_->setMinimumWidth(120);
    tint(qualitySlider_, QPalette::Highlight, tokens::colorAccent);
    qualityText_ = new QLabel(content);
    qualityText_->setObjectName(QStringLiteral("qualityPercent"));
    qualityText_->setTextFormat(Qt::PlainText);
    qualityText_->setFont(monoValueFont());
    qualityText_->setFixedWidth(38);
    qualityText_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    tintText(qualityText_, tokens::colorTextSecondary);
    layout->addWidget(qualitySlider_, 1);
    layout->addWidget(qualityText_);
    auto* row = new LabeledRow(tr("Quality"), content);
    // Widens the gap between the title and the slider from LabeledRow's 10 pixels to 12.
    row->layout()->setSpacing(12);
    qualitySection_->addRow(row);
    content->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // valueChanged fires on every step of a drag, and each step goes through moveQuality. refresh
    // blocks this signal while it sets the value.
    connect(qualitySlider_, &QSlider::valueChanged, this, &ImageConversionForm::moveQuality);
}

void ImageConversionForm::buildMetadataColorSection(InspectorPanel* panel) {
    auto* section = panel->addSection(new FormSection(tr("Metadata & color")));
    metadataPicker_ = makePicker(tr("Metadata"), QStringLiteral("metadataPolicy"));
    metadataPicker_->addItem(tr("Preserve when supported"),
                             static_cast<int>(MetadataPolicy::preserveWhenSupported));
    metadataPicker_->addItem(tr("Strip private data"),
                             static_cast<int>(MetadataPolicy::stripPrivateData));
    section->addRow(new LabeledRow(tr("Metadata"), metadataPicker_));
    // The policy is kept as the enum's int value. A pick equal to the stored policy is ignored, so
    // no redundant store happens.
    connect(metadataPicker_, &QComboBox::activated, this, [this](int index) {
        const auto policy =
            static_cast<MetadataPolicy>(pickerValue(metadataPicker_, index).toInt());
        if (policy != model_.settings().metadataPolicy) {
            model_.mutateSettings([policy](ConversionSettings& s) { s.metadataPolicy = policy; });
        }
    });

    colorPicker_ = makePicker(tr("Color"), QStringLiteral("colorPolicy"));
    colorPicker_->addItem(tr("Preserve appearance"),
                          static_cast<int>(ColorPolicy::preserveAppearance));
    colorPicker_->addItem(tr("Convert to sRGB"), static_cast<int>(ColorPolicy::convertToSRGB));
    colorPicker_->addItem(tr("Tone-map HDR to SDR"), static_cast<int>(ColorPolicy::toneMapToSDR));
    section->addRow(new LabeledRow(tr("Color"), colorPicker_));
    connect(colorPicker_, &QComboBox::activated, this, [this](int index) {
        const auto policy = static_cast<ColorPolicy>(pickerValue(colorPicker_, index).toInt());
        if (policy != model_.settings().colorPolicy) {
            model_.mutateSettings([policy](ConversionSettings& s) { s.colorPolicy = policy; });
        }
    });
}

void ImageConversionForm::buildBatchSection(InspectorPanel* panel) {
    auto* section = panel->addSection(new FormSection(tr("Batch")));
    imageCount_ = new MonoValue;
    imageCount_->setObjectName(QStringLiteral("imageCount"));
    section->addRow(new LabeledRow(tr("Images"), imageCount_));
    // Holds the warning rows. showWarnings rebuilds them and hides this holder when there are
    // none.
    warnings_ = new QWidget;
    warningRows_ = new QVBoxLayout(warnings_);
    warningRows_->setContentsMargins(0, 0, 0, 0);
    warningRows_->setSpacing(8);
    section->addRow(warnings_);
    previewSummary_ = new PreviewSummary;
    section->addRow(previewSummary_);
}

void ImageConversionForm::pickFormat(int index) {
    const std::string identifier = pickerValue(formatPicker_, index).toString().toStdString();
    // An empty identifier comes from a group header row. Picking the format already stored also
    // writes nothing.
    if (identifier.empty() || identifier == model_.settings().outputFormatID) {
        return;
    }
    model_.mutateSettings([&](ConversionSettings& s) { s.outputFormatID = identifier; });
}

void ImageConversionForm::moveQuality(int position) {
    // Example: slider position 7550 gives 0.755, which QualityValue::stored turns into the value
    // the model keeps.
    const double quality = QualityValue::stored(static_cast<double>(position) / sliderScale);
    const auto& stored = model_.settings().quality;
    // When the position maps to the value already stored, only the percentage label is updated,
    // because no store means no refresh signal.
    if (stored && *stored == quality) {
        qualityText_->setText(QString::fromStdString(QualityValue::percentText(quality)));
        return; // the slider moved within the same hundredth
    }
    model_.mutateSettings([quality](ConversionSettings& s) { s.quality = quality; });
}

void ImageConversionForm::refresh() {
    const ConversionSettings& settings = model_.settings();
    // format is empty when the catalog does not know the identifier; then the metadata note and
    // the quality section are hidden.
    const auto format = model_.catalog().format(settings.outputFormatID);

    selectPickerValue(formatPicker_, fromStd(settings.outputFormatID));
    const bool hasNote = format && format->capabilities.metadataNote;
    metadataNote_->setVisible(hasNote);
    if (hasNote) {
        metadataNote_->setText(fromStd(*format->capabilities.metadataNote));
    }

    // The editor gets the selected image's cropped size, or none when nothing is selected.
    resizeEditor_->refresh(settings, selectedSourceSize());

    qualitySection_->setVisible(format && format->capabilities.supportsQuality);
    const double quality = QualityValue::shown(settings.quality);
    {
        const QSignalBlocker blocker(qualitySlider_);
        // During a drag the slider stays where the user holds it. The blocker keeps this
        // programmatic setValue from reaching moveQuality.
        if (!qualitySlider_->isSliderDown()) {
            // A non-finite shown quality puts the slider at unsetQuality, while the label still
            // gets percentText of the shown value.
            qualitySlider_->setValue(static_cast<int>(
                std::lround(std::isfinite(quality) ? quality * sliderScale
                                                   : QualityValue::unsetQuality * sliderScale)));
        }
    }
    qualityText_->setText(QString::fromStdString(QualityValue::percentText(quality)));

    selectPickerValue(metadataPicker_, static_cast<int>(settings.metadataPolicy));
    selectPickerValue(colorPicker_, static_cast<int>(settings.colorPolicy));

    imageCount_->setText(QString::number(model_.assets().size()));
    showWarnings(model_.conversionWarnings());
    previewSummary_->setState(model_.previewState());
}

void ImageConversionForm::showWarnings(const std::vector<std::string>& warnings) {
    // An identical list leaves the rows in place; any other list rebuilds every row.
    if (warnings == shownWarnings_) {
        return;
    }
    shownWarnings_ = warnings;
    // takeAt(0) returns null once the layout is empty, which ends the loop. The unique_ptr frees
    // each layout item, and its widget is hidden at once and deleted later by the event loop.
    while (auto item = std::unique_ptr<QLayoutItem>(warningRows_->takeAt(0))) {
        if (QWidget* row = item->widget()) {
            row->hide();
            row->deleteLater();
        }
    }
    for (const std::string& warning : warnings) {
        auto* row = new SymbolLabel(fromStd(warning),
                                    QStringLiteral("exclamationmark.triangle.fill"), warnings_);
        row->setTextFont(fontSubheadline());
        row->setForeground(tokens::colorWarning);
        warningRows_->addWidget(row);
    }
    warnings_->setVisible(!warnings.empty());
}

std::vector<QString> ImageConversionForm::shownWarnings() const {
    std::vector<QString> texts;
    for (const std::string& warning : shownWarnings_) {
        texts.push_back(fromStd(warning));
    }
    return texts;
}

std::optional<PixelSize> ImageConversionForm::selectedSourceSize() const {
    // With no selected asset there is no source size.
    const auto asset = model_.selectedAsset();
    if (!asset) {
        return std::nullopt;
    }
    // The size left after the asset's crop region is applied to its pixel size.
    return model_.cropRegion(asset->id).croppedPixelSize(asset->descriptor.pixelSize);
}

} // namespace corvane
