#pragma once

#include "Corvane/inspector/ResizeMode.h"
#include "CorvaneKit/core/PixelSize.h"
#include "CorvaneKit/image/ConversionSettings.h"

#include <QObject>
#include <optional>

class QCheckBox;
class QComboBox;

namespace corvane {

class FormSection;
class IntegerField;
class LabeledRow;
class MonoValue;
class SymbolLabel;

// The "Dimensions" rows: the resize picker, the value row of the current
// rule, the output resolution of the selected image and the upscaling
// switch. It shows what refresh() gives it and reports each edit as one
// complete settings value through edited(); an edit that changes nothing
// (re-picking the current mode, typing the stored value) reports nothing.
// GUI thread only.
class ResizeEditor : public QObject {
    Q_OBJECT

public:
    // Adds the rows to `section`.
    explicit ResizeEditor(FormSection* section);

    // `source`: the selected image's size after its crop; none without a
    // selection (no output resolution row then).
    void refresh(const ConversionSettings& settings, const std::optional<PixelSize>& source);

    // The reason the last entry was refused, empty when it was not.
    QString refusal() const;

Q_SIGNALS:
    void edited(const ConversionSettings& settings);

private:
    void pick(int index);
    void commit(ConversionSettings candidate);
    void refuse(const QString& reason);
    void showRows();
    void showOutputCap();

    ConversionSettings settings_;
    std::optional<PixelSize> source_;
    bool showingOutputCap_ = false; // the refusal shown is the stored rule's, not an entry's

    QComboBox* picker_;
    IntegerField* percent_;
    IntegerField* pixels_;
    IntegerField* fitWidth_;
    IntegerField* fitHeight_;
    QWidget* percentRow_;
    QWidget* pixelsRow_;
    QWidget* fitRow_;
    QWidget* originalNote_;
    SymbolLabel* refusal_;
    LabeledRow* outputRow_;
    MonoValue* output_;
    QCheckBox* upscaling_;
};

// "4,000 × 3,000 px" in the current locale's grouping.
QString outputResolutionText(PixelSize size);

} // namespace corvane
