#pragma once

#include "Corvane/editors/CropPresets.h"
#include "CorvaneKit/image/CropRegion.h"
#include "CorvaneKit/core/ImportedAsset.h"

#include <QDialog>
#include <functional>
#include <qcoro/qcorotask.h>

class QComboBox;
class QLabel;
class QPushButton;
class QStackedWidget;

namespace corvane {

class AppModel;
class CropCanvas;

// The crop sheet of one image. It edits a private copy of the region: aspect
// presets, drags and "Reset" change only the copy; "Apply Crop" hands it to
// `onApply` and closes, "Cancel" (or Escape) closes without it. The picture
// is decoded for display on a worker; one that cannot be read shows "Could
// not load image" while the rest of the sheet keeps working. Open it with
// open() (window-modal). GUI thread only.
class CropEditorView : public QDialog {
    Q_OBJECT

public:
    using ApplyAction = std::function<void(const CropRegion&)>;

    CropEditorView(ImportedAsset asset, CropRegion initialRegion, ApplyAction onApply,
                   QWidget* parent = nullptr);

    // Opens the sheet for the model's image being edited, on its stored
    // region; "Apply Crop" stores the region in the model, and closing the
    // sheet by any means clears the model's editing identifier. None when no
    // image is being edited. The sheet deletes itself when closed.
    static CropEditorView* presentForModel(AppModel& model, QWidget* parent);

    const CropRegion& crop() const { return crop_; }
    CropAspect aspect() const { return aspect_; }
    // "Crop: 3,000 × 3,000 px".
    QString sizeText() const;
    bool isImageLoaded() const;
    bool isImageMissing() const;

    QComboBox* aspectPicker() const { return aspectPicker_; }
    CropCanvas* canvas() const { return canvas_; }
    QPushButton* resetButton() const { return reset_; }
    QPushButton* cancelButton() const { return cancel_; }
    QPushButton* applyButton() const { return apply_; }

    // "Crop: " + w + " × " + h + " px", the cropped size in locale grouping.
    static QString sizeText(PixelSize source, const CropRegion& crop);

Q_SIGNALS:
    void imageStateChanged();

private:
    QWidget* buildHeader();
    QWidget* buildFooter();
    QCoro::Task<> loadImage();
    void pickAspect(int index);
    void setCrop(const CropRegion& crop);
    void showAspect();

    ImportedAsset asset_;
    ApplyAction onApply_;
    CropRegion crop_;
    CropAspect aspect_;
    enum class ImageState { loading, loaded, missing };
    ImageState imageState_ = ImageState::loading;

    QComboBox* aspectPicker_ = nullptr;
    QStackedWidget* body_ = nullptr;
    CropCanvas* canvas_ = nullptr;
    QWidget* placeholder_ = nullptr;
    QLabel* size_ = nullptr;
    QPushButton* reset_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* apply_ = nullptr;
};

} // namespace corvane
