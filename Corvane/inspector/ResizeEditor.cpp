/*
 * Drives the image form's Dimensions rows from a copy of the settings and an optional source size,
 * both stored by refresh(). Each widget edit builds a candidate settings value through
 * ResizeEditing. commit() then ignores the candidate when it is unchanged, shows a refusal, or
 * emits edited(). showRows() redraws every row from the stored state alone, so a refused or
 * ignored edit falls back to the stored values. The refusal line is shared by entry refusals and
 * by the output-cap refusal, which showOutputCap() puts up and withdraws.
 */
#include "Corvane/inspector/ResizeEditor.h"

#include "Corvane/inspector/FormSection.h"
#include "Corvane/inspector/IntegerField.h"
#include "Corvane/inspector/MonoValue.h"
#include "Corvane/ui/SymbolLabel.h"
#include "Corvane/ui/TokenTint.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QSignalBlocker>
#include <variant>

namespace corvane {

QString outputResolutionText(PixelSize size) {
    const QLocale locale;
    return locale.toString(static_cast<qlonglong>(size.width)) + QStringLiteral(" × ") +
           locale.toString(static_cast<qlonglong>(size.height)) + QStringLiteral(" px");
}

ResizeEditor::ResizeEditor(FormSection* section) : QObject(section) {
    picker_ = new QComboBox;
    picker_->setObjectName(QStringLiteral("resizePicker"));
    picker_->setAccessibleName(QStringLiteral("Resize"));
    for (ResizeMode mode : allResizeModes) {
        // Each item carries its mode's raw value as data, and pick() maps that value back to a
        // mode.
        picker_->addItem(
            QString::fromUtf8(title(mode).data(), static_cast<qsizetype>(title(mode).size())),
            QString::fromLatin1(rawValue(mode).data(),
                                static_cast<qsizetype>(rawValue(mode).size())));
    }
    section->addRow(new LabeledRow(tr("Resize"), picker_));
    connect(picker_, &QComboBox::activated, this, &ResizeEditor::pick);

    percent_ = new IntegerField(QStringLiteral("Percent"));
    percentRow_ = section->addRow(new LabeledRow(QStringLiteral("Percent"), percent_));
    pixels_ = new IntegerField(QStringLiteral("Pixels"));
    pixelsRow_ = section->addRow(new LabeledRow(QStringLiteral("Pixels"), pixels_));

    auto* box = new QWidget;
    auto* boxLayout = new QHBoxLayout(box);
    boxLayout->setContentsMargins(0, 0, 0, 0);
    boxLayout->setSpacing(6);
    fitWidth_ = new IntegerField(QStringLiteral("W"), box);
    fitHeight_ = new IntegerField(QStringLiteral("H"), box);
    auto* times = new QLabel(QStringLiteral("×"), box);
    tintText(times, tokens::colorTextSecondary);
    boxLayout->addWidget(fitWidth_);
    boxLayout->addWidget(times);
    boxLayout->addWidget(fitHeight_);
    fitRow_ = section->addRow(new LabeledRow(tr("Width × height"), box));

    auto* note = new QLabel(tr("Pixels are not resampled."));
    note->setObjectName(QStringLiteral("originalNote"));
    note->setTextFormat(Qt::PlainText);
    note->setFont(fontSubheadline());
    tintText(note, tokens::colorTextSecondary);
    originalNote_ = section->addRow(note);

    refusal_ = new SymbolLabel(QString(), QStringLiteral("exclamationmark.circle"));
    refusal_->setObjectName(QStringLiteral("resizeRefusal"));
    refusal_->setTextFont(fontSubheadline());
    refusal_->setForeground(tokens::colorError);
    section->addRow(refusal_);
    refusal_->setVisible(false);

    output_ = new MonoValue;
    output_->setObjectName(QStringLiteral("outputResolution"));
    outputRow_ = new LabeledRow(tr("Output resolution"), output_);
    section->addRow(outputRow_);

    upscaling_ = new QCheckBox(tr("Allow upscaling"));
    upscaling_->setObjectName(QStringLiteral("allowUpscaling"));
    section->addRow(upscaling_);
    connect(upscaling_, &QCheckBox::clicked, this, [this](bool checked) {
        ConversionSettings candidate = settings_;
        candidate.allowUpscaling = checked;
        commit(candidate);
    });

    connect(percent_, &IntegerField::committed, this,
            [this](std::int64_t v) { commit(ResizeEditing::setValue(settings_, v)); });
    connect(pixels_, &IntegerField::committed, this,
            [this](std::int64_t v) { commit(ResizeEditing::setValue(settings_, v)); });
    connect(fitWidth_, &IntegerField::committed, this, [this](std::int64_t v) {
        commit(ResizeEditing::setFitSide(settings_, FitSide::width, v));
    });
    connect(fitHeight_, &IntegerField::committed, this, [this](std::int64_t v) {
        commit(ResizeEditing::setFitSide(settings_, FitSide::height, v));
    });
    for (IntegerField* field : {percent_, pixels_, fitWidth_, fitHeight_}) {
        connect(field, &IntegerField::refused, this, &ResizeEditor::refuse);
        // Typing into any of the fields withdraws the refusal on show.
        connect(field, &QLineEdit::textEdited, this, [this] { refusal_->setVisible(false); });
    }
    // Lays out the rows for default-constructed settings until the first refresh.
    showRows();
}

void ResizeEditor::refresh(const ConversionSettings& settings,
                           const std::optional<PixelSize>& source) {
    settings_ = settings;
    source_ = source;
    showOutputCap();
    showRows();
}

void ResizeEditor::showOutputCap() {
    // Another image, or the upscaling switch, can take a stored rule past
    // the cap as surely as an entry can: say so the same way, for as long as
    // it holds.
    if (const auto reason = ResizeEditing::outputCapRefusal(settings_, source_)) {
        refusal_->setText(QString::fromStdString(*reason));
        refusal_->setVisible(true);
        showingOutputCap_ = true;
    } else if (showingOutputCap_) {
        refusal_->setVisible(false);
        showingOutputCap_ = false;
    }
}

QString ResizeEditor::refusal() const {
    return refusal_->isHidden() ? QString() : refusal_->text();
}

void ResizeEditor::pick(int index) {
    // The item's data is mapped back to a mode. A raw value that matches no mode yields none and
    // is ignored.
    const auto mode = resizeModeFromRawValue(picker_->itemData(index).toString().toStdString());
    if (!mode || *mode == resizeMode(settings_.resizeRule)) {
        return; // the mode already chosen: keep its value
    }
    // A new mode replaces the rule with that mode's default. For example, picking Maximum width
    // stores 1920.
    refusal_->setVisible(false);
    commit(ResizeEditing::pickMode(settings_, *mode));
}

void ResizeEditor::commit(ConversionSettings candidate) {
    // Even when nothing changed, the rows are redrawn so every field shows the stored value. For
    // example, typing 0 into Pixels on a stored maxWidth(1) becomes 1 through atLeastOne, matches
    // the stored rule, and Pixels shows 1.
    if (candidate == settings_) {
        showRows();
        return;
    }
    // Field bounds are checked before the output cap, against the current source size.
    if (auto reason = ResizeEditing::refusal(candidate, source_)) {
        refuse(QString::fromStdString(*reason));
        return;
    }
    refusal_->setVisible(false);
    // The stored settings are left as they are, and the rows change only when refresh() delivers
    // new settings.
    Q_EMIT edited(candidate);
}

void ResizeEditor::refuse(const QString& reason) {
    // Marks the shown refusal as an entry's, so showOutputCap will not withdraw it.
    showingOutputCap_ = false;
    refusal_->setText(reason);
    refusal_->setVisible(true);
    // Redraws so that the refused field goes back to showing the stored value.
    showRows();
}

void ResizeEditor::showRows() {
    const ResizeRule& rule = settings_.resizeRule;
    const ResizeMode mode = resizeMode(rule);
    {
        const QSignalBlocker blocker(picker_);
        // The picker index is the mode's enum value, so the items must sit in enum order.
        picker_->setCurrentIndex(static_cast<int>(mode));
    }
    percentRow_->setVisible(mode == ResizeMode::percentage);
    pixelsRow_->setVisible(mode == ResizeMode::maxWidth || mode == ResizeMode::maxHeight ||
                           mode == ResizeMode::maxLongEdge || mode == ResizeMode::maxShortEdge);
    fitRow_->setVisible(mode == ResizeMode::fitWithin);
    originalNote_->setVisible(mode == ResizeMode::original);

    // For the original and fit-within rules this value is none, which clears the pixels field.
    const auto shown = ResizeEditing::shownValue(rule);
    if (mode == ResizeMode::percentage) {
        percent_->setValue(shown);
    } else {
        pixels_->setValue(shown);
    }
    // The fit fields are set only for a fit-within rule. Otherwise they keep their last values
    // inside the hidden row.
    if (const auto* fit = std::get_if<ResizeRule::FitWithin>(&rule.value())) {
        fitWidth_->setValue(fit->box.width);
        fitHeight_->setValue(fit->box.height);
    }

    outputRow_->setVisible(source_.has_value());
    if (source_) {
        // The output row shows the rule applied to the source size, taking the upscaling switch
        // into account.
        output_->setText(outputResolutionText(rule.targetSize(*source_, settings_.allowUpscaling)));
    }
    {
        const QSignalBlocker blocker(upscaling_);
        upscaling_->setChecked(settings_.allowUpscaling);
    }
    // With the original rule there is nothing to scale, so the switch is disabled but still shows
    // the stored flag.
    upscaling_->setEnabled(!(rule == ResizeRule::original()));
}

} // namespace corvane
