#include "Corvane/editors/VideoPreviewView.h"

#include "Corvane/editors/SheetSizing.h"
#include "Corvane/editors/VideoPlayerSurface.h"
#include "Corvane/ui/TokenTint.h"
#include "Corvane/model/AppModel.h"
#include "Corvane/ui/TokenWidgets.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace corvane {

VideoPreviewView::VideoPreviewView(const ImportedVideoAsset& asset, VideoTrimRange trimRange,
                                   VideoPlayerController::Backends backends, QWidget* parent)
    : QDialog(parent), trimRange_(trimRange),
      controller_(std::make_unique<VideoPlayerController>(
          asset.sourceURL, asset.descriptor.durationSeconds(), trimRange.startSeconds,
          trimRange.endSeconds, std::move(backends))) {
    setObjectName(QStringLiteral("videoPreviewSheet"));
    setWindowTitle(QString::fromStdString(asset.sourceURL.filename().string()));
    setWindowModality(Qt::WindowModal);
    setFixedSize(preferredSheetSize().toSize());
    setAutoFillBackground(true);
    tint(this, QPalette::Window, tokens::colorSheetBackground);

    auto* header = new QWidget(this);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(20, 14, 20, 14);
    name_ = new ElidedLabel(fontTitle2Semibold(), tokens::colorTextPrimary, header);
    name_->setText(QString::fromStdString(asset.sourceURL.filename().string()));
    done_ = new QPushButton(tr("Done"), header);
    done_->setAutoDefault(false);
    done_->setDefault(false);
    // Reached with Tab, never by opening or clicking: the keyboard stays
    // with the player, where Space plays, and Escape closes the sheet.
    done_->setFocusPolicy(Qt::TabFocus);
    done_->setMinimumHeight(30);
    connect(done_, &QPushButton::clicked, this, &QDialog::accept);
    row->addWidget(name_, 1);
    row->addWidget(done_);

    surface_ = new VideoPlayerSurface(*controller_, this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(header);
    column->addWidget(surface_, 1);
    // The sheet opens with the player holding the keyboard.
    surface_->setFocus(Qt::OtherFocusReason);
}

VideoPreviewView::~VideoPreviewView() {
    // A sheet destroyed without closing (its window went away) still stops.
    disappear();
}

VideoPreviewView* VideoPreviewView::presentForModel(AppModel& model, QWidget* parent) {
    const std::optional<ImportedVideoAsset> video = model.previewingVideo();
    if (!video) {
        return nullptr;
    }
    auto* sheet = new VideoPreviewView(*video, model.trimRange(*video),
                                       VideoPlayerController::Backends::real(), parent);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    // Ends the preview of this video only: when another preview closed this
    // sheet, that one goes on.
    const AppModel::Uuid id = video->id;
    connect(sheet, &QDialog::finished, &model, [&model, id] {
        if (model.previewingVideoID() == id) {
            model.setPreviewingVideoID(std::nullopt);
        }
    });
    sheet->open();
    return sheet;
}

void VideoPreviewView::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (appeared_) {
        return; // a window shown again after minimising has not reopened
    }
    appeared_ = true;
    controller_->select(trimRange_.startSeconds, trimRange_.endSeconds,
                        trimRange_.startSeconds);
    surface_->appear();
}

void VideoPreviewView::done(int result) {
    disappear();
    QDialog::done(result);
}

void VideoPreviewView::disappear() {
    if (!appeared_ || disappeared_) {
        return;
    }
    disappeared_ = true;
    // The controller's stop is the player's teardown, for either back end.
    controller_->stop();
}

} // namespace corvane
