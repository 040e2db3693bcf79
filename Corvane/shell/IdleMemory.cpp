/*
 * Watches the model for a library going from non-empty to empty, or for the batch flags changing
 * while neither batch runs, and then restarts a single-shot timer. When the timer fires, the
 * release of free memory runs on the global thread pool. The two flags remember each library's
 * emptiness as last seen, so only a transition counts as emptying.
 */
#include "Corvane/shell/IdleMemory.h"

#include "Corvane/model/AppModel.h"
#include "Corvane/shell/ThumbnailLoader.h"
#include "CorvaneKit/platform/foundation/MemoryRelease.h"
#include "CorvaneKit/qtcore/HandOver.h"

#include <QThreadPool>

namespace corvane {

IdleMemory::IdleMemory(AppModel& model, ThumbnailLoader& thumbnails, QObject* parent)
    : QObject(parent), model_(model), thumbnails_(thumbnails) {
    release_.setSingleShot(true);
    release_.setInterval(settleMilliseconds);
    // Each restart within the interval pushes the release back, so a burst of changes leads to one
    // release after 500 ms of quiet.
    connect(&release_, &QTimer::timeout, this, [] {
        QThreadPool::globalInstance()->start(handedOver([] { platform::returnFreeMemory(); }));
    });
    // Seeded from the current state so a library that is already empty at start-up is not taken as
    // just emptied.
    imagesEmpty_ = model_.assets().empty();
    videosEmpty_ = model_.videoAssets().empty();
    for (auto signal : {&AppModel::assetsChanged, &AppModel::videoAssetsChanged}) {
        connect(&model_, signal, this, &IdleMemory::libraryChanged);
    }
    for (auto signal : {&AppModel::isConvertingChanged, &AppModel::isExportingVideosChanged}) {
        connect(&model_, signal, this, &IdleMemory::batchChanged);
    }
}

void IdleMemory::libraryChanged() {
    const bool imagesEmpty = model_.assets().empty();
    const bool videosEmpty = model_.videoAssets().empty();
    // Images going from 3 items to 0 while videos stay empty gives true through the first term; a
    // library that was already empty gives false.
    const bool emptied = (imagesEmpty && !imagesEmpty_) || (videosEmpty && !videosEmpty_);
    imagesEmpty_ = imagesEmpty;
    videosEmpty_ = videosEmpty;
    if (!emptied) {
        return;
    }
    // The other library's tiles decode again as they come into view.
    thumbnails_.clear();
    release_.start();
}

void IdleMemory::batchChanged() {
    // Runs on a change of either flag but acts only when both are off; starting a running timer
    // restarts it.
    if (!model_.isConverting() && !model_.isExportingVideos()) {
        release_.start();
    }
}

} // namespace corvane
