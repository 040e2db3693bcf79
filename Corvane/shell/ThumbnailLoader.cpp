/*
 * Decodes, crops and scales tile thumbnails on a small thread pool and caches them by key and box
 * size. request answers from the cache when it can. Otherwise it pushes a job under jobsMutex_ and
 * starts a runnable, which pops the newest job, decodes it and posts the image back to land on the
 * GUI thread. pending_, latest_ and failed_ are touched only on the GUI thread. An entry is
 * removed from pending_ when its job is dropped from the queue or when clear runs, which makes
 * land discard that job's late result. clear empties everything, and the destructor drains the
 * pool before its members go.
 */
#include "Corvane/shell/ThumbnailLoader.h"

#include "CorvaneKit/qtcore/HandOver.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>

namespace corvane {

namespace {

QString shortestDecimal(double value) {
    std::array<char, 32> buffer{};
    // std::to_chars with no format gives the shortest text that reads back to the same double, so
    // equal crops give identical keys.
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    return QString::fromLatin1(buffer.data(), static_cast<int>(result.ptr - buffer.data()));
}

bool isWholeImage(const std::optional<CropRegion>& crop) {
    // An absent crop, or one that isFull accepts, means the whole image.
    return !crop || crop->isFull();
}

} // namespace

QImage croppedThumbnail(const QByteArray& data, const std::optional<CropRegion>& crop) {
    QImage image = QImage::fromData(data);
    if (image.isNull() || isWholeImage(crop)) {
        return image;
    }
    const PixelSize size(std::max(image.width(), 1), std::max(image.height(), 1));
    // The crop is converted to pixels against the decoded image's own size.
    const PixelRect rect = crop->pixelRect(size);
    // QImage::copy pads a rectangle outside the image with transparency
    // instead of failing, so clip it first and fall back when nothing is left.
    const QRect wanted(static_cast<int>(std::floor(rect.x)), static_cast<int>(std::floor(rect.y)),
                       static_cast<int>(std::round(rect.width)),
                       static_cast<int>(std::round(rect.height)));
    // For example, a 20×20 rectangle at (90, 90) on a 100×100 image clips to 10×10 at the same
    // corner.
    const QRect clipped = wanted.intersected(image.rect());
    if (clipped.isEmpty()) {
        return image;
    }
    return image.copy(clipped);
}

QString thumbnailCacheKey(const platform::Uuid& id, const std::optional<CropRegion>& crop) {
    QString key = QString::fromStdString(id.string());
    // A whole-image thumbnail is keyed by its identifier alone.
    if (isWholeImage(crop)) {
        return key;
    }
    // Appends each crop value, e.g. x 0.25, y 0, width 0.5 and height 1 add "|0.25|0|0.5|1".
    for (double value : {crop->x(), crop->y(), crop->width(), crop->height()}) {
        key += QLatin1Char('|') + shortestDecimal(value);
    }
    return key;
}

ThumbnailLoader::ThumbnailLoader(QObject* parent) : QObject(parent), cache_(cacheKilobytes) {
    // Half the ideal thread count, clamped to 1–4: 12 gives 4, and 2 gives 1.
    pool_.setMaxThreadCount(std::clamp(QThread::idealThreadCount() / 2, 1, 4));
}

ThumbnailLoader::~ThumbnailLoader() {
    {
        // Emptying the queue first means any runnable that still starts finds no job; then the
        // unstarted runnables are dropped and the destructor waits for the running ones.
        std::lock_guard lock(jobsMutex_);
        jobs_.clear();
    }
    pool_.clear();
    pool_.waitForDone();
}

ThumbnailLoader::Result ThumbnailLoader::request(const QString& key, const platform::Data& data,
                                                 const std::optional<CropRegion>& crop, QSize box,
                                                 Scaling scaling) {
    // A key that failed answers failed for every size, with no new attempt until clear.
    if (failed_.contains(key)) {
        return {Status::failed, {}};
    }
    // Adds the box size to the key, e.g. key "k" at 200×150 with fill gives "k@200x150f"; fit adds
    // no suffix.
    const QString sizedKey = QStringLiteral("%1@%2x%3%4")
                                 .arg(key)
                                 .arg(box.width())
                                 .arg(box.height())
                                 .arg(scaling == Scaling::fill ? QStringLiteral("f") : QString());
    if (const QImage* image = cache_.object(sizedKey)) {
        return {Status::ready, *image};
    }
    Result pending{Status::pending, {}};
    // The size that landed last for this key, if it is still cached, is returned to draw in the
    // meantime.
    if (const auto latest = latest_.constFind(key); latest != latest_.constEnd()) {
        if (const QImage* other = cache_.object(*latest)) {
            pending.image = *other; // drawn scaled until this size lands
        }
    }
    // An already queued sized key, or an empty box, queues nothing more.
    if (pending_.contains(sizedKey) || box.isEmpty()) {
        return pending;
    }
    pending_.insert(sizedKey);
    {
        std::lock_guard lock(jobsMutex_);
        // The bytes are copied here because the job outlives the caller's data.
        jobs_.push_back(Job{key, sizedKey,
                            QByteArray(reinterpret_cast<const char*>(data.data()),
                                       static_cast<qsizetype>(data.size())),
                            crop, box, scaling});
        // Requests for tiles scrolled past long ago are dropped; a tile that
        // comes back asks again.
        while (jobs_.size() > static_cast<std::size_t>(maxQueued)) {
            // The oldest jobs are dropped first; removing their pending mark lets a later request
            // queue them again and makes land ignore them.
            pending_.remove(jobs_.front().sizedKey);
            jobs_.pop_front();
        }
    }
    // One runnable is started per request, but each one takes the newest job, so the latest
    // requests decode first; runnables left over find the queue empty and return.
    pool_.start(handedOver([this] { runNewestJob(); }));
    return pending;
}

void ThumbnailLoader::runNewestJob() {
    Job job;
    {
        std::lock_guard lock(jobsMutex_);
        if (jobs_.empty()) {
            return;
        }
        // Taken from the back, so the queue is worked newest first.
        job = std::move(jobs_.back());
        jobs_.pop_back();
    }
    QImage image = croppedThumbnail(job.data, job.crop);
    if (!image.isNull()) {
        image = image
                    .scaled(job.box,
                            job.scaling == Scaling::fill ? Qt::KeepAspectRatioByExpanding
                                                         : Qt::KeepAspectRatio,
                            Qt::SmoothTransformation)
                    .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    }
    // The result is queued to the loader's thread, so only the GUI thread touches the cache and
    // the sets.
    QMetaObject::invokeMethod(
        this, handedOver([this, key = job.key, sizedKey = job.sizedKey, image = std::move(image)] {
            land(key, sizedKey, image);
        }),
        Qt::QueuedConnection);
}

void ThumbnailLoader::land(const QString& key, const QString& sizedKey, const QImage& image) {
    // False when the job was dropped from the queue or cleared after it started.
    if (!pending_.remove(sizedKey)) {
        return; // dropped from the queue meanwhile; a later request decodes again
    }
    if (image.isNull()) {
        // A null image marks the key as failed at every size.
        failed_.insert(key);
    } else {
        const auto kilobytes =
            static_cast<qsizetype>(std::max<qint64>(1, image.sizeInBytes() / 1024));
        cache_.insert(sizedKey, new QImage(image), kilobytes);
        // Remembered so that requests at other sizes can draw this image while their own decodes.
        latest_.insert(key, sizedKey);
    }
    // Emitted on failure too, so the tile repaints with its placeholder.
    Q_EMIT thumbnailReady(key);
}

void ThumbnailLoader::clear() {
    {
        std::lock_guard lock(jobsMutex_);
        jobs_.clear();
    }
    // Clearing pending_ makes land discard results from decodes still running.
    pending_.clear();
    cache_.clear();
    latest_.clear();
    failed_.clear();
}

void ThumbnailLoader::waitForIdle() {
    pool_.waitForDone();
    // Once the workers are done, the land calls they posted are delivered now, so every result has
    // landed before this returns.
    QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
}

} // namespace corvane
