/*
 * Queues decoded frames and converts them one at a time on a thread-pool worker into RGBA pictures
 * sized to the display box. A precise 4 ms timer polls the render clock and swaps the newest due
 * picture in as the current one. Serials match each conversion result to its frame. A generation
 * number, bumped on every flush, sends results of conversions started before the flush back to the
 * pool. Pictures are taken from and returned to a small pool keyed by size.
 */
#include "Corvane/platform/player/PlayerVideoOutput.h"

#include "CorvaneKit/qtcore/HandOver.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>
#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>

namespace corvane::platform {
namespace {

// Decoded frames wait here until their time. The queue takes frames while
// it holds fewer than this many...
constexpr std::size_t framesAlwaysTaken = 12;
// ...or, up to this many, while their pixels stay within the budget: the
// decoder runs about a second ahead of the clock, so that a window held up
// for a few hundred milliseconds leaves sound queued behind the pictures.
constexpr std::size_t framesAtMost = 64;
constexpr std::size_t pixelBudgetBytes = std::size_t{96} << 20;
// Pictures converted ahead of their time at most.
constexpr int convertedAhead = 3;
// How often the presenter looks at the clock while frames wait.
constexpr int tickMilliseconds = 4;
// Pictures kept for reuse at most.
constexpr std::size_t poolLimit = 6;

// Sums bytes per row times rows over every plane, so row padding counts: a plane of 2048-byte rows
// and 1080 rows adds 2,211,840 bytes.
std::size_t pixelBytes(const PixelBuffer& pixels) {
    std::size_t bytes = 0;
    for (int plane = 0; plane < PixelBuffer::planeCount(); ++plane) {
        bytes += static_cast<std::size_t>(pixels.bytesPerRow(plane)) *
                 static_cast<std::size_t>(pixels.planeHeight(plane));
    }
    return bytes;
}

} // namespace

// Serial ties a frame to its worker's result. Picture stays null until conversion succeeds. Failed
// marks a frame whose picture could not be made; it is never converted again, but it can still be
// chosen when due.
struct PlayerVideoOutput::Frame {
    std::uint64_t serial = 0;
    double time = 0;
    double duration = 0;
    bool immediate = false;
    std::shared_ptr<const SampleBuffer> sample;
    QImage picture;
    bool converting = false;
    bool failed = false;
};

// What the worker uses: one conversion at a time.
struct PlayerVideoOutput::Conversion {
    // The worker holds this lock around render, because after a flush a conversion of the old
    // generation can still be running while a new one starts.
    std::mutex lock;
    PictureRenderSession session;
    HDRPictureToneMapper toneMapper;
};

PlayerVideoOutput::PlayerVideoOutput(std::shared_ptr<RenderClock> clock,
                                     HDRPictureToneMapper toneMapper, QObject* parent)
    : QObject(parent), clock_(std::move(clock)), conversion_(std::make_shared<Conversion>()),
      currentTime_(std::numeric_limits<double>::quiet_NaN()) {
    conversion_->toneMapper = std::move(toneMapper);
    tick_.setInterval(tickMilliseconds);
    tick_.setTimerType(Qt::PreciseTimer);
    connect(&tick_, &QTimer::timeout, this, &PlayerVideoOutput::present);
}

PlayerVideoOutput::~PlayerVideoOutput() = default;

void PlayerVideoOutput::enqueue(std::shared_ptr<const SampleBuffer> sample) {
    if (!sample || !sample->imageBuffer) {
        return;
    }
    Frame frame;
    frame.serial = nextSerial_++;
    frame.time = sample->presentationTime().seconds();
    const double duration = sample->duration().seconds();
    frame.duration = std::isfinite(duration) && duration > 0 ? duration : 0;
    frame.immediate = sample->displayImmediately;
    frame.sample = std::move(sample);
    frames_.push_back(std::move(frame));
    convertNext();
    schedule();
}

void PlayerVideoOutput::dropQueued() {
    for (Frame& frame : frames_) {
        recycle(std::move(frame.picture));
    }
    frames_.clear();
    // Bumping the generation makes finishConversion recycle any result still in flight. Clearing
    // converting_ lets the next frame start converting at once, without waiting for the old worker
    // to return.
    ++generation_;
    converting_ = false;
}

void PlayerVideoOutput::flush() {
    dropQueued();
    schedule();
}

void PlayerVideoOutput::flushAndRemoveImage() {
    dropQueued();
    recycle(std::move(current_));
    current_ = QImage();
    currentTime_ = std::numeric_limits<double>::quiet_NaN();
    schedule();
    Q_EMIT pictureChanged();
}

bool PlayerVideoOutput::isReadyForMoreMediaData() const {
    // Below 12 frames the queue is always ready and at 64 it never is. In between, the source
    // pixels decide: 40 frames of 3 MiB each make 120 MiB, which is over the 96 MiB budget, so it
    // is not ready.
    if (frames_.size() < framesAlwaysTaken) {
        return true;
    }
    if (frames_.size() >= framesAtMost) {
        return false;
    }
    std::size_t bytes = 0;
    for (const Frame& frame : frames_) {
        bytes += pixelBytes(*frame.sample->imageBuffer);
    }
    return bytes < pixelBudgetBytes;
}

void PlayerVideoOutput::setDisplayBox(QSize box) {
    box_ = box;
}

void PlayerVideoOutput::setDisplayAspectRatio(double ratio) {
    displayAspect_ = std::isfinite(ratio) && ratio > 0 ? ratio : 0;
}

// The width follows the display aspect when one is set, then both sides are scaled down to the box
// but never up. For example, 720x480 at 16/9 becomes 853.3x480; in a 640x360 box the scale is
// min(0.75, 0.75, 1), giving 640x360.
QSize PlayerVideoOutput::pictureSize(const PixelBuffer& pixels) const {
    double height = pixels.height();
    double width = displayAspect_ > 0 ? height * displayAspect_ : pixels.width();
    if (box_.width() > 0 && box_.height() > 0) {
        const double scale = std::min({box_.width() / width, box_.height() / height, 1.0});
        width *= scale;
        height *= scale;
    }
    return {std::max(1, static_cast<int>(std::lround(width))),
            std::max(1, static_cast<int>(std::lround(height)))};
}

QImage PlayerVideoOutput::takePicture(QSize size) {
    const auto reusable =
        std::find_if(pool_.begin(), pool_.end(), [&](const QImage& p) { return p.size() == size; });
    if (reusable == pool_.end()) {
        return QImage(size, QImage::Format_RGBA8888);
    }
    QImage picture = std::move(*reusable);
    pool_.erase(reusable);
    return picture;
}

void PlayerVideoOutput::recycle(QImage picture) {
    // Only a picture nobody else shares can be written again.
    if (picture.isNull() || !picture.isDetached() || pool_.size() >= poolLimit) {
        return;
    }
    pool_.push_back(std::move(picture));
}

void PlayerVideoOutput::convertNext() {
    if (converting_) {
        return;
    }
    // Walks the queue in order: converted frames count as ahead, failed ones are passed over, and
    // the first frame that is neither is converted next, unless three converted pictures already
    // wait.
    int ahead = 0;
    Frame* next = nullptr;
    for (Frame& frame : frames_) {
        if (!frame.picture.isNull()) {
            ++ahead;
            continue;
        }
        if (!frame.failed) {
            next = &frame;
            break;
        }
    }
    if (next == nullptr || ahead >= convertedAhead) {
        return;
    }
    const PixelBuffer& pixels = *next->sample->imageBuffer;
    QImage picture = takePicture(pictureSize(pixels));
    if (picture.isNull()) {
        // A picture that could not be allocated marks its frame as failed, so later calls pass
        // over it and present drops it when it is due.
        next->failed = true;
        return;
    }
    converting_ = true;
    next->converting = true;
    const std::uint64_t serial = next->serial;
    const std::uint64_t generation = generation_;
    // The result comes back queued to the GUI thread, to an output that may
    // be gone by then.
    QPointer<PlayerVideoOutput> self(this);
    // The worker holds the Conversion and the sample through shared pointers, so both outlive the
    // output if it is destroyed mid-conversion.
    QThreadPool::globalInstance()->start(
        handedOver([conversion = conversion_, sample = next->sample, picture = std::move(picture),
                    self, serial, generation]() mutable {
            bool converted = false;
            {
                const std::lock_guard lock(conversion->lock);
                converted = conversion->session.render(
                    *sample->imageBuffer, picture.width(), picture.height(), picture.bits(),
                    static_cast<std::int32_t>(picture.bytesPerLine()), conversion->toneMapper);
            }
            // The result is posted to the application object because the output may be gone by
            // then; the QPointer check discards it in that case.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(),
                handedOver([self, serial, generation, picture = std::move(picture),
                            converted]() mutable {
                    if (self) {
                        self->finishConversion(serial, generation, std::move(picture), converted);
                    }
                }),
                Qt::QueuedConnection);
        }));
}

