/*
 * Makes the trim timeline's pictures and frame navigation, with the blocking work run as jobs on
 * Qt's global thread pool. drawTrimStrip opens a Matroska file with the FFmpeg reader and any
 * other file with the media engine's image generator. Both paths go through drawCells, which hands
 * each cell to the callback as soon as it is made. A file that cannot be opened fails every cell,
 * a picture that cannot be made fails only its cell, and a cancellation or a stopped token ends
 * the work with no further answer. LibraryFrameNavigator forwards the navigator's quick queries
 * directly and runs window and thumbnail requests on the pool; files() bundles the navigator
 * opening and the strip loading as pool jobs.
 */
#include "Corvane/editors/trim/TrimTimelineSources.h"

#include "Corvane/editors/trim/TrimTimelineGeometry.h"
#include "CorvaneKit/platform/foundation/Cancellation.h"
#include "CorvaneKit/platform/media/Asset.h"
#include "CorvaneKit/platform/media/AssetImageGenerator.h"
#include "CorvaneKit/platform/media/MediaTime.h"
#include "CorvaneKit/qtcore/HandOver.h"
#include "CorvaneKit/video/FFmpegMediaReader.h"
#include "CorvaneKit/video/VideoFrameNavigator.h"
#include "CorvaneKit/video/VideoInspector.h"
#include "CorvaneKit/video/VideoPictureToneMapper.h"

#include <QThreadPool>
#include <exception>
#include <stdexcept>
#include <utility>

namespace corvane {
namespace {

using TrimTimelineMetrics::stripImagePixels;

// Reports every index with no picture, for a file that could not be opened at all; a count of 0
// reports nothing.
void failEveryCell(std::size_t count, const StripCellDone& cell) {
    for (std::size_t index = 0; index < count; ++index) {
        cell(static_cast<int>(index), std::nullopt);
    }
}

// Draws each cell with `draw`; a failed picture fails its cell only, a stop
// ends the strip.
template <class Draw>
void drawCells(const std::vector<double>& times, const std::stop_token& token,
               const StripCellDone& cell, Draw draw) {
    // The token is checked before and after each picture, so a stop that arrives during a slow
    // draw never delivers that cell. Cells are reported in index order, and each index is reported
    // at most once.
    for (std::size_t index = 0; index < times.size(); ++index) {
        if (token.stop_requested()) {
            return;
        }
        std::optional<QImage> picture;
        try {
            // draw must give back something that can be dereferenced into a library picture;
            // imageOfPicture copies it, so the cell owns its pixels.
            picture = imageOfPicture(*draw(times[index]));
        } catch (const platform::CancellationError&) {
            return;
        } catch (const std::exception&) {
            // Any other error fails this cell only and the loop goes on to the next time.
            picture.reset();
        }
        if (token.stop_requested()) {
            return;
        }
        cell(static_cast<int>(index), std::move(picture));
    }
}

// The reader decodes video only, each frame scaled to at most stripImagePixels (240) on its longer
// side. Cancellation while opening ends quietly with no cells, while any other opening error fails
// all of them.
void drawMatroskaStrip(const std::filesystem::path& url, const std::vector<double>& times,
                       const std::stop_token& token, const StripCellDone& cell) {
    std::unique_ptr<FFmpegMediaReader> reader;
    try {
        reader = FFmpegMediaReader::open(
            url, {.decode = true, .decodeAudio = false, .decodeVideo = true}, token);
    } catch (const platform::CancellationError&) {
        return;
    } catch (const std::exception&) {
        failEveryCell(times.size(), cell);
        return;
    }
    // The lambda captures the reader by reference; this is sound because drawCells returns before
    // the reader goes out of scope.
    drawCells(times, token, cell, [&](double time) {
        return reader->frame(FrameTime{time}, MaximumDimension{stripImagePixels}, token);
    });
}

void drawMediaEngineStrip(const std::filesystem::path& url, const std::vector<double>& times,
                          const std::stop_token& token, const StripCellDone& cell) {
    std::optional<platform::AssetImageGenerator> generator;
    try {
        // The generator is built on the loaded asset; a load that is cancelled returns with no
        // cells, and any other load error fails every cell.
        generator.emplace(platform::Asset::load(url, token));
    } catch (const platform::CancellationError&) {
        return;
    } catch (const std::exception&) {
        failEveryCell(times.size(), cell);
        return;
    }
    // The track's preferred transform is applied, so pictures come out in the orientation the
    // track asks for.
    generator->appliesPreferredTrackTransform = true;
    generator->maximumSize = {240, 160};
    generator->toneMapper = videoPictureToneMapper();
    // The tolerances stay unlimited: a cell shows the key frame nearest its
    // time, which decodes on its own. One time per call, so cells still
    // arrive one by one, while the generator keeps the file open from one
    // call to the next.
    drawCells(times, token, cell, [&](double time) {
        const std::vector<platform::GeneratedImage> drawn =
            generator->images({platform::MediaTime::fromSeconds(time, 600)}, token);
        // An empty answer or a missing image is turned into an exception, so drawCells records it
        // as one failed cell and does not stop.
        if (drawn.empty() || !drawn.front().image) {
            throw std::runtime_error("no picture at this time");
        }
        return drawn.front().image;
    });
}

// Adapts the library's VideoFrameNavigator to the timeline's TrimFrameNavigating interface.
class LibraryFrameNavigator final : public TrimFrameNavigating {
public:
    explicit LibraryFrameNavigator(std::shared_ptr<VideoFrameNavigator> navigator)
        : navigator_(std::move(navigator)) {}

