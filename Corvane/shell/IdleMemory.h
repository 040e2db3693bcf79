#pragma once

#include <QObject>
#include <QTimer>

namespace corvane {

class AppModel;
class ThumbnailLoader;

// Gives memory back once big work is over. Emptying a library drops the
// tile thumbnails; shortly after a library empties or a batch ends,
// the allocator hands what it holds free back to the system (on a worker
// thread), so an idle window returns near its start-up size. GUI thread
// only.
class IdleMemory final : public QObject {
    Q_OBJECT
public:
    IdleMemory(AppModel& model, ThumbnailLoader& thumbnails, QObject* parent = nullptr);

    // How long after the work ends the memory is returned.
    static constexpr int settleMilliseconds = 500;

private:
    void libraryChanged();
    void batchChanged();

    AppModel& model_;
    ThumbnailLoader& thumbnails_;
    QTimer release_;
    bool imagesEmpty_ = true;
    bool videosEmpty_ = true;
};

} // namespace corvane
