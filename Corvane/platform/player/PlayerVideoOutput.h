#pragma once

#include "CorvaneKit/platform/media/PictureRenderer.h"
#include "CorvaneKit/video/playback/RenderClock.h"
#include "CorvaneKit/video/playback/VideoRenderer.h"

#include <QImage>
#include <QObject>
#include <QSize>
#include <QTimer>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

namespace corvane::platform {

// Presents the frames of playback: each enqueued frame is converted by the
// engine's picture renderer on a worker, at the size it will show at, and
// becomes the current picture when the render clock reaches its time (at once
// when it is marked to display immediately); a frame whose time passed while
// a later one is ready is skipped. Converted pictures are recycled, so a
// playing video allocates no picture per frame. The picture view paints
// `currentPicture()` and repaints on `pictureChanged`.
// GUI thread only.
class PlayerVideoOutput final : public QObject, public VideoRenderer {
    Q_OBJECT

public:
    // How presentation went since the output was made (for measurements).
    struct Statistics {
        std::int64_t presented = 0;
        // Frames shown more than one frame interval after their time, and
        // frames skipped because a later one was due.
        std::int64_t late = 0;
        std::int64_t skipped = 0;
        // Frames converted and waiting for their time, or shown since.
        std::int64_t converted = 0;
        // Sum of (clock time at presentation - frame time), for the mean.
        double totalLateness = 0;
    };

    explicit PlayerVideoOutput(std::shared_ptr<RenderClock> clock,
                               HDRPictureToneMapper toneMapper = {}, QObject* parent = nullptr);
    ~PlayerVideoOutput() override;

    void enqueue(std::shared_ptr<const SampleBuffer> sample) override;
    void flush() override;
    void flushAndRemoveImage() override;
    bool isReadyForMoreMediaData() const override;
    bool hasFailed() const override { return false; }
    std::string failureMessage() const override { return {}; }

    // The largest picture wanted, in device pixels, before rotation (the
    // view's size, sides swapped for a quarter turn). Pictures are scaled
    // down to fit it and never up.
    void setDisplayBox(QSize box);
    // Width over height of the picture as shown (it differs from the stored
    // frames' for anamorphic pixels); 0 or less: the stored frames'.
    void setDisplayAspectRatio(double ratio);

    const QImage& currentPicture() const { return current_; }
    // Media time of the current picture; NaN when none.
    double currentPictureTime() const { return currentTime_; }
    const Statistics& statistics() const { return statistics_; }

Q_SIGNALS:
    void pictureChanged();

private:
    struct Frame;
    struct Conversion;

    void convertNext();
    void finishConversion(std::uint64_t serial, std::uint64_t generation, QImage picture,
                          bool converted);
    void present();
    QSize pictureSize(const PixelBuffer& pixels) const;
    QImage takePicture(QSize size);
    void recycle(QImage picture);
    void dropQueued();
    void schedule();

    std::shared_ptr<RenderClock> clock_;
    std::shared_ptr<Conversion> conversion_;
    std::deque<Frame> frames_;
    std::vector<QImage> pool_;
    QImage current_;
    double currentTime_;
    QSize box_;
    double displayAspect_ = 0;
    bool converting_ = false;
    std::uint64_t generation_ = 1;
    std::uint64_t nextSerial_ = 1;
    QTimer tick_;
    Statistics statistics_;
};

} // namespace corvane::platform