    VideoFrame firstFrame() const override { return navigator_->firstFrame(); }
    VideoFrame lastFrame() const override { return navigator_->lastFrame(); }
    double startTime(const VideoFrame& frame) const override {
        return navigator_->startTime(frame);
    }
    double endTime(const VideoFrame& frame) const override { return navigator_->endTime(frame); }

    void window(double time, std::size_t before, std::size_t after, std::stop_token token,
                std::function<void(FrameWindowAnswer)> done) override {
        // The job captures its own copy of the shared navigator, so the navigator stays alive
        // while the job runs even if this adapter is released. Cancellation gives no answer, and
        // any other error answers with failed set. Nothing is sent once the token has stopped.
        QThreadPool::globalInstance()->start(handedOver(
            [navigator = navigator_, time, before, after, token, done = std::move(done)] {
                FrameWindowAnswer answer;
                try {
                    answer.window = navigator->window(time, before, after, token);
                } catch (const platform::CancellationError&) {
                    return;
                } catch (const std::exception&) {
                    answer.failed = true;
                }
                if (!token.stop_requested()) {
                    done(std::move(answer));
                }
            }));
    }

    // A frame without a picture is left out of the map. A failure answers with no map at all
    // (pictures reset), and cancellation or a stopped token sends nothing.
    void thumbnails(std::vector<VideoFrame> frames, int maximumPixels, std::stop_token token,
                    std::function<void(FramePictures)> done) override {
        QThreadPool::globalInstance()->start(
            handedOver([navigator = navigator_, frames = std::move(frames), maximumPixels, token,
                        done = std::move(done)] {
                FramePictures pictures;
                try {
                    std::map<double, QImage> images;
                    for (const auto& [seconds, picture] :
                         navigator->thumbnails(frames, maximumPixels, token)) {
                        if (picture) {
                            // The map is keyed by each frame's time in seconds, so a duplicate
                            // time keeps only the last picture.
                            images[seconds] = imageOfPicture(*picture);
                        }
                    }
                    pictures = std::move(images);
                } catch (const platform::CancellationError&) {
                    return;
                } catch (const std::exception&) {
                    pictures.reset();
                }
                if (!token.stop_requested()) {
                    done(std::move(pictures));
                }
            }));
    }

private:
    std::shared_ptr<VideoFrameNavigator> navigator_;
};

} // namespace

// The QImage first wraps the picture's bytes without copying them, using the picture's own row
// stride; copy() then makes an image that owns its pixels, so it stays valid after the picture is
// gone.
QImage imageOfPicture(const platform::RGBAImage& picture) {
    const QImage view(picture.pixels.data(), picture.width, picture.height,
                      static_cast<qsizetype>(picture.bytesPerRow()), QImage::Format_RGBA8888);
    return view.copy();
}

// Blocking: the whole strip is drawn on the caller's thread, so files() calls this from a pool
// job.
void drawTrimStrip(const std::filesystem::path& url, const std::vector<double>& times,
                   const std::stop_token& token, const StripCellDone& cell) {
    if (VideoInspector::isMatroska(url)) {
        drawMatroskaStrip(url, times, token, cell);
    } else {
        drawMediaEngineStrip(url, times, token, cell);
    }
}

std::shared_ptr<TrimFrameNavigating>
makeTrimFrameNavigator(std::shared_ptr<VideoFrameNavigator> navigator) {
    return std::make_shared<LibraryFrameNavigator>(std::move(navigator));
}

TrimTimelineSources TrimTimelineSources::files() {
    TrimTimelineSources sources;
    // Any failure while opening, cancellation included, leads to done(null). When the token has
    // stopped, done is not called at all.
    sources.openNavigator = [](const TrimTimelineVideo& video, std::stop_token token,
                               std::function<void(std::shared_ptr<TrimFrameNavigating>)> done) {
        // The video is captured by value, so the job does not depend on the caller's reference.
        QThreadPool::globalInstance()->start(handedOver([video, token, done = std::move(done)] {
            std::shared_ptr<TrimFrameNavigating> navigator;
            try {
                navigator = makeTrimFrameNavigator(
                    VideoFrameNavigator::open(video.url, video.duration, video.frameRate, token));
            } catch (const std::exception&) {
                navigator.reset();
            }
            if (!token.stop_requested()) {
                done(std::move(navigator));
            }
        }));
    };
    sources.loadStrip = [](const TrimTimelineVideo& video, std::vector<double> times,
                           std::stop_token token, StripCellDone cell) {
        // Only the URL is kept, and the times are moved into the job. One pool thread is held
        // until every cell is drawn or the token stops.
        QThreadPool::globalInstance()->start(
            handedOver([url = video.url, times = std::move(times), token, cell = std::move(cell)] {
                drawTrimStrip(url, times, token, cell);
            }));
    };
    return sources;
}

} // namespace corvane
