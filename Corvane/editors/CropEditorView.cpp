#include "Corvane/editors/CropEditorView.h"

#include "Corvane/editors/CropCanvas.h"
#include "Corvane/editors/DisplayImage.h"
#include "Corvane/ui/SymbolLabel.h"
#include "Corvane/ui/TokenTint.h"
#include "Corvane/model/AppModel.h"
#include "Corvane/ui/DesignTokens.h"
#include "Corvane/ui/TextFormatting.h"
#include "Corvane/ui/TokenWidgets.h"
#include "CorvaneKit/qtcore/WorkerCall.h"

#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPointer>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <qcoro/qcorofuture.h>

namespace corvane {
namespace {

constexpr std::int64_t displayPixelSize = 2880;

QString fromView(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace

QString CropEditorView::sizeText(PixelSize source, const CropRegion& crop) {
    const PixelSize size = crop.croppedPixelSize(source);
    const QLocale locale;
    return tr("Crop: ") + locale.toString(static_cast<qlonglong>(size.width)) +
           QStringLiteral(" × ") + locale.toString(static_cast<qlonglong>(size.height)) +
           QStringLiteral(" px");
}

CropEditorView::CropEditorView(ImportedAsset asset, CropRegion initialRegion, ApplyAction onApply,
                               QWidget* parent)
    : QDialog(parent), asset_(std::move(asset)), onApply_(std::move(onApply)), crop_(initialRegion),
      aspect_(inferCropAspect(asset_.descriptor.pixelSize, initialRegion)) {
    setObjectName(QStringLiteral("cropEditor"));
    setWindowTitle(tr("Crop Image"));
    setWindowModality(Qt::WindowModal);
    setMinimumSize(780, 600);
    setAutoFillBackground(true);
    tint(this, QPalette::Window, tokens::colorSheetBackground);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(buildHeader());

    body_ = new QStackedWidget(this);
    canvas_ = new CropCanvas(asset_.descriptor.pixelSize, crop_);
    connect(canvas_, &CropCanvas::cropChanged, this, &CropEditorView::setCrop);
    placeholder_ = new QWidget;
    placeholder_->setAutoFillBackground(true);
    tint(placeholder_, QPalette::Window, tokens::colorMediaCanvas);
    auto* placeholderLayout = new QVBoxLayout(placeholder_);
    auto* missing =
        new SymbolLabel(tr("Could not load image"), QStringLiteral("photo.badge.exclamationmark"));
    missing->setObjectName(QStringLiteral("imageMissing"));
    missing->setTextFont(fontTitle3Semibold());
    missing->setForeground(tokens::colorMediaText);
    missing->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Maximum);
    placeholderLayout->addWidget(missing, 0, Qt::AlignCenter);
    body_->addWidget(canvas_);
    body_->addWidget(placeholder_);
    layout->addWidget(body_, 1);
    layout->addWidget(buildFooter());

    showAspect();
    loadImage();
}

CropEditorView* CropEditorView::presentForModel(AppModel& model, QWidget* parent) {
    const auto asset = model.editingAsset();
    if (!asset) {
        return nullptr;
    }
    const AppModel::Uuid id = asset->id;
    auto* sheet = new CropEditorView(
        *asset, model.cropRegion(id),
        [&model, id](const CropRegion& region) { model.setCropRegion(id, region); }, parent);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    // Ends the editing of this image only: when another image's editing
    // closed this sheet, that editing goes on.
    connect(sheet, &QDialog::finished, &model, [&model, id] {
        if (model.editingAssetID() == id) {
            model.setEditingAssetID(std::nullopt);
        }
    });
    sheet->open();
    return sheet;
}

QWidget* CropEditorView::buildHeader() {
    auto* header = new QWidget;
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(20, 14, 20, 14);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(2);
    auto* heading = new QLabel(tr("Crop Image"));
    heading->setFont(fontTitle2Semibold());
    tintText(heading, tokens::colorTextPrimary);
    auto* file = new QLabel(displayName(asset_.sourceURL));
    file->setObjectName(QStringLiteral("fileName"));
    file->setTextFormat(Qt::PlainText);
    file->setFont(fontCallout());
    tintText(file, tokens::colorTextSecondary);
    titles->addWidget(heading);
    titles->addWidget(file);
    row->addLayout(titles);
    row->addStretch(1);

    aspectPicker_ = new QComboBox;
    aspectPicker_->setObjectName(QStringLiteral("aspectRatio"));
    aspectPicker_->setAccessibleName(tr("Aspect ratio"));
    for (CropAspect aspect : allCropAspects) {
        aspectPicker_->addItem(fromView(title(aspect)), fromView(rawValue(aspect)));
    }
    aspectPicker_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    connect(aspectPicker_, &QComboBox::activated, this, &CropEditorView::pickAspect);
    auto* label = new QLabel(tr("Aspect ratio"));
    tintText(label, tokens::colorTextSecondary);
    label->setBuddy(aspectPicker_);
    row->addWidget(label);
    row->addWidget(aspectPicker_);

    auto* frame = new QWidget;
    auto* column = new QVBoxLayout(frame);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(header);
    auto* line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    tint(line, QPalette::WindowText, tokens::colorSeparator);
    column->addWidget(line);
    return frame;
}

QWidget* CropEditorView::buildFooter() {
    auto* footer = new QWidget;
    auto* row = new QHBoxLayout(footer);
    row->setContentsMargins(20, 14, 20, 14);
    size_ = new QLabel;
    size_->setObjectName(QStringLiteral("cropSize"));
    size_->setTextFormat(Qt::PlainText);
    size_->setFont(systemFont(13, QFont::Medium, true));
    tintText(size_, tokens::colorTextPrimary);
    row->addWidget(size_);
    row->addStretch(1);

    reset_ = new QPushButton(tr("Reset"));
    reset_->setAutoDefault(false);
    cancel_ = new QPushButton(tr("Cancel"));
    cancel_->setAutoDefault(false);
    apply_ = new AccentButton(tr("Apply Crop"));
    apply_->setDefault(true);
    for (QPushButton* button : {reset_, cancel_}) {
        button->setMinimumHeight(30);
        row->addWidget(button);
    }
    row->addWidget(apply_);
    connect(reset_, &QPushButton::clicked, this, [this] {
        setCrop(CropRegion::full());
        aspect_ = CropAspect::free; // free refits nothing
        showAspect();
    });
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(apply_, &QPushButton::clicked, this, [this] {
        if (onApply_) {
            onApply_(crop_);
        }
        accept();
    });
    return footer;
}

QCoro::Task<> CropEditorView::loadImage() {
    QPointer<CropEditorView> self(this);
    // The future is made apart from the co_await: GCC 12 destroys a lambda
    // temporary inside a co_await expression twice.
    auto decoding =
        runOnWorker([file = asset_.sourceURL] { return loadDisplayImage(file, displayPixelSize); });
    QImage image = takeValue(co_await decoding);
    if (!self) {
        co_return;
    }
    const bool loaded = !image.isNull();
    imageState_ = loaded ? ImageState::loaded : ImageState::missing;
    canvas_->setImage(std::move(image));
    body_->setCurrentWidget(loaded ? static_cast<QWidget*>(canvas_) : placeholder_);
    Q_EMIT imageStateChanged();
}

bool CropEditorView::isImageLoaded() const {
    return imageState_ == ImageState::loaded;
}

bool CropEditorView::isImageMissing() const {
    return imageState_ == ImageState::missing;
}

void CropEditorView::pickAspect(int index) {
    const auto picked =
        cropAspectFromRawValue(aspectPicker_->itemData(index).toString().toStdString());
    if (!picked || *picked == aspect_) {
        return; // no change of preset, no refit
    }
    aspect_ = *picked;
    showAspect();
    if (const auto ratio = lockRatio(aspect_, asset_.descriptor.pixelSize)) {
        setCrop(crop_.constrainedToAspectRatio(*ratio, asset_.descriptor.pixelSize));
    }
}

void CropEditorView::setCrop(const CropRegion& crop) {
    crop_ = crop;
    canvas_->setCrop(crop_);
    size_->setText(sizeText());
}

void CropEditorView::showAspect() {
    const QSignalBlocker blocker(aspectPicker_);
    aspectPicker_->setCurrentIndex(static_cast<int>(aspect_));
    canvas_->setLockedPixelAspectRatio(lockRatio(aspect_, asset_.descriptor.pixelSize));
    size_->setText(sizeText());
}

QString CropEditorView::sizeText() const {
    return sizeText(asset_.descriptor.pixelSize, crop_);
}

} // namespace corvane
