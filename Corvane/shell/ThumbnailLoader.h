#pragma once

#include "CorvaneKit/image/CropRegion.h"
#include "CorvaneKit/platform/foundation/Data.h"
#include "CorvaneKit/platform/foundation/Uuid.h"

#include <QByteArray>
#include <QCache>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QSet>
#include <QString>
#include <QThreadPool>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

namespace corvane {

// The thumbnail of `data` (an image file's bytes) cut to `crop`. A crop that
// is absent or within 0.0001 of the whole image gives the whole thumbnail; a
// crop that cannot be cut (an empty rectangle after clipping to the image)
// also gives the whole thumbnail. A null image when the data do not decode.
// Any thread.
QImage croppedThumbnail(const QByteArray& data, const std::optional<CropRegion>& crop);

// The cache key of a tile thumbnail: the identifier alone for the whole
// thumbnail, else the identifier followed by "|x|y|w|h" with each value as
// its shortest round-trip decimal text.
QString thumbnailCacheKey(const platform::Uuid& id, const std::optional<CropRegion>& crop);

// Decodes tile thumbnails on worker threads, scales them there to the size
// they are drawn at, and keeps a bounded cache of them, so painting a tile
// only copies pixels. The GUI thread asks; the answer is the cached image,
// or "pending" while a worker decodes it (with the same thumbnail at another
// size, when one is cached, to draw meanwhile; the loader signals when the
// new one lands), or "failed" for data that do not decode. The
// newest requests are decoded first and only the newest `maxQueued` wait,
// so fast scrolling never builds a backlog. GUI thread only, except the
// workers it runs itself.
class ThumbnailLoader final : public QObject {
    Q_OBJECT
public:
    enum class Status { pending, ready, failed };
    struct Result {
        Status status = Status::pending;
        QImage image;
    };

    explicit ThumbnailLoader(QObject* parent = nullptr);
    ~ThumbnailLoader() override;

    // How a thumbnail meets its box: inside it, or covering it (the caller
    // clips what overflows).
    enum class Scaling { fit, fill };

    // The thumbnail `key` scaled into `box` pixels, or schedules its
    // decoding from `data` (copied only then).
    Result request(const QString& key, const platform::Data& data,
                   const std::optional<CropRegion>& crop, QSize box, Scaling scaling);

    // Forgets every thumbnail, cached, failed or queued (the libraries were
    // emptied); a decode under way lands nowhere.
    void clear();

    // Blocks until every queued decode has landed (tests and benchmarks).
    void waitForIdle();

    int cachedCount() const { return cache_.count(); }
    int pendingCount() const { return static_cast<int>(pending_.size()); }

    static constexpr int maxQueued = 96;
    static constexpr qint64 cacheKilobytes = 160 * 1024;

Q_SIGNALS:
    void thumbnailReady(const QString& key);

private:
    struct Job {
        QString key;      // the thumbnail
        QString sizedKey; // the thumbnail at its size
        QByteArray data;
        std::optional<CropRegion> crop;
        QSize box;
        Scaling scaling = Scaling::fit;
    };

    void runNewestJob();
    void land(const QString& key, const QString& sizedKey, const QImage& image);

    QCache<QString, QImage> cache_;  // by sized key
    QHash<QString, QString> latest_; // key -> the sized key that landed last
    QSet<QString> failed_;           // by key
    QSet<QString> pending_;          // by sized key
    QThreadPool pool_;

    // --- under jobsMutex_ (the GUI thread pushes, workers pop)
    std::mutex jobsMutex_;
    std::deque<Job> jobs_;
};

} // namespace corvane