void PlayerVideoOutput::finishConversion(std::uint64_t serial, std::uint64_t generation,
                                         QImage picture, bool converted) {
    if (generation != generation_) {
        recycle(std::move(picture));
        return;
    }
    converting_ = false;
    for (Frame& frame : frames_) {
        if (frame.serial != serial) {
            continue;
        }
        frame.converting = false;
        if (converted) {
            frame.picture = std::move(picture);
            ++statistics_.converted;
        } else {
            frame.failed = true;
            recycle(std::move(picture));
        }
        break;
    }
    // Presenting at once shows a frame that is already due without waiting for the tick;
    // convertNext then starts the next conversion.
    present();
    convertNext();
}

void PlayerVideoOutput::present() {
    const double now = clock_->currentTime().seconds();
    // The newest converted frame whose time has come.
    std::ptrdiff_t chosen = -1;
    // Stops at the first frame that is not yet due; among the due frames, the last one converted
    // or failed wins. With the clock at 1.05 and converted frames at 1.00 and 1.04, the 1.04 frame
    // is shown and the 1.00 frame is skipped.
    for (std::size_t i = 0; i < frames_.size(); ++i) {
        const Frame& frame = frames_[i];
        const bool due = frame.immediate || frame.time <= now;
        if (!due) {
            break;
        }
        if (!frame.picture.isNull() || frame.failed) {
            chosen = static_cast<std::ptrdiff_t>(i);
        }
    }
    if (chosen >= 0) {
        // Every frame ahead of the chosen one leaves the queue, converted or not; frames marked
        // immediate are not counted as skipped.
        for (std::ptrdiff_t i = 0; i < chosen; ++i) {
            Frame& skipped = frames_.front();
            if (!skipped.immediate) {
                ++statistics_.skipped;
            }
            recycle(std::move(skipped.picture));
            frames_.pop_front();
        }
        Frame shown = std::move(frames_.front());
        frames_.pop_front();
        // A failed frame leaves the queue without replacing the current picture.
        if (!shown.failed) {
            if (!shown.immediate) {
                const double lateness = now - shown.time;
                ++statistics_.presented;
                statistics_.totalLateness += lateness;
                // A frame counts as late when shown more than its duration after its time, with 1
                // ms as the floor. A 1/30 s frame shown 40 ms late counts; one shown 20 ms late
                // does not.
                if (lateness > std::max(shown.duration, 0.001)) {
                    ++statistics_.late;
                }
            }
            recycle(std::move(current_));
            current_ = std::move(shown.picture);
            currentTime_ = shown.time;
            Q_EMIT pictureChanged();
        }
        convertNext();
    }
    schedule();
}

void PlayerVideoOutput::schedule() {
    // The timer runs only while frames wait; enqueue starts it again.
    if (frames_.empty()) {
        tick_.stop();
    } else if (!tick_.isActive()) {
        tick_.start();
    }
}

} // namespace corvane::platform
